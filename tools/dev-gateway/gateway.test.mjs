// Runs the stand-in in a private folder and checks what the app relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { randomUUID } from 'node:crypto';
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
        assert.deepEqual(json, { error: { message: '本机管理凭据无效。', code: 'UNAUTHORIZED' } });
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

test('pairing development routes: a code expires or is withdrawn, a device changes, recovery counts are reported', async () => {
    const grant = { version: 2, scope: 'fullAccess' };
    const first = JSON.parse((await admin('POST', 'v1/local/pairings', { endpoint: 'ws://192.0.2.1:8787/v1/session', grant })).json.payload);
    assert.equal((await admin('POST', `v1/local/dev/pairings/${first.pairingId}/expire`)).json.status, 'expired');
    assert.equal((await admin('GET', `v1/local/pairings/${first.pairingId}`)).json.status, 'expired');
    assert.equal((await admin('POST', `v1/local/dev/pairings/${first.pairingId}/use`)).status, 409);
    const second = JSON.parse((await admin('POST', 'v1/local/pairings', { endpoint: 'ws://192.0.2.1:8787/v1/session', grant })).json.payload);
    assert.equal((await admin('POST', `v1/local/dev/pairings/${second.pairingId}/invalidate`)).json.status, 'invalidated');

    const relayCode = await admin('POST', 'v1/local/pairings', { transport: 'relay', relayBaseURL: 'https://relay.example', routeId: 'route-1', grant });
    const payload = JSON.parse(relayCode.json.payload);
    assert.equal(payload.relayBaseURL, 'https://relay.example');
    assert.equal(payload.routeId, 'route-1');
    const latest = (await admin('GET', 'v1/local/dev/pairings/latest')).json;
    assert.equal(latest.pairingId, payload.pairingId);
    assert.deepEqual(latest.request, { transport: 'relay', relayBaseURL: 'https://relay.example', routeId: 'route-1' });
    const used = await admin('POST', `v1/local/dev/pairings/${payload.pairingId}/use`, { name: 'Relay iPhone' });
    const { id } = (await admin('GET', 'v1/local/devices')).json.devices.find((device) => device.id === used.json.deviceId);

    const changed = await admin('PATCH', `v1/local/dev/devices/${id}`, { lastSeenAt: '2026-01-02T03:04:05Z', connected: true, active: true });
    assert.equal(changed.json.device.authKind, 'noise');
    assert.equal(changed.json.device.connected, true);
    assert.equal((await admin('PATCH', `v1/local/dev/devices/${id}`, { connected: null, revokedAt: 'x' })).json.device.connected, undefined);
    assert.equal((await admin('PATCH', `v1/local/dev/devices/${id}`, { active: 'yes' })).status, 400);

    const counts = { checked: 3, ready: 2, blocked: 1 };
    assert.equal((await admin('PUT', `v1/local/dev/devices/${id}/recovery`, counts)).status, 200);
    assert.deepEqual((await admin('POST', `v1/local/devices/${id}/recheck`)).json.recovery, counts);
    assert.deepEqual((await admin('PUT', `v1/local/devices/${id}/grant`, grant)).json.recovery, counts);
    assert.equal((await admin('PUT', 'v1/local/dev/relay', { state: 'online' })).status, 409);
    await admin('DELETE', `v1/local/devices/${id}`);
});

test('pairing switches: the code lifetime, and the relay state health reports', async () => {
    const gateway = await launch({ PYLORA_DEV_PAIRING_LIFETIME_SECONDS: '0.3' }, { relay: { baseUrl: 'https://relay.example' } });
    try {
        const url = `http://127.0.0.1:${gateway.port}`;
        await until(async () => { try { return (await fetch(`${url}/v1/health`)).ok; } catch { return false; } }, 'health');
        const headers = { Authorization: `Bearer ${fs.readFileSync(path.join(gateway.folder, 'local-admin-token'), 'utf8')}`,
            'Content-Type': 'application/json' };
        const call = async (method, route, body) => (await fetch(`${url}/${route}`, { method, headers, body: body && JSON.stringify(body) })).json();
        const code = await call('POST', 'v1/local/pairings', { endpoint: 'ws://192.0.2.1:8787/v1/session', grant: { version: 2, scope: 'fullAccess' } });
        assert.ok(Date.parse(code.expiresAt) - Date.now() <= 300);
        const { pairingId } = JSON.parse(code.payload);
        await until(async () => (await call('GET', `v1/local/pairings/${pairingId}`)).status === 'expired', 'expiry');

        await call('PUT', 'v1/local/dev/relay', { state: 'connecting' });
        assert.equal((await (await fetch(`${url}/v1/health`)).json()).relay.state, 'connecting');
    } finally {
        gateway.stop();
    }
});

