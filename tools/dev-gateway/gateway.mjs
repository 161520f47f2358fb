// The development Gateway stand-in: serves the health endpoint and the local admin API from
// in-memory state, so the app, the login service and the launcher can run for real.
// Node.js 20, standard library only. Environment:
//   PYLORA_HOME      support folder (gateway.json is read from it, local-admin-token written into it)
//   PYLORA_MANAGED   "true" (or "1") when started by the launcher as the login service
//   PYLORA_BUILD_ID  the bundle's build identifier, reported in the runtime identity
// Development switches:
//   PYLORA_DEV_LISTEN_DELAY_MS       wait this long before listening (a slow start)
//   PYLORA_DEV_INSTANCE_ID           report this instance identifier instead of a random one
//   PYLORA_DEV_BUILD_ID              report this build identifier instead of PYLORA_BUILD_ID
//   PYLORA_DEV_EXIT_AFTER_SECONDS    exit with status 1 this long after starting (a crash)
//   PYLORA_DEV_RELAY_STATE           the relay state health reports while gateway.json names a
//                                    relay ("online" by default)
//   PYLORA_DEV_MAINTENANCE_LEASE_MS  how long an update-maintenance window lasts (10 minutes)
import { createServer } from 'node:http';
import { randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { settingsRoutes } from './settings.mjs';

const SERVER_VERSION = '0.5.2';
const PROTOCOL_VERSION = 1;
const DEFAULT_PORT = 8787;
const MAX_BODY = 1024 * 1024;
const PAIRING_LIFETIME_MS = 5 * 60 * 1000;

const home = process.env.PYLORA_HOME
    || path.join(process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share'), 'Pylora');

function log(message) {
    process.stdout.write(`${new Date().toISOString()} ${message}\n`);
}

function readConfiguration() {
    try {
        const parsed = JSON.parse(fs.readFileSync(path.join(home, 'gateway.json'), 'utf8'));
        return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
    } catch (error) {
        if (error.code !== 'ENOENT') log(`gateway.json unusable, using defaults: ${error.message}`);
        return {};
    }
}

const configuration = readConfiguration();
const port = Number.isInteger(configuration.port) ? configuration.port : DEFAULT_PORT;

const buildId = process.env.PYLORA_DEV_BUILD_ID || process.env.PYLORA_BUILD_ID;
const runtime = {
    managed: ['true', '1'].includes(process.env.PYLORA_MANAGED ?? ''),
    ...(buildId ? { buildId } : {}),
    instanceId: process.env.PYLORA_DEV_INSTANCE_ID || randomUUID(),
    hostId: typeof configuration.hostId === 'string' ? configuration.hostId : `host_${randomUUID()}`,
};

function nonNegativeNumber(name, fallback) {
    const value = Number(process.env[name] ?? '');
    return process.env[name] && Number.isFinite(value) && value >= 0 ? value : fallback;
}

const relay = configuration.relay && typeof configuration.relay === 'object' && typeof configuration.relay.baseUrl === 'string'
    ? { state: process.env.PYLORA_DEV_RELAY_STATE || 'online', baseUrl: configuration.relay.baseUrl }
    : undefined;
const MAINTENANCE_LEASE_MS = nonNegativeNumber('PYLORA_DEV_MAINTENANCE_LEASE_MS', 10 * 60 * 1000);

// A fresh token per start, written through a private temporary file so it is never readable
// by others, not even for a moment.
function writeAdminToken() {
    fs.mkdirSync(home, { recursive: true, mode: 0o700 });
    const token = randomBytes(32).toString('hex');
    const temporary = path.join(home, `.local-admin-token-${randomUUID()}`);
    const fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
    try {
        fs.writeSync(fd, token);
        fs.fsyncSync(fd);
    } finally {
        fs.closeSync(fd);
    }
    fs.renameSync(temporary, path.join(home, 'local-admin-token'));
    return token;
}

const adminToken = Buffer.from(writeAdminToken());

// In-memory state of the admin API.
const state = {
    devices: new Map(),
    pairings: new Map(),
    projects: new Map(),
    candidates: new Map(),
    recentErrors: [],
    relayReconnects: [],
    maintenance: undefined, // the update-maintenance window, once one was prepared
};

class HttpError extends Error {
    constructor(status, message, code) {
        super(message);
        this.status = status;
        this.code = code;
    }
}

// A reply body sent as plain text rather than JSON.
class Text {
    constructor(value) { this.value = value; }
}

const notFound = (what = 'Not found') => new HttpError(404, what, 'NOT_FOUND');
const badRequest = (message) => new HttpError(400, message, 'BAD_REQUEST');

function health() {
    return {
        status: 'ok',
        protocolVersion: PROTOCOL_VERSION,
        serverVersion: SERVER_VERSION,
        appServer: 'ready',
        codexVersion: configuration.codexVersion ?? 'codex-cli 0.0.0-dev',
        compatibility: 'compatible',
        runtime,
        ...(relay ? { relay } : {}),
    };
}

function diagnostics() {
    const { status, ...rest } = health();
    return { ...rest, recentErrors: state.recentErrors };
}

function requireString(body, key) {
    if (typeof body?.[key] !== 'string' || body[key].trim() === '') throw badRequest(`"${key}" must be a non-empty string`);
    return body[key];
}

function grantFrom(selection, revision) {
    if (selection?.version !== 2) throw badRequest('grant version must be 2');
    if (selection.scope === 'fullAccess') return { version: 2, scope: 'fullAccess', revision };
    if (selection.scope === 'projects') {
        const ids = Array.isArray(selection.projectIds) ? selection.projectIds.filter((id) => typeof id === 'string') : [];
        return { version: 2, scope: 'projects', projectIds: [...new Set(ids)].sort(), revision };
    }
    throw badRequest('unknown grant scope');
}

// The update-maintenance window: prepared (its lease runs until expiresAt), then stopping once
// committed, or cancelled; a prepared window whose lease ran out is expired. Every change is
// mirrored to update-maintenance.json, as the app reads that file to tell whether an update
// holds the Gateway.
const MAINTENANCE_ACTIONS = ['prepare', 'commit', 'cancel'];
const MAINTENANCE_FIELDS = ['operationId', 'hostId', 'instanceId', 'sourceBuild', 'targetBuild', 'packageSHA256'];

function currentMaintenance() {
    const window = state.maintenance;
    if (window?.phase === 'prepared' && Date.now() >= window.expiresAt) {
        window.phase = 'expired';
        saveMaintenance();
    }
    return window;
}

function saveMaintenance() {
    const temporary = path.join(home, `.update-maintenance-${randomUUID()}`);
    try {
        const fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
        try {
            fs.writeSync(fd, JSON.stringify(state.maintenance));
            fs.fsyncSync(fd);
        } finally {
            fs.closeSync(fd);
        }
        fs.renameSync(temporary, path.join(home, 'update-maintenance.json'));
    } catch (error) {
        fs.rmSync(temporary, { force: true });
        throw error;
    }
}

function maintenanceStatus() {
    const window = currentMaintenance();
    return { processId: process.pid, instanceId: runtime.instanceId, hostId: runtime.hostId,
        phase: window?.phase ?? 'idle', ...(window ? { transaction: window } : {}) };
}

function maintenanceRequest(body) {
    if (!MAINTENANCE_ACTIONS.includes(body?.action)) throw badRequest('"action" must be prepare, commit or cancel');
    for (const key of MAINTENANCE_FIELDS) {
        if (typeof body[key] !== 'string') throw badRequest(`"${key}" must be a string`);
    }
    if (typeof body.desiredRunning !== 'boolean') throw badRequest('"desiredRunning" must be a boolean');
    if (body.lease !== undefined && typeof body.lease !== 'string') throw badRequest('"lease" must be a string');
    if (body.hostId !== runtime.hostId || body.instanceId !== runtime.instanceId) {
        throw new HttpError(409, 'Maintenance request for another Gateway instance', 'MAINTENANCE_INSTANCE_MISMATCH');
    }
    return body;
}

function updateMaintenance(body) {
    const request = maintenanceRequest(body);
    const window = currentMaintenance();
    const open = window && ['prepared', 'stopping'].includes(window.phase);
    if (request.action === 'prepare') {
        if (open && window.operationId !== request.operationId) {
            throw new HttpError(409, 'Another update holds the Gateway', 'MAINTENANCE_BUSY');
        }
        if (!open || window.phase === 'prepared') {
            const { operationId, hostId, instanceId, sourceBuild, targetBuild, packageSHA256, desiredRunning } = request;
            state.maintenance = { operationId, hostId, instanceId, sourceBuild, targetBuild, packageSHA256, desiredRunning,
                lease: randomBytes(16).toString('hex'), expiresAt: Date.now() + MAINTENANCE_LEASE_MS, phase: 'prepared' };
            saveMaintenance();
        }
        return maintenanceStatus();
    }
    if (!window || window.operationId !== request.operationId || window.lease !== request.lease) {
        throw new HttpError(409, 'No maintenance window with this operation and lease', 'MAINTENANCE_MISMATCH');
    }
    if (request.action === 'commit') {
        if (window.phase !== 'prepared' && window.phase !== 'stopping') {
            throw new HttpError(409, `Maintenance window is ${window.phase}`, 'MAINTENANCE_CLOSED');
        }
        window.phase = 'stopping';
    } else if (open) {
        window.phase = 'cancelled';
    }
    saveMaintenance();
    return maintenanceStatus();
}

function relayReconnect(body) {
    if (typeof body?.operationId !== 'string' || body.operationId === '') throw badRequest('"operationId" must be a string');
    if (!['wake', 'network_changed'].includes(body.reason)) throw badRequest('"reason" must be wake or network_changed');
    state.relayReconnects.push({ operationId: body.operationId, reason: body.reason, receivedAt: new Date().toISOString() });
    log(`relay reconnect requested reason=${body.reason} operation=${body.operationId}`);
    return { status: 'accepted' };
}

function pairingStatus(pairing) {
    if (pairing.status === 'pending' && Date.now() >= pairing.expires) pairing.status = 'expired';
    const { pairingId, status, deviceId, deviceGrant } = pairing;
    return { pairingId, status, expiresAt: new Date(pairing.expires).toISOString(),
        ...(deviceId ? { deviceId } : {}), ...(deviceGrant ? { deviceGrant } : {}) };
}

function projectFor(name, folder) {
    return {
        id: `proj_${randomUUID()}`, name, path: folder, available: fs.existsSync(folder),
        sessionCount: 0, lastActivity: new Date().toISOString(), codexStatus: 'local',
        roots: [{ id: `root_${randomUUID()}`, label: path.basename(folder) || folder, preferred: true, available: true }],
    };
}

function lookup(map, id, what) {
    const item = map.get(id);
    if (!item) throw notFound(`${what} not found`);
    return item;
}

// Each route: method, path pattern (":name" matches one decoded segment), handler(params, body).
const routes = [
    ['GET', 'v1/local/diagnostics', () => diagnostics()],
    ['GET', 'v1/local/diagnostics/export', () => new Text(`Pylora Gateway ${SERVER_VERSION} (development stand-in)\n`
        + `${JSON.stringify(diagnostics(), null, 2)}\n`)],
    ['POST', 'v1/local/relay/reconnect', (_, body) => relayReconnect(body)],
    // Development only: the reconnect requests received so far.
    ['GET', 'v1/local/dev/relay/reconnects', () => ({ requests: state.relayReconnects })],
    ['GET', 'v1/local/update-maintenance', () => maintenanceStatus()],
    ['POST', 'v1/local/update-maintenance', (_, body) => updateMaintenance(body)],
    ['POST', 'v1/local/relay/identity/reset', () => ({})],
    ['POST', 'v1/local/app-server/restart', () => ({ status: 'restarting' })],

    ['GET', 'v1/local/devices', () => ({ devices: [...state.devices.values()] })],
    ['PUT', 'v1/local/devices/:id/grant', ({ id }, body) => {
        const device = lookup(state.devices, id, 'Device');
        device.deviceGrant = grantFrom(body, device.deviceGrant.revision + 1);
        return { deviceGrant: device.deviceGrant, recovery: { checked: 0, ready: 0, blocked: 0 } };
    }],
    ['POST', 'v1/local/devices/:id/recheck', ({ id }) => {
        lookup(state.devices, id, 'Device');
        return { recovery: { checked: 0, ready: 0, blocked: 0 } };
    }],
    ['DELETE', 'v1/local/devices/:id', ({ id }) => {
        lookup(state.devices, id, 'Device');
        state.devices.delete(id);
        return {};
    }],

    ['POST', 'v1/local/pairings', (_, body) => {
        const grant = grantFrom(body?.grant, 0);
        const endpoint = body?.transport === 'relay' ? requireString(body, 'relayBaseURL') : requireString(body, 'endpoint');
        const pairing = { pairingId: `pair_${randomUUID()}`, status: 'pending', expires: Date.now() + PAIRING_LIFETIME_MS, grant };
        state.pairings.set(pairing.pairingId, pairing);
        const payload = JSON.stringify({ v: 1, pairingId: pairing.pairingId, endpoint, hostId: runtime.hostId,
            secret: randomBytes(16).toString('hex') });
        return { payload, expiresAt: new Date(pairing.expires).toISOString() };
    }],
    ['GET', 'v1/local/pairings/:id', ({ id }) => pairingStatus(lookup(state.pairings, id, 'Pairing'))],
    ['DELETE', 'v1/local/pairings/:id', ({ id }) => {
        const pairing = lookup(state.pairings, id, 'Pairing');
        if (pairing.status === 'pending') pairing.status = 'invalidated';
        return pairingStatus(pairing);
    }],
    // Development only: plays the iPhone that scans a pending code.
    ['POST', 'v1/local/dev/pairings/:id/use', ({ id }, body) => {
        const pairing = lookup(state.pairings, id, 'Pairing');
        if (pairingStatus(pairing).status !== 'pending') throw new HttpError(409, 'Pairing is not pending', 'PAIRING_CLOSED');
        const device = { id: `dev_${randomUUID()}`, name: typeof body?.name === 'string' ? body.name : 'iPhone',
            createdAt: new Date().toISOString(), authKind: 'noise', connected: false, deviceGrant: pairing.grant };
        state.devices.set(device.id, device);
        Object.assign(pairing, { status: 'used', deviceId: device.id, deviceGrant: device.deviceGrant });
        return pairingStatus(pairing);
    }],

    ['GET', 'v1/local/projects', () => ({ projects: [...state.projects.values()], refreshing: false })],
    ['POST', 'v1/local/projects', (_, body) => {
        const folder = requireString(body, 'path');
        if (!path.isAbsolute(folder)) throw badRequest('"path" must be absolute');
        if ([...state.projects.values()].some((project) => project.path === folder)) {
            throw new HttpError(409, 'Project already exists', 'PROJECT_EXISTS');
        }
        const project = projectFor(requireString(body, 'name'), folder);
        state.projects.set(project.id, project);
        state.candidates.delete(folder);
        return { project };
    }],
    ['PATCH', 'v1/local/projects/:id', ({ id }, body) => {
        const project = lookup(state.projects, id, 'Project');
        project.name = requireString(body, 'name');
        return { project };
    }],
    ['DELETE', 'v1/local/projects/:id', ({ id }) => {
        lookup(state.projects, id, 'Project');
        state.projects.delete(id);
        return {};
    }],
    ['POST', 'v1/local/projects/:id/codex', ({ id }) => {
        lookup(state.projects, id, 'Project').codexStatus = 'linked';
        return {};
    }],
    ['POST', 'v1/local/projects/:id/roots/:root/reapprove', ({ id, root }) => {
        const project = lookup(state.projects, id, 'Project');
        if (!project.roots.some((candidate) => candidate.id === root)) throw notFound('Root not found');
        project.rootIssues = (project.rootIssues ?? []).filter((issue) => issue.rootId !== root);
        return {};
    }],
    ['GET', 'v1/local/project-candidates', () => ({ candidates: [...state.candidates.values()] })],
    ['POST', 'v1/local/project-candidates/ignore', (_, body) => {
        state.candidates.delete(requireString(body, 'path'));
        return {};
    }],
    ...settingsRoutes({ home, log, badRequest }),
];

function match(method, pathname) {
    const segments = pathname.replace(/^\/+/, '').split('/');
    let pathMatched = false;
    for (const [routeMethod, pattern, handler] of routes) {
        const parts = pattern.split('/');
        if (parts.length !== segments.length) continue;
        const params = {};
        const fits = parts.every((part, index) => {
            if (part.startsWith(':')) {
                params[part.slice(1)] = decodeURIComponent(segments[index]);
                return segments[index] !== '';
            }
            return part === segments[index];
        });
        if (!fits) continue;
        pathMatched = true;
        if (routeMethod === method) return { handler, params };
    }
    if (pathMatched) throw new HttpError(405, 'Method not allowed', 'METHOD_NOT_ALLOWED');
    throw notFound();
}

function authorized(request) {
    const header = request.headers.authorization ?? '';
    if (!header.startsWith('Bearer ')) return false;
    const given = Buffer.from(header.slice('Bearer '.length));
    return given.length === adminToken.length && timingSafeEqual(given, adminToken);
}

async function readBody(request) {
    const chunks = [];
    let size = 0;
    for await (const chunk of request) {
        size += chunk.length;
        if (size > MAX_BODY) throw new HttpError(413, 'Request body too large', 'BODY_TOO_LARGE');
        chunks.push(chunk);
    }
    if (size === 0) return undefined;
    try {
        return JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
        throw badRequest('Request body is not JSON');
    }
}

function reply(response, status, value) {
    const text = value instanceof Text;
    const body = text ? value.value : JSON.stringify(value);
    response.writeHead(status, { 'Content-Type': text ? 'text/plain; charset=utf-8' : 'application/json',
        'Content-Length': Buffer.byteLength(body) });
    response.end(body);
}

async function handle(request, response) {
    const { pathname } = new URL(request.url, 'http://127.0.0.1');
    try {
        if (pathname === '/v1/health') {
            if (request.method !== 'GET') throw new HttpError(405, 'Method not allowed', 'METHOD_NOT_ALLOWED');
            return reply(response, 200, health());
        }
        if (!pathname.startsWith('/v1/local/')) throw notFound();
        if (!authorized(request)) throw new HttpError(401, 'Unauthorized', 'UNAUTHORIZED');
        const { handler, params } = match(request.method, pathname);
        const body = await readBody(request);
        return reply(response, 200, await handler(params, body));
    } catch (error) {
        const status = error instanceof HttpError ? error.status : (error instanceof URIError ? 400 : 500);
        const code = error instanceof HttpError ? error.code : (status === 400 ? 'BAD_REQUEST' : 'INTERNAL');
        if (status === 500) log(`internal error on ${request.method} ${pathname}: ${error.stack ?? error}`);
        return reply(response, status, { error: { message: error.message, code } });
    }
}

const server = createServer((request, response) => { handle(request, response); });
server.on('error', (error) => {
    process.stderr.write(`gateway: cannot listen on 127.0.0.1:${port}: ${error.message}\n`);
    process.exit(1);
});
setTimeout(() => {
    server.listen(port, '127.0.0.1', () => {
        log(`gateway ${SERVER_VERSION} listening on 127.0.0.1:${port} instance=${runtime.instanceId} managed=${runtime.managed}`);
    });
}, nonNegativeNumber('PYLORA_DEV_LISTEN_DELAY_MS', 0));

const exitAfter = nonNegativeNumber('PYLORA_DEV_EXIT_AFTER_SECONDS', undefined);
if (exitAfter !== undefined) {
    setTimeout(() => {
        log(`gateway exiting after ${exitAfter} s as asked`);
        process.exit(1);
    }, exitAfter * 1000);
}

for (const signal of ['SIGTERM', 'SIGINT']) {
    process.on(signal, () => {
        log(`gateway stopping on ${signal}`);
        server.close();
        server.closeAllConnections();
        process.exit(0);
    });
}
