// Runs the stand-in in a private folder and checks what the app relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'gateway.mjs');
const buildId = 'ab'.repeat(32);
let home, port, child, token;

function freePort() {
    return new Promise((resolve, reject) => {
        const server = createServer().listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        }).on('error', reject);
    });
}

async function waitForHealth() {
    for (let attempt = 0; attempt < 100; attempt += 1) {
        try {
            const response = await fetch(`http://127.0.0.1:${port}/v1/health`);
            if (response.ok) return response.json();
        } catch { /* not listening yet */ }
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error('the stand-in did not come up');
}

async function admin(method, route, body, headers = { Authorization: `Bearer ${token}` }) {
    const response = await fetch(`http://127.0.0.1:${port}/${route}`, {
        method, headers: { ...headers, ...(body ? { 'Content-Type': 'application/json' } : {}) },
        body: body ? JSON.stringify(body) : undefined,
    });
    const text = await response.text();
    let json;
    try { json = JSON.parse(text); } catch { json = undefined; }
    return { status: response.status, json, text };
}

before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'pylora-dev-gateway-'));
    port = await freePort();
    fs.writeFileSync(path.join(home, 'gateway.json'), JSON.stringify({ version: 1, hostId: 'host_test', port }));
    child = spawn(process.execPath, [script], {
        env: { ...process.env, PYLORA_HOME: home, PYLORA_MANAGED: 'true', PYLORA_BUILD_ID: buildId },
        stdio: ['ignore', 'ignore', 'inherit'],
    });
    await waitForHealth();
    token = fs.readFileSync(path.join(home, 'local-admin-token'), 'utf8');
});

after(() => {
    child?.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
});

test('health and diagnostics report the runtime identity', async () => {
    const health = await waitForHealth();
    assert.equal(health.status, 'ok');
    assert.equal(health.protocolVersion, 1);
    assert.equal(health.serverVersion, '0.5.2');
    assert.equal(health.runtime.managed, true);
    assert.equal(health.runtime.buildId, buildId);
    assert.equal(health.runtime.hostId, 'host_test');
    assert.match(health.runtime.instanceId, /^[0-9a-f-]{36}$/);

    const { status, json } = await admin('GET', 'v1/local/diagnostics');
    assert.equal(status, 200);
    assert.deepEqual(json.runtime, health.runtime);
    assert.deepEqual(json.recentErrors, []);
});

test('the admin token is 64 characters and private', () => {
    const file = path.join(home, 'local-admin-token');
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.deepEqual(fs.readdirSync(home).filter((name) => name.startsWith('.local-admin-token')), []);
});

test('admin requests without the right token are refused with the error body', async () => {
    const cases = [{}, { Authorization: 'Bearer wrong' }, { Authorization: token }, { Authorization: `Bearer ${token}x` }];
    for (const headers of cases) {
        const { status, json } = await admin('GET', 'v1/local/devices', undefined, headers);
        assert.equal(status, 401);
        assert.deepEqual(json, { error: { message: 'Unauthorized', code: 'UNAUTHORIZED' } });
    }
});

test('unknown paths, bad bodies and unknown ids give the error body', async () => {
    const cases = [
        ['GET', 'v1/local/nothing', undefined, 404],
        ['PATCH', 'v1/local/projects/unknown', { name: 'x' }, 404],
        ['POST', 'v1/local/projects', { name: 'x' }, 400],
        ['DELETE', 'v1/local/devices', undefined, 405],
    ];
    for (const [method, route, body, expected] of cases) {
        const { status, json } = await admin(method, route, body);
        assert.equal(status, expected, `${method} ${route}`);
        assert.equal(typeof json.error.message, 'string');
        assert.equal(typeof json.error.code, 'string');
    }
});

test('projects: create, rename, list, delete', async () => {
    const created = await admin('POST', 'v1/local/projects', { name: 'Demo', path: home });
    assert.equal(created.status, 200);
    const { id } = created.json.project;
    assert.equal(created.json.project.available, true);
    assert.equal((await admin('POST', 'v1/local/projects', { name: 'Again', path: home })).status, 409);
    assert.equal((await admin('PATCH', `v1/local/projects/${encodeURIComponent(id)}`, { name: 'Renamed' })).json.project.name, 'Renamed');
    const listed = await admin('GET', 'v1/local/projects');
    assert.deepEqual(listed.json.projects.map((project) => project.name), ['Renamed']);
    assert.equal((await admin('DELETE', `v1/local/projects/${id}`)).status, 200);
    assert.deepEqual((await admin('GET', 'v1/local/projects')).json.projects, []);
});

test('pairing: a code is polled until used, and the device gets the chosen grant', async () => {
    const code = await admin('POST', 'v1/local/pairings', { endpoint: 'ws://192.0.2.1:8787/v1/session',
        grant: { version: 2, scope: 'projects', projectIds: ['b', 'a'] } });
    assert.equal(code.status, 200);
    const { pairingId } = JSON.parse(code.json.payload);
    assert.ok(Date.parse(code.json.expiresAt) > Date.now());
    assert.equal((await admin('GET', `v1/local/pairings/${pairingId}`)).json.status, 'pending');

    const used = await admin('POST', `v1/local/dev/pairings/${pairingId}/use`, { name: 'Test iPhone' });
    assert.equal(used.json.status, 'used');
    assert.deepEqual(used.json.deviceGrant, { version: 2, scope: 'projects', projectIds: ['a', 'b'], revision: 0 });

    const devices = (await admin('GET', 'v1/local/devices')).json.devices;
    assert.deepEqual(devices.map((device) => device.name), ['Test iPhone']);
    const update = await admin('PUT', `v1/local/devices/${devices[0].id}/grant`, { version: 2, scope: 'fullAccess' });
    assert.deepEqual(update.json.deviceGrant, { version: 2, scope: 'fullAccess', revision: 1 });
    assert.equal((await admin('DELETE', `v1/local/devices/${devices[0].id}`)).status, 200);
    assert.equal((await admin('DELETE', `v1/local/pairings/${pairingId}`)).json.status, 'used');
});

test('a deleted pending pairing is invalidated', async () => {
    const code = await admin('POST', 'v1/local/pairings', { endpoint: 'ws://192.0.2.1:8787/v1/session',
        grant: { version: 2, scope: 'fullAccess' } });
    const { pairingId } = JSON.parse(code.json.payload);
    assert.equal((await admin('DELETE', `v1/local/pairings/${pairingId}`)).json.status, 'invalidated');
});