// A second stand-in with its own folder, configuration and switches; stopped by the caller.
async function launch(env, configuration = {}, files = {}) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pylora-dev-gateway-'));
    const ownPort = await freePort();
    fs.writeFileSync(path.join(folder, 'gateway.json'), JSON.stringify({ version: 1, hostId: 'host_other', port: ownPort, ...configuration }));
    for (const [name, value] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), JSON.stringify(value));
    const process_ = spawn(process.execPath, [script], {
        env: { ...process.env, PYLORA_HOME: folder, PYLORA_MANAGED: 'true', PYLORA_BUILD_ID: buildId, ...env },
        stdio: ['ignore', 'ignore', 'inherit'],
    });
    const exited = new Promise((resolve) => process_.on('exit', (code) => resolve(code)));
    const stop = () => {
        process_.kill('SIGTERM');
        fs.rmSync(folder, { recursive: true, force: true });
    };
    return { folder, port: ownPort, process: process_, exited, stop };
}

async function until(check, what, limitMs = 5000) {
    const deadline = Date.now() + limitMs;
    do {
        const value = await check();
        if (value) return value;
        await new Promise((resolve) => setTimeout(resolve, 25));
    } while (Date.now() < deadline);
    throw new Error(`timed out waiting for ${what}`);
}

function maintenanceRequest(action, identity, extra = {}) {
    return { action, operationId: 'op-1', hostId: identity.hostId, instanceId: identity.instanceId, sourceBuild: '1',
        targetBuild: '2', packageSHA256: 'cd'.repeat(32), desiredRunning: true, ...extra };
}

test('update maintenance: a window is prepared with a lease, committed and mirrored to its file', async () => {
    const { runtime } = await waitForHealth();
    const idle = await admin('GET', 'v1/local/update-maintenance');
    assert.deepEqual(idle.json, { processId: child.pid, instanceId: runtime.instanceId, hostId: 'host_test', phase: 'idle' });

    const stranger = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('prepare', { ...runtime, instanceId: 'other' }));
    assert.equal(stranger.status, 409);

    const before = Date.now();
    const prepared = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('prepare', runtime));
    assert.equal(prepared.status, 200);
    assert.equal(prepared.json.phase, 'prepared');
    assert.equal(prepared.json.processId, child.pid);
    const window = prepared.json.transaction;
    assert.deepEqual(Object.keys(window), ['operationId', 'hostId', 'instanceId', 'sourceBuild', 'targetBuild',
        'packageSHA256', 'desiredRunning', 'lease', 'expiresAt', 'phase']);
    assert.match(window.lease, /^[0-9a-f]{32}$/);
    assert.ok(Number.isInteger(window.expiresAt) && window.expiresAt > before + 60_000);
    const file = path.join(home, 'update-maintenance.json');
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), window);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);

    const otherOperation = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('prepare', runtime, { operationId: 'op-2' }));
    assert.equal(otherOperation.status, 409);
    const wrongLease = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('commit', runtime, { lease: 'x' }));
    assert.equal(wrongLease.status, 409);

    const committed = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('commit', runtime, { lease: window.lease }));
    assert.equal(committed.json.phase, 'stopping');
    assert.deepEqual(committed.json.transaction, { ...window, phase: 'stopping' });
    assert.equal((await admin('GET', 'v1/local/update-maintenance')).json.phase, 'stopping');
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).phase, 'stopping');

    const cancelled = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('cancel', runtime, { lease: window.lease }));
    assert.equal(cancelled.json.phase, 'cancelled');
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).phase, 'cancelled');
    assert.deepEqual(fs.readdirSync(home).filter((name) => name.startsWith('.update-maintenance')), []);
});

