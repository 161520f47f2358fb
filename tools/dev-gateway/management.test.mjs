// Runs the stand-in with the management switches set and checks its logs, export, App Server
// restart and switches.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'gateway.mjs');
let home, port, child, token;

function freePort() {
    return new Promise((resolve, reject) => {
        const server = createServer().listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        }).on('error', reject);
    });
}

async function health() {
    for (let attempt = 0; attempt < 100; attempt += 1) {
        try {
            const response = await fetch(`http://127.0.0.1:${port}/v1/health`);
            if (response.ok) return response.json();
        } catch { /* not listening yet */ }
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error('the stand-in did not come up');
}

async function admin(method, route, body) {
    const response = await fetch(`http://127.0.0.1:${port}/${route}`, {
        method,
        headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
        body: body ? JSON.stringify(body) : undefined,
    });
    const text = await response.text();
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    return { status: response.status, json, text };
}

before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'pylora-dev-management-'));
    port = await freePort();
    fs.writeFileSync(path.join(home, 'gateway.json'), JSON.stringify({ version: 1, hostId: 'host_test', port,
        relay: { baseUrl: 'https://relay.example' } }));
    child = spawn(process.execPath, [script], {
        env: { ...process.env, PYLORA_HOME: home, PYLORA_DEV_APP_SERVER: 'unavailable', PYLORA_DEV_COMPATIBILITY: 'check_required',
            PYLORA_DEV_REFRESHING_READS: '2', PYLORA_DEV_RECENT_ERRORS: '[{"event":"app_server.validation_failed","message":"bad codex"}]' },
        stdio: ['ignore', 'ignore', 'inherit'],
    });
    await health();
    token = fs.readFileSync(path.join(home, 'local-admin-token'), 'utf8');
});

after(() => {
    child?.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
});

test('the diagnostics logs carry what an export must mask', () => {
    const current = fs.readFileSync(path.join(home, 'Logs', 'gateway.diagnostics.log'), 'utf8');
    assert.match(current, new RegExp(`Bearer ${token}`));
    assert.ok(current.includes(os.homedir()));
    assert.ok(fs.readFileSync(path.join(home, 'Logs', 'gateway.diagnostics.log.1'), 'utf8').includes(os.homedir()));
});

test('switches shape health, diagnostics and the projects read', async () => {
    const reported = await health();
    assert.equal(reported.appServer, 'unavailable');
    assert.equal(reported.compatibility, 'check_required');
    const { json } = await admin('GET', 'v1/local/diagnostics');
    assert.equal(json.recentErrors[0].event, 'app_server.validation_failed');
    const reads = [];
    for (let i = 0; i < 3; i += 1) reads.push((await admin('GET', 'v1/local/projects')).json.refreshing);
    assert.deepEqual(reads, [true, true, false]);

    await admin('POST', 'v1/local/dev/management', { relayState: 'backoff', exportFails: true, recentErrors: [] });
    assert.equal((await health()).relay.state, 'backoff');
    assert.equal((await admin('GET', 'v1/local/diagnostics/export')).status, 500);
    await admin('POST', 'v1/local/dev/management', { exportFails: false });
});

test('the export is plain text with the logs unredacted, and a restart readies the App Server', async () => {
    const exported = await admin('GET', 'v1/local/diagnostics/export');
    assert.equal(exported.status, 200);
    assert.ok(exported.text.includes(token));
    assert.ok(exported.text.includes('--- gateway.diagnostics.log ---'));

    const { json } = await admin('POST', 'v1/local/app-server/restart');
    assert.equal(json.status, 'restarting');
    assert.equal((await health()).appServer, 'ready');
    assert.equal((await admin('GET', 'v1/local/dev/management')).json.appServerRestarts, 1);
});
