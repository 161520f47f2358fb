// `make run` as a new user meets it: scripts/run-dev against this build's bundle, in a private
// home of its own, on a machine whose only Codex CLI is the one the run installs. The Gateway is
// killed as the out-of-memory killer would kill it, and the app must bring it back by itself;
// then Ctrl-C ends the run, leaving nothing of it behind.
// Environment: PYLORA_RUN_DEV (the script), PYLORA_RUN_BUILD (the build folder it runs from).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const runDev = process.env.PYLORA_RUN_DEV;
const build = process.env.PYLORA_RUN_BUILD;

// Every wait ends as soon as what it waits for happens; the limits only bound a failure. The
// app notices a dead Gateway after three polls 5 s apart and gives the login service 15 s of
// grace before it starts one itself.
const UpLimit = 90_000;
const RecoveryLimit = 120_000;
const StopLimit = 60_000;

let home, support, preferences, port, run, output = '';
let exited, closed;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What `promise` gives within `ms`, else undefined; the timer does not outlive it.
async function within(promise, ms) {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, ms); });
    try {
        return await Promise.race([promise, late]);
    } finally {
        clearTimeout(timer);
    }
}

// A port of its own: the chain tests take theirs from blocks between 20000 and 31999, and
// port 0 is given from 32768 up, so this run's Gateway takes one between them that binds.
async function freePort() {
    for (let tried = 0; tried < 200; ++tried) {
        const candidate = 32000 + Math.floor(Math.random() * 768);
        const bound = await new Promise((resolve) => {
            const server = createServer()
                .once('error', () => resolve(false))
                .listen(candidate, '127.0.0.1', () => server.close(() => resolve(true)));
        });
        if (bound) return candidate;
    }
    throw new Error('no free port between 32000 and 32767');
}

async function waitFor(what, limit, probe) {
    const end = Date.now() + limit;
    for (;;) {
        const value = await probe();
        if (value) return value;
        if (run.exitCode !== null || run.signalCode !== null) assert.fail(`run-dev ended while waiting for ${what}\n${story()}`);
        if (Date.now() >= end) assert.fail(`${what} not within ${limit / 1000} s\n${story()}`);
        await sleep(250);
    }
}

async function health() {
    try {
        const response = await fetch(`http://127.0.0.1:${port}/v1/health`, { signal: AbortSignal.timeout(3000) });
        return response.ok ? await response.json() : undefined;
    } catch {
        return undefined;
    }
}

function readText(file) {
    try {
        return fs.readFileSync(file, 'utf8');
    } catch {
        return '';
    }
}