test('update maintenance: busy while work blocks it, and no new work once committed', async () => {
    const { runtime } = await waitForHealth();
    const operation = { operationId: 'op-busy' };
    const blockers = await admin('PUT', 'v1/local/dev/update-maintenance/blockers', { blockers: ['native_api', 'turns'] });
    assert.equal(blockers.status, 200);
    const busy = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('prepare', runtime, operation));
    assert.equal(busy.status, 409);
    assert.deepEqual(busy.json.error.code, 'UPDATE_BUSY');
    assert.deepEqual(busy.json.error.blockers, ['native_api', 'turns']);
    // A refused prepare leaves the earlier window as it was.
    const file = path.join(home, 'update-maintenance.json');
    assert.notEqual(JSON.parse(fs.readFileSync(file, 'utf8')).operationId, 'op-busy');

    await admin('PUT', 'v1/local/dev/update-maintenance/blockers', { blockers: [] });
    const prepared = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('prepare', runtime, operation));
    assert.equal(prepared.json.phase, 'prepared');
    const lease = prepared.json.transaction.lease;
    // Before the commit work still goes through.
    assert.equal((await admin('POST', 'v1/local/app-server/restart')).status, 200);

    await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('commit', runtime, { ...operation, lease }));
    const refused = await admin('POST', 'v1/local/pairings', { endpoint: 'tcp://127.0.0.1:1', grant: { version: 2, scope: 'fullAccess' } });
    assert.equal(refused.status, 503);
    assert.equal(refused.json.error.code, 'UPDATE_MAINTENANCE');
    assert.equal((await admin('POST', 'v1/local/relay/reconnect', { operationId: randomUUID(), reason: 'wake' })).status, 503);
    // Questions are still answered, and the window can still be cancelled.
    assert.equal((await admin('GET', 'v1/local/diagnostics')).status, 200);
    const cancelled = await admin('POST', 'v1/local/update-maintenance', maintenanceRequest('cancel', runtime, { ...operation, lease }));
    assert.equal(cancelled.json.phase, 'cancelled');
    assert.equal((await admin('POST', 'v1/local/app-server/restart')).status, 200);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
});

test('relay reconnect requests are accepted and logged', async () => {
    const requests = [{ operationId: randomUUID(), reason: 'wake' }, { operationId: randomUUID(), reason: 'network_changed' }];
    for (const request of requests) assert.deepEqual((await admin('POST', 'v1/local/relay/reconnect', request)).json, { status: 'accepted' });
    assert.equal((await admin('POST', 'v1/local/relay/reconnect', { operationId: randomUUID(), reason: 'networkChanged' })).status, 400);
    const logged = (await admin('GET', 'v1/local/dev/relay/reconnects')).json.requests;
    assert.deepEqual(logged.map(({ operationId, reason }) => ({ operationId, reason })), requests);
    // Without a relay in gateway.json, health names none.
    assert.equal((await waitForHealth()).relay, undefined);
});

