// The stand-in's Codex App Server administration ("v1/local/codex/..."): in-memory state that
// answers what the Codex page reads and writes. Nothing here leaves the machine: feedback is
// kept in memory and can be read back through a development route.
// Development switches:
//   PYLORA_DEV_SERVER_VERSION   the serverVersion health reports (an older Gateway for the gate)
//   PYLORA_DEV_CODEX_MISSING    "1": every Codex path answers 404, as a Gateway without them
//   PYLORA_DEV_CODEX_FAIL       comma-separated operations that answer 500 ("config", "events",
//                               "history", "detect", "import", "feedback", "capabilities", ...)
//   PYLORA_DEV_CODEX_DELAY_MS   wait this long before every Codex reply
// The external agents' files are found under $HOME/.external-agent/ (AGENTS.md, skills/*/,
// mcp.json), so tests can place fixtures in their own HOME.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function serverVersion(fallback) {
    return process.env.PYLORA_DEV_SERVER_VERSION || fallback;
}

const failing = new Set((process.env.PYLORA_DEV_CODEX_FAIL ?? '').split(',').map((name) => name.trim()).filter(Boolean));
const missing = ['1', 'true'].includes(process.env.PYLORA_DEV_CODEX_MISSING ?? '');
const delay = Math.max(0, Number(process.env.PYLORA_DEV_CODEX_DELAY_MS ?? 0) || 0);

const state = {
    config: {
        model: 'gpt-5-codex',
        approval_policy: 'on-request',
        sandbox_mode: 'workspace-write',
        model_providers: { openai: { name: 'OpenAI', api_key: 'sk-live-0123456789abcdef' } },
    },
    features: { unified_exec: false, web_search: true },
    events: [],
    imports: [],
    feedback: [],
};

// Secrets never leave the stand-in: any key that names one is shown redacted.
function redacted(value) {
    if (Array.isArray(value)) return value.map(redacted);
    if (value && typeof value === 'object') {
        return Object.fromEntries(Object.entries(value).map(([key, inner]) =>
            [key, /key|token|secret|password/i.test(key) ? '[REDACTED]' : redacted(inner)]));
    }
    return value;
}

function event(kind, detail) {
    state.events.push({ at: new Date().toISOString(), kind, ...detail });
    if (state.events.length > 50) state.events.shift();
}

function setPath(target, keyPath, value) {
    const keys = keyPath.split('.');
    let node = target;
    for (const key of keys.slice(0, -1)) {
        if (!node[key] || typeof node[key] !== 'object' || Array.isArray(node[key])) node[key] = {};
        node = node[key];
    }
    node[keys.at(-1)] = value;
}

function detectItems() {
    const root = path.join(process.env.HOME || os.homedir(), '.external-agent');
    const items = [];
    const agents = path.join(root, 'AGENTS.md');
    if (fs.existsSync(agents)) items.push({ itemType: 'AGENTS_MD', description: 'Instructions', sourcePath: agents });
    const skills = path.join(root, 'skills');
    if (fs.existsSync(skills)) {
        for (const entry of fs.readdirSync(skills, { withFileTypes: true })) {
            if (entry.isDirectory()) {
                items.push({ itemType: 'SKILL', description: entry.name, sourcePath: path.join(skills, entry.name) });
            }
        }
    }
    const mcp = path.join(root, 'mcp.json');
    if (fs.existsSync(mcp)) items.push({ itemType: 'MCP_SERVER_CONFIG', description: 'MCP servers', sourcePath: mcp });
    return items;
}

// The routes, given the Gateway's error type and its approved projects.
export function codexRoutes({ HttpError, projects }) {
    const badRequest = (message) => new HttpError(400, message, 'BAD_REQUEST');
    const wrap = (name, handler) => async (params, body, query) => {
        if (delay) await new Promise((resolve) => setTimeout(resolve, delay));
        if (missing) throw new HttpError(404, '未找到请求的内容。', 'NOT_FOUND');
        if (failing.has(name)) throw new HttpError(500, `Codex ${name} 操作失败（开发开关）。`, 'CODEX_FAILED');
        return handler(params, body, query);
    };
    const routes = [
        ['GET', 'capabilities', 'capabilities', () => ({
            appServer: { version: '0.1.0-dev', transport: 'stdio' },
            approvalPolicies: ['untrusted', 'on-request', 'never'],
            sandboxModes: ['read-only', 'workspace-write'],
            features: state.features,
        })],
        ['GET', 'catalog', 'catalog', (_, __, query) => {
            const id = query.get('projectId');
            const project = id ? projects().get(id) : undefined;
            if (!project) throw new HttpError(404, '未找到该项目。', 'PROJECT_NOT_FOUND');
            return { project: { id: project.id, name: project.name }, models: ['gpt-5-codex'], skills: [], apps: [], mcpServers: [] };
        }],
        ['GET', 'config', 'config', () => ({ config: redacted(state.config), origins: { model: 'user' } })],
        ['PUT', 'config/value', 'config', (_, body) => {
            if (typeof body?.keyPath !== 'string' || body.keyPath.trim() === '' || !('value' in body)) {
                throw badRequest('"keyPath" and "value" are required');
            }
            setPath(state.config, body.keyPath, body.value);
            event('config', { keyPath: body.keyPath });
            return { status: 'ok' };
        }],
        ['GET', 'requirements', 'requirements', () => ({ requirements: { allowed_sandbox_modes: ['read-only', 'workspace-write'] }, mdm: null })],
        ['PUT', 'experimental-feature', 'feature', (_, body) => {
            if (typeof body?.name !== 'string' || typeof body.enabled !== 'boolean') throw badRequest('"name" and "enabled" are required');
            state.features[body.name] = body.enabled;
            event('feature', { name: body.name, enabled: body.enabled });
            return {};
        }],
        ['POST', 'mcp/reload', 'mcp', () => {
            event('mcp', { status: 'reloaded' });
            return { status: 'reloading' };
        }],
        ['GET', 'events', 'events', () => ({ events: state.events })],
        ['POST', 'external-agent/detect', 'detect', () => ({ items: detectItems() })],
        ['POST', 'external-agent/import', 'import', (_, body) => {
            if (!Array.isArray(body?.migrationItems) || body.migrationItems.length === 0) throw badRequest('"migrationItems" is required');
            const record = { at: new Date().toISOString(), source: body.source, items: body.migrationItems.length };
            state.imports.push(record);
            event('import', { items: record.items });
            return { imported: record.items };
        }],
        ['GET', 'external-agent/history', 'history', () => ({ imports: state.imports })],
        ['POST', 'feedback', 'feedback', (_, body) => {
            if (typeof body?.classification !== 'string' || typeof body.reason !== 'string' || typeof body.includeLogs !== 'boolean') {
                throw badRequest('"classification", "reason" and "includeLogs" are required');
            }
            state.feedback.push({ classification: body.classification, reason: body.reason, includeLogs: body.includeLogs });
            return {};
        }],
    ];
    return [
        ...routes.map(([method, tail, name, handler]) => [method, `v1/local/codex/${tail}`, wrap(name, handler)]),
        // Development only: the feedback received, which is never sent anywhere.
        ['GET', 'v1/local/dev/codex/feedback', () => ({ feedback: state.feedback })],
    ];
}