function readJson(file) {
    try {
        return JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch {
        return undefined;
    }
}

function alive(pid) {
    try {
        process.kill(pid, 0);
        return !/^\S+ \(.*\) Z /s.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
    } catch {
        return false;
    }
}

// The run's processes: those whose environment names its home (the scripts, the bus, the app,
// the launcher and the Gateway it runs in a session of their own, a Codex CLI being asked).
function processesOfTheRun() {
    const found = [];
    for (const name of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
        let environment;
        try {
            environment = fs.readFileSync(`/proc/${name}/environ`);
        } catch {
            continue; // gone meanwhile, or not ours
        }
        if (environment.includes(home) && alive(Number(name))) {
            found.push(`${name} ${readText(`/proc/${name}/cmdline`).split('\0').join(' ').trim()}`);
        }
    }
    return found;
}

// What a failure shows: the run's output and what the app wrote about its starts.
function story() {
    const stored = readJson(preferences) ?? {};
    return [`run-dev output:\n${output}`,
        `host-startup.log:\n${readText(path.join(support, 'Logs', 'host-startup.log'))}`,
        `startup failure: ${stored['gateway.startupFailure'] ?? '(none)'}`].join('\n');
}

before(async () => {
    assert.ok(runDev && build, 'PYLORA_RUN_DEV and PYLORA_RUN_BUILD name the script and the build folder');
    home = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'pylora-run-dev-')));
    support = path.join(home, '.local', 'share', 'Pylora');
    const info = readJson(path.join(build, 'dev-bundle', 'Pylora.app', 'Contents', 'Info.json'));
    preferences = path.join(home, '.config', 'Pylora', `${info.CFBundleIdentifier}.json`);
    port = await freePort();
    // gateway.json as an earlier run leaves it, on a port of this run's own: the stand-in Gateway
    // and the app both take the port from it.
    fs.mkdirSync(support, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(support, 'gateway.json'), JSON.stringify({
        version: 1, hostId: 'host_run_dev', codexExecutable: path.join(home, '.local', 'bin', 'codex'),
        codexVersion: 'codex-cli 0.0.0-dev', port,
    }), { mode: 0o600 });
    // A group of its own, as a terminal's foreground job: Ctrl-C reaches the whole group.
    run = spawn(runDev, [build], {
        env: { ...process.env, PYLORA_RUN_HOME: home, QT_QPA_PLATFORM: 'offscreen' },
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
    });
    run.stdout.on('data', (chunk) => { output += chunk; });
    run.stderr.on('data', (chunk) => { output += chunk; });
    exited = new Promise((resolve) => run.on('exit', (code, signal) => resolve({ code, signal })));
    closed = new Promise((resolve) => run.on('close', resolve));
});

// Whatever happened, the run ends and nothing of it is left; a working stop has left nothing.
after(async () => {
    if (!home) return;
    if (run && run.exitCode === null && run.signalCode === null) {
        try { process.kill(-run.pid, 'SIGINT'); } catch { /* already gone */ }
        const result = await within(exited, StopLimit);
        if (!result) try { process.kill(-run.pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    for (const line of processesOfTheRun()) {
        try { process.kill(Number(line.split(' ')[0]), 'SIGKILL'); } catch { /* already gone */ }
    }
    fs.rmSync(home, { recursive: true, force: true });
});

test('the app brings a killed Gateway back, and Ctrl-C ends the whole run', { timeout: 300_000 }, async () => {
    // The window is up (its models have recorded that the Gateway should run) and the Gateway
    // that run-dev registered answers.
    await waitFor('the app', UpLimit, () => readJson(preferences)?.['gateway.desiredRunning'] === true);
    const first = await waitFor('the first Gateway', UpLimit, async () => {
        const answer = await health();
        const record = readJson(path.join(support, 'gateway-process.json'));
        return answer?.runtime?.managed && record?.pid && alive(record.pid) ? { answer, record } : undefined;
    });

    // Killed with its whole group, as the out-of-memory killer would.
    process.kill(-first.record.group, 'SIGKILL');
    // The app's own start: it logs the instance it verified.
    const second = await waitFor('a Gateway started by the app', RecoveryLimit, async () => {
        const answer = await health();
        const record = readJson(path.join(support, 'gateway-process.json'));
        const verified = readText(path.join(support, 'Logs', 'host-startup.log')).includes(`ready instance=${answer?.runtime?.instanceId}`);
        return answer && answer.runtime.instanceId !== first.answer.runtime.instanceId && verified
            && record?.pid !== first.record.pid && alive(record.pid) ? { answer, record } : undefined;
    });
    assert.equal(second.answer.runtime.managed, true);
    assert.equal(alive(first.record.pid), false);

    // Ctrl-C in the terminal.
    process.kill(-run.pid, 'SIGINT');
    const result = await within(exited, StopLimit);
    assert.ok(result, `run-dev still runs ${StopLimit / 1000} s after Ctrl-C\n${story()}`);
    await within(closed, 5000); // the last of its output
    assert.deepEqual(result, { code: 0, signal: null }, story());
    assert.match(output, /^run-dev: stopped\.$/m);
    assert.deepEqual(processesOfTheRun(), []);
    assert.equal(await health(), undefined);
});