test('switches: listen delay, fixed identity, relay state, lease length and exit', async () => {
    const instanceId = '11111111-2222-3333-4444-555555555555';
    const gateway = await launch({ PYLORA_DEV_LISTEN_DELAY_MS: '1500', PYLORA_DEV_INSTANCE_ID: instanceId,
        PYLORA_DEV_BUILD_ID: 'fixed-build', PYLORA_DEV_RELAY_STATE: 'backoff', PYLORA_DEV_MAINTENANCE_LEASE_MS: '300',
        PYLORA_DEV_EXIT_AFTER_SECONDS: '10' },
    { relay: { baseUrl: 'https://relay.example.com', routeId: 'route-1', credentialPath: '/nowhere' } });
    try {
        const url = `http://127.0.0.1:${gateway.port}`;
        const tokenFile = path.join(gateway.folder, 'local-admin-token');
        await until(() => fs.existsSync(tokenFile), 'the token');
        await assert.rejects(fetch(`${url}/v1/health`), 'listening before the delay');

        const health = await until(async () => {
            try { return await (await fetch(`${url}/v1/health`)).json(); } catch { return undefined; }
        }, 'health');
        assert.equal(health.runtime.instanceId, instanceId);
        assert.equal(health.runtime.buildId, 'fixed-build');
        assert.deepEqual(health.relay, { configured: true, state: 'backoff', baseUrl: 'https://relay.example.com' });

        const headers = { Authorization: `Bearer ${fs.readFileSync(tokenFile, 'utf8')}`, 'Content-Type': 'application/json' };
        const post = async (body) => (await fetch(`${url}/v1/local/update-maintenance`, { method: 'POST', headers, body: JSON.stringify(body) }));
        const prepared = await (await post(maintenanceRequest('prepare', health.runtime))).json();
        await new Promise((resolve) => setTimeout(resolve, 400));
        const status = await (await fetch(`${url}/v1/local/update-maintenance`, { headers })).json();
        assert.equal(status.phase, 'expired');
        assert.equal((await post(maintenanceRequest('commit', health.runtime, { lease: prepared.transaction.lease }))).status, 409);

        assert.equal(await gateway.exited, 1);
    } finally {
        gateway.stop();
    }
});

// The launcher in its idle-sleep mode, played by a script that notes each start (with its time
// in milliseconds), each hold and each release in launcher.log beside it. It fails its first
// PYLORA_TEST_FAILURES starts with "error:-13" and answers "ready" after PYLORA_TEST_READY_DELAY
// seconds; both come through the stand-in's environment.
function fakeLauncher() {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pylora-dev-launcher-'));
    const file = path.join(folder, 'launcher');
    const log = path.join(folder, 'launcher.log');
    fs.writeFileSync(file, `#!/bin/sh
log='${log}'
n=$(cat "$log" 2>/dev/null | grep -c '^start')
echo "start $(date +%s%3N)" >> "$log"
if [ "$n" -lt "\${PYLORA_TEST_FAILURES:-0}" ]; then echo "error:-13"; exit 1; fi
sleep "\${PYLORA_TEST_READY_DELAY:-0}"
echo ready
echo held >> "$log"
read line
echo released >> "$log"
`, { mode: 0o755 });
    const lines = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
    return {
        file,
        starts: () => lines().filter((line) => line.startsWith('start ')).map((line) => Number(line.slice(6))),
        count: (event) => lines().filter((line) => line === event).length,
        remove: () => fs.rmSync(folder, { recursive: true, force: true }),
    };
}

// Replaced whole, as the app writes it.
function writePowerWish(folder, enabled) {
    const temporary = path.join(folder, `.power-${randomUUID()}`);
    fs.writeFileSync(temporary, JSON.stringify({ version: 1, enabled }), { mode: 0o600 });
    fs.renameSync(temporary, path.join(folder, 'power-settings.json'));
}

async function powerOf(gateway) {
    const token = fs.readFileSync(path.join(gateway.folder, 'local-admin-token'), 'utf8');
    const response = await fetch(`http://127.0.0.1:${gateway.port}/v1/local/power`, { headers: { Authorization: `Bearer ${token}` } });
    return response.json();
}

async function untilListening(gateway) {
    await until(async () => {
        try { return (await fetch(`http://127.0.0.1:${gateway.port}/v1/health`)).ok; } catch { return false; }
    }, 'health', 15_000);
}

test('sleep prevention follows power-settings.json from the start and on each change, without a status read', async () => {
    const launcher = fakeLauncher();
    const gateway = await launch({ PYLORA_DEV_LAUNCHER: launcher.file }, {}, { 'power-settings.json': { version: 1, enabled: true } });
    try {
        await until(() => launcher.count('held') === 1, 'the inhibitor held at start', 15_000);
        writePowerWish(gateway.folder, false);
        await until(() => launcher.count('released') === 1, 'the inhibitor released on the switch-off', 15_000);
        writePowerWish(gateway.folder, true);
        await until(() => launcher.count('held') === 2, 'the inhibitor held again on the switch-on', 15_000);
        assert.equal(launcher.starts().length, 2);
        await untilListening(gateway);
        assert.deepEqual(await powerOf(gateway), { enabled: true, active: true });
    } finally {
        gateway.stop();
        launcher.remove();
    }
});

