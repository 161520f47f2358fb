// The stand-in's settings services: sleep prevention, push notifications, the Codex network API
// and the HTTP generation API, each read from the support folder's files as the real Gateway
// reads them. Environment:
//   PYLORA_DEV_LAUNCHER  the launcher to run in its idle-sleep mode (default: the bundle's
//                        Contents/Library/LaunchServices/PyloraGatewayLauncher beside this file)
//   PYLORA_DEV_FAULTS    per-path faults of these routes, comma-separated "path=fault", where a
//                        fault is "500", "bad-body" or "delay:<ms>"; e.g.
//                        "v1/local/power=bad-body,v1/local/codex-api=delay:3000". POST
//                        "v1/local/dev/faults" {"path", "fault"} sets one at run time ("fault"
//                        null clears it).

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { createCodexAPIListener } from './codex-listener.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseFaults(text) {
    const faults = new Map();
    for (const entry of (text ?? '').split(',').map((part) => part.trim()).filter(Boolean)) {
        const at = entry.lastIndexOf('=');
        if (at > 0) faults.set(entry.slice(0, at), entry.slice(at + 1));
    }
    return faults;
}

function readJson(file) {
    try {
        return JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (error) {
        if (error.code === 'ENOENT') return undefined;
        throw error;
    }
}

function fingerprint(key) {
    return typeof key === 'string' && key !== '' ? createHash('sha256').update(key, 'utf8').digest('hex') : undefined;
}

function failure(status, message, code) {
    const error = new Error(message);
    error.status = status;
    error.code = code;
    return error;
}

// (home, log, makeError) -> the routes, as gateway.mjs lists its own.
// The name iPhones see, for the health reply: read from gateway.json on each request, because
// a rename is saved without a restart.
export function deviceNameField(home) {
    try {
        const name = readJson(path.join(home, 'gateway.json'))?.deviceName;
        return typeof name === 'string' ? { deviceName: name } : {};
    } catch {
        return {};
    }
}

export function settingsRoutes({ home, log, badRequest }) {
    const faults = parseFaults(process.env.PYLORA_DEV_FAULTS);
    const launcher = process.env.PYLORA_DEV_LAUNCHER
        || path.resolve(here, '..', '..', 'Library', 'LaunchServices', 'PyloraGatewayLauncher');

    // --- Sleep prevention: the launcher's idle-sleep mode runs as a child while the wish is on.
    // The wish is acted on when the stand-in starts and whenever power-settings.json changes, as
    // the Gateway does, not only when someone reads the status. A launcher that fails or ends
    // while the wish is on is started again after a pause that doubles up to a minute; one that
    // held the inhibitor for a minute before it ended starts the pauses over.
    const powerFile = path.join(home, 'power-settings.json');
    const power = { enabled: false, unreadable: false, child: undefined, active: false, error: undefined,
        heldSince: undefined, failures: 0, retry: undefined };

    function readPowerWish() {
        const stored = readJson(powerFile);
        if (stored === undefined) return false;
        if (stored?.version !== 1 || typeof stored.enabled !== 'boolean') throw new Error('power-settings.json is not usable');
        return stored.enabled;
    }

    function launcherFailed(child, error) {
        if (power.child !== child) return;
        power.child = undefined;
        power.active = false;
        power.error = error;
        if (power.heldSince !== undefined && Date.now() - power.heldSince >= 60_000) power.failures = 0;
        power.heldSince = undefined;
        power.failures += 1;
        const pause = Math.min(1000 * 2 ** (power.failures - 1), 60_000);
        log(`sleep prevention: ${error}; trying again in ${pause} ms`);
        power.retry = setTimeout(() => {
            power.retry = undefined;
            applyPowerWish();
        }, pause);
        power.retry.unref();
    }

    function startInhibitor() {
        const child = spawn(launcher, ['--prevent-idle-sleep'], { stdio: ['pipe', 'pipe', 'inherit'] });
        power.child = child;
        power.active = false;
        let line = '';
        let answered = false;
        child.stdout.setEncoding('utf8');
        child.stdout.on('data', (chunk) => {
            // Whatever a launcher that was already let go still says is not ours to act on.
            if (answered || power.child !== child) return;
            line += chunk;
            if (!line.includes('\n')) return;
            answered = true;
            const first = line.split('\n')[0];
            if (first === 'ready') {
                power.active = true;
                power.error = undefined;
                power.heldSince = Date.now();
                log('sleep prevention: inhibitor held');
            } else {
                launcherFailed(child, `无法阻止自动休眠（${first}）。`);
                child.stdin.end();
            }
        });
        child.stdin.on('error', () => {}); // a launcher that is gone already
        child.on('error', (error) => launcherFailed(child, `无法启动防休眠进程：${error.message}`));
        child.on('exit', (code, signal) => launcherFailed(child, `防休眠进程已退出（${signal ?? code}）。`));
    }

    function stopInhibitor() {
        const child = power.child;
        power.child = undefined;
        power.active = false;
        power.heldSince = undefined;
        // The launcher lets go of the inhibitor when its standard input closes.
        child?.stdin.end();
        log('sleep prevention: inhibitor released');
    }

    function applyPowerWish() {
        try {
            power.enabled = readPowerWish();
            power.unreadable = false;
        } catch {
            power.enabled = false;
            power.unreadable = true;
        }
        if (power.enabled) {
            if (!power.child && !power.retry) startInhibitor();
            return;
        }
        clearTimeout(power.retry);
        power.retry = undefined;
        power.failures = 0;
        power.error = undefined;
        if (power.child) stopInhibitor();
    }

    function powerStatus() {
        // Read again, so that a status read right after a write reports the new wish.
        applyPowerWish();
        if (power.unreadable) return { enabled: false, active: false, error: '无法读取保持唤醒设置。' };
        return { enabled: power.enabled, active: power.active, ...(power.error ? { error: power.error } : {}) };
    }

    function watchPowerWish() {
        // The app replaces the file atomically, so the folder is watched for its name.
        let pending;
        const changed = () => {
            clearTimeout(pending);
            pending = setTimeout(applyPowerWish, 20);
            pending.unref();
        };
        try {
            const watcher = fs.watch(home, (_, name) => {
                if (!name || name === 'power-settings.json') changed();
            });
            watcher.unref();
            watcher.on('error', (error) => {
                log(`sleep prevention: watching ${home} failed (${error.message}); polling instead`);
                fs.watchFile(powerFile, { interval: 1000, persistent: false }, changed);
            });
        } catch (error) {
            log(`sleep prevention: cannot watch ${home} (${error.message}); polling instead`);
            fs.watchFile(powerFile, { interval: 1000, persistent: false }, changed);
        }
    }

    // --- Push notifications: in memory.
    const notifications = { configured: false, enabled: false, pending: 0, pendingCancellationCount: 0, apnsAccepted: 0 };

    function notificationCommand(body) {
        const action = body?.action;
        if (action === 'setEnabled') {
            if (typeof body.enabled !== 'boolean') throw badRequest('"enabled" must be a boolean');
            notifications.enabled = body.enabled;
        } else if (action === 'enroll') {
            if (typeof body.origin !== 'string' || !body.origin.startsWith('https://')) throw badRequest('"origin" must be an https address');
            if (typeof body.code !== 'string' || body.code === '') throw badRequest('"code" is missing');
            notifications.configured = true;
            notifications.origin = body.origin;
            notifications.hostId = `host_${body.code.slice(0, 8)}`;
        } else if (action !== 'check') {
            throw badRequest('unknown action');
        }
        return notifications;
    }

    // --- The Codex network API: a listener that really listens on the configured address.
    const codex = { server: undefined, address: undefined, state: 'disabled' };

    function closeCodexListener() {
        codex.server?.close();
        codex.server = undefined;
        codex.address = undefined;
    }

    function codexAPIStatus() {
        const stored = readJson(path.join(home, 'codex-api.json')) ?? {};
        const enabled = stored.enabled === true;
        const host = typeof stored.host === 'string' ? stored.host : '0.0.0.0';
        const port = Number.isInteger(stored.port) ? stored.port : 4500;
        const address = `${host}:${port}`;
        if (!enabled) {
            closeCodexListener();
            codex.state = 'disabled';
        } else if (codex.address !== address) {
            closeCodexListener();
            const server = createCodexAPIListener(() => readJson(path.join(home, 'codex-api.json'))?.key);
            codex.server = server;
            codex.address = address;
            codex.state = 'starting';
            server.on('error', (error) => {
                log(`codex api: cannot listen on ${address}: ${error.code ?? error.message}`);
                if (codex.server === server) codex.state = 'error';
            });
            server.listen(port, host, () => {
                if (codex.server === server) codex.state = 'ready';
            });
        }
        const key = fingerprint(stored.key);
        return { enabled, host, port, state: codex.state, ...(key ? { keyFingerprint: key } : {}) };
    }

    function generationAPIStatus() {
        const stored = readJson(path.join(home, 'generation-api.json')) ?? {};
        const enabled = stored.enabled === true;
        const key = fingerprint(stored.key);
        return { enabled, state: enabled ? 'ready' : 'disabled', ...(key ? { keyFingerprint: key } : {}) };
    }

    // Faults wrap each route by its path.
    function faulty(pattern, handler) {
        return async (params, body) => {
            const fault = faults.get(pattern);
            if (fault === '500') throw failure(500, 'Injected failure', 'INTERNAL');
            if (fault?.startsWith('delay:')) await new Promise((resolve) => setTimeout(resolve, Number(fault.slice(6)) || 0));
            const result = await handler(params, body);
            return fault === 'bad-body' ? { unexpected: true } : result;
        };
    }

    watchPowerWish();
    applyPowerWish();

    // The API listens from the start, as the Gateway's does; a broken file waits for a status read.
    try {
        codexAPIStatus();
    } catch (error) {
        log(`codex api: ${error.message}`);
    }

    process.on('exit', () => {
        power.child?.stdin.end();
        closeCodexListener();
    });

    const routes = [
        ['GET', 'v1/local/power', () => powerStatus()],
        ['GET', 'v1/local/notifications', () => notifications],
        ['POST', 'v1/local/notifications', (_, body) => notificationCommand(body)],
        ['GET', 'v1/local/codex-api', () => codexAPIStatus()],
        ['GET', 'v1/local/generation-api', () => generationAPIStatus()],
    ];
    return [
        ...routes.map(([method, pattern, handler]) => [method, pattern, faulty(pattern, handler)]),
        ['POST', 'v1/local/dev/faults', (_, body) => {
            if (typeof body?.path !== 'string') throw badRequest('"path" is missing');
            if (body.fault === null || body.fault === undefined) faults.delete(body.path);
            else faults.set(body.path, String(body.fault));
            return { faults: Object.fromEntries(faults) };
        }],
    ];
}
