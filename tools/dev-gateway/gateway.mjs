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
// The update-maintenance window and its switches: maintenance.mjs.
// Pairing and device switches and routes: pairing.mjs.
import { createServer } from 'node:http';
import { randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { createMaintenance } from './maintenance.mjs';
import { createManagement } from './management.mjs';
import { codexRoutes, serverVersion } from './codex.mjs';
import { pairingRoutes } from './pairing.mjs';
import { sessionRoutes } from './sessions.mjs';
import { deviceNameField, settingsRoutes } from './settings.mjs';

const SERVER_VERSION = serverVersion('0.5.2');
const PROTOCOL_VERSION = 1;
const DEFAULT_PORT = 8787;
const MAX_BODY = 1024 * 1024;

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
    ? { configured: true, state: process.env.PYLORA_DEV_RELAY_STATE || 'online', baseUrl: configuration.relay.baseUrl }
    : undefined;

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

const management = createManagement({ home, adminToken: adminToken.toString(), relay, state, log, Text, HttpError });

const notFound = (what = '未找到请求的内容。') => new HttpError(404, what, 'NOT_FOUND');
const badRequest = (message) => new HttpError(400, message, 'BAD_REQUEST');

function health() {
    return {
        status: 'ok',
        protocolVersion: PROTOCOL_VERSION,
        serverVersion: SERVER_VERSION,
        appServer: management.appServer(),
        codexVersion: configuration.codexVersion ?? 'codex-cli 0.0.0-dev',
        compatibility: management.compatibility(),
        runtime,
        ...deviceNameField(home),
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

const maintenance = createMaintenance({ home, runtime, HttpError, badRequest, log,
    leaseMs: nonNegativeNumber('PYLORA_DEV_MAINTENANCE_LEASE_MS', 10 * 60 * 1000) });

function relayReconnect(body) {
    if (typeof body?.operationId !== 'string' || body.operationId === '') throw badRequest('"operationId" must be a string');
    if (!['wake', 'network_changed'].includes(body.reason)) throw badRequest('"reason" must be wake or network_changed');
    state.relayReconnects.push({ operationId: body.operationId, reason: body.reason, receivedAt: new Date().toISOString() });
    log(`relay reconnect requested reason=${body.reason} operation=${body.operationId}`);
    return { status: 'accepted' };
}

function projectFor(name, folder) {
    return {
        id: `proj_${randomUUID()}`, name, path: folder, available: fs.existsSync(folder),
        sessionCount: 0, lastActivity: new Date().toISOString(), codexStatus: 'local',
        roots: [{ id: `root_${randomUUID()}`, label: path.basename(folder) || folder, preferred: true, available: true }],
    };
}

// Error texts are the Gateway's own and reach the user as they stand, so they are Chinese.
const NOUNS = { Device: '设备', Pairing: '配对码', Project: '项目' };

function lookup(map, id, what) {
    const item = map.get(id);
    if (!item) throw notFound(`未找到该${NOUNS[what] ?? what}。`);
    return item;
}

// Each route: method, path pattern (":name" matches one decoded segment), handler(params, body,
// response); the first route that matches wins. A handler that answers on `response` itself
// returns nothing.
const routes = [
    // First, so that their routes stand in for the plain ones below.
    ...management.routes,
    ...sessionRoutes({ state, HttpError, notFound, badRequest, home }),
    ['GET', 'v1/local/diagnostics', () => diagnostics()],
    ['GET', 'v1/local/diagnostics/export', () => new Text(`Pylora Gateway ${SERVER_VERSION} (development stand-in)\n`
        + `${JSON.stringify(diagnostics(), null, 2)}\n`)],
    ['POST', 'v1/local/relay/reconnect', (_, body) => relayReconnect(body)],
    // Development only: the reconnect requests received so far.
    ['GET', 'v1/local/dev/relay/reconnects', () => ({ requests: state.relayReconnects })],
    ...maintenance.routes,
    ['POST', 'v1/local/relay/identity/reset', () => ({})],
    ['POST', 'v1/local/app-server/restart', () => ({ status: 'restarting' })],

    ...pairingRoutes({ state, relay, runtime, grantFrom, requireString, lookup, HttpError, badRequest }),

    ['GET', 'v1/local/projects', () => ({ projects: [...state.projects.values()], refreshing: false })],
    ['POST', 'v1/local/projects', (_, body) => {
        const folder = requireString(body, 'path');
        if (!path.isAbsolute(folder)) throw badRequest('"path" must be absolute');
        if ([...state.projects.values()].some((project) => project.path === folder)) {
            throw new HttpError(409, '该项目已存在。', 'PROJECT_EXISTS');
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
        if (!project.roots.some((candidate) => candidate.id === root)) throw notFound('未找到该目录。');
        project.rootIssues = (project.rootIssues ?? []).filter((issue) => issue.rootId !== root);
        return {};
    }],
    ...codexRoutes({ HttpError, projects: () => state.projects }),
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
    if (pathMatched) throw new HttpError(405, '不支持此请求方法。', 'METHOD_NOT_ALLOWED');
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
        if (size > MAX_BODY) throw new HttpError(413, '请求内容过大。', 'BODY_TOO_LARGE');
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
    const { pathname, searchParams } = new URL(request.url, 'http://127.0.0.1');
    try {
        if (pathname === '/v1/health') {
            if (request.method !== 'GET') throw new HttpError(405, '不支持此请求方法。', 'METHOD_NOT_ALLOWED');
            return reply(response, 200, health());
        }
        if (!pathname.startsWith('/v1/local/')) throw notFound();
        if (!authorized(request)) throw new HttpError(401, '本机管理凭据无效。', 'UNAUTHORIZED');
        const { handler, params } = match(request.method, pathname);
        maintenance.refuseWork(request.method, pathname);
        const body = await readBody(request);
        const result = await handler(params, body, searchParams, response);
        if (response.headersSent || response.destroyed) return undefined;
        return reply(response, 200, result);
    } catch (error) {
        const status = error instanceof HttpError ? error.status : (error instanceof URIError ? 400 : 500);
        const code = error instanceof HttpError ? error.code : (status === 400 ? 'BAD_REQUEST' : 'INTERNAL');
        if (status === 500) log(`internal error on ${request.method} ${pathname}: ${error.stack ?? error}`);
        const blockers = error instanceof HttpError && error.blockers ? { blockers: error.blockers } : {};
        return reply(response, status, { error: { message: error.message, code, ...blockers } });
    }
}

const server = createServer((request, response) => { handle(request, response); });
server.on('error', (error) => {
    process.stderr.write(`gateway: cannot listen on 127.0.0.1:${port}: ${error.message}\n`);
    process.exit(1);
});
setTimeout(() => {
    server.listen(port, '127.0.0.1', () => {
        // startup_ms: from the start of this process to listening, for the enable-to-ready benchmark.
        log(`gateway ${SERVER_VERSION} listening on 127.0.0.1:${port} instance=${runtime.instanceId} managed=${runtime.managed}`
            + ` startup_ms=${performance.now().toFixed(1)}`);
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