test('sleep prevention: a launcher let go before it answered does not count as holding', async () => {
    const launcher = fakeLauncher();
    const gateway = await launch({ PYLORA_DEV_LAUNCHER: launcher.file, PYLORA_TEST_READY_DELAY: '1' });
    try {
        await untilListening(gateway);
        // Driven by status reads, so that the order is the test's whatever the watcher sees.
        writePowerWish(gateway.folder, true);
        assert.deepEqual(await powerOf(gateway), { enabled: true, active: false });
        await until(() => launcher.starts().length === 1, 'the launcher started', 15_000);
        writePowerWish(gateway.folder, false);
        assert.deepEqual(await powerOf(gateway), { enabled: false, active: false });
        // Its late "ready" comes, then it sees its input closed and lets go.
        await until(() => launcher.count('released') === 1, 'the late launcher to let go', 15_000);
        await new Promise((resolve) => setTimeout(resolve, 100));
        assert.deepEqual(await powerOf(gateway), { enabled: false, active: false });
        assert.equal(launcher.starts().length, 1);
    } finally {
        gateway.stop();
        launcher.remove();
    }
});

test('sleep prevention: a launcher that fails is tried again, each time later, until it holds', async () => {
    const launcher = fakeLauncher();
    const gateway = await launch({ PYLORA_DEV_LAUNCHER: launcher.file, PYLORA_TEST_FAILURES: '2' }, {},
        { 'power-settings.json': { version: 1, enabled: true } });
    try {
        await untilListening(gateway);
        const failed = await until(async () => {
            const status = await powerOf(gateway);
            return status.error ? status : undefined;
        }, 'the failure reported', 15_000);
        assert.deepEqual(failed, { enabled: true, active: false, error: '无法阻止自动休眠（error:-13）。' });
        await until(() => launcher.count('held') === 1, 'the inhibitor held after two failures', 20_000);
        const starts = launcher.starts();
        assert.equal(starts.length, 3);
        assert.ok(starts[1] - starts[0] >= 900, `first pause ${starts[1] - starts[0]} ms`);
        assert.ok(starts[2] - starts[1] >= 1900, `second pause ${starts[2] - starts[1]} ms`);
        assert.deepEqual(await powerOf(gateway), { enabled: true, active: true });

        writePowerWish(gateway.folder, false);
        await until(() => launcher.count('released') === 1, 'the release', 15_000);
        assert.deepEqual(await powerOf(gateway), { enabled: false, active: false });
    } finally {
        gateway.stop();
        launcher.remove();
    }
});

// A stand-in of its own, its session command and its page-size switch; stopped by the caller.
async function sessionGateway() {
    const gateway = await launch({ PYLORA_DEV_SESSION_PAGE_SIZE: '3' });
    try {
        await untilListening(gateway);
    } catch (error) {
        gateway.stop();
        throw error;
    }
    const headers = { Authorization: `Bearer ${fs.readFileSync(path.join(gateway.folder, 'local-admin-token'), 'utf8')}`,
        'Content-Type': 'application/json' };
    const call = async (method, route, body) => {
        const response = await fetch(`http://127.0.0.1:${gateway.port}/${route}`, { method, headers, body: JSON.stringify(body) });
        return { status: response.status, json: await response.json() };
    };
    const command = (method, params) => call('POST', 'v1/local/sessions', { version: 1, id: randomUUID(), method, params });
    const change = async (method, params) => {
        const reply = await command(method, { ...params, idempotencyKey: randomUUID() });
        assert.equal(reply.status, 200, JSON.stringify(reply.json));
        return reply.json.result;
    };
    const project = async (name) => {
        const folder = path.join(gateway.folder, name);
        fs.mkdirSync(folder);
        return (await call('POST', 'v1/local/projects', { name, path: folder })).json.project.id;
    };
    const pageSize = (size) => call('POST', 'v1/local/dev/sessions/switches', { pageSize: size });
    return { ...gateway, call, command, change, project, pageSize };
}

// The app keeps its cursor across its own changes and starts again from the first page only
// when the cursor is refused: a cursor that outlived a change would skip the rows it shifted.
test('session pages: a change between two pages expires the cursor, and the first page starts a whole list again', async (t) => {
    const rowId = (row) => row.id ?? row.candidateId;
    const lists = {
        all: () => ['session.list', {}],
        project: (a) => ['session.list', { projectId: a }],
        archived: (a) => ['session.archived.list', { projectId: a }],
    };
    // Each change acts on the last row of the first page when the list holds rows of its kind.
    const changes = {
        archive: async ({ gateway, a, list, firstPage }) => gateway.change('session.archive', {
            sessionId: list === 'archived' ? (await gateway.command(...lists.project(a))).json.result.sessions[0].id
                : firstPage.at(-1).id }),
        restore: async ({ gateway, a, list, firstPage }) => gateway.change('session.unarchive', { projectId: a,
            threadId: list === 'archived' ? firstPage.at(-1).candidateId
                : (await gateway.command(...lists.archived(a))).json.result.sessions[0].candidateId }),
        rename: ({ gateway, firstPage }) => gateway.change('session.rename', { sessionId: firstPage.at(-1).id, name: '改名' }),
        create: ({ gateway, a }) => gateway.change('session.create', { projectId: a }),
        // Codex working in a session (the development route) moves it to the top.
        activity: async ({ gateway, firstPage }) => assert.equal((await gateway.call('POST',
            `v1/local/dev/sessions/${firstPage.at(-1).id}/state`, { updatedAt: new Date(Date.now() + 60_000).toISOString() })).status, 200),
    };
    const cases = [['archive', 'all'], ['archive', 'project'], ['archive', 'archived'],
        ['restore', 'all'], ['restore', 'project'], ['restore', 'archived'],
        ['rename', 'all'], ['rename', 'project'], ['create', 'all'], ['create', 'project'],
        ['activity', 'all'], ['activity', 'project']];
    for (const [name, list] of cases) {
        await t.test(`${name} on the ${list} list`, async () => {
            const gateway = await sessionGateway();
            try {
                // Project a: four current and four archived sessions; project b: two current ones.
                const [a, b] = [await gateway.project('甲'), await gateway.project('乙')];
                const made = [];
                for (let i = 0; i < 8; i += 1) made.push((await gateway.change('session.create', { projectId: a })).session.id);
                for (const sessionId of made.slice(0, 4)) await gateway.change('session.archive', { sessionId });
                for (let i = 0; i < 2; i += 1) await gateway.change('session.create', { projectId: b });

                const [method, params] = lists[list](a);
                const first = (await gateway.command(method, params)).json.result;
                assert.equal(first.sessions.length, 3);
                assert.ok(first.nextCursor);
                await changes[name]({ gateway, a, list, firstPage: first.sessions });

                const next = await gateway.command(method, { ...params, cursor: first.nextCursor });
                assert.equal(next.status, 410, JSON.stringify(next.json));
                assert.deepEqual(next.json.error, { message: '会话列表已变化，请从第一页重新读取。', code: 'EVENT_CURSOR_EXPIRED' });

                const paged = [];
                let cursor;
                do {
                    const reply = await gateway.command(method, { ...params, ...(cursor ? { cursor } : {}) });
                    assert.equal(reply.status, 200, JSON.stringify(reply.json));
                    paged.push(...reply.json.result.sessions.map(rowId));
                    cursor = reply.json.result.nextCursor;
                } while (cursor);
                await gateway.pageSize(100);
                const whole = (await gateway.command(method, params)).json.result;
                assert.equal(whole.nextCursor, undefined);
                assert.deepEqual(paged, whole.sessions.map(rowId));
            } finally {
                gateway.stop();
            }
        });
    }
});
