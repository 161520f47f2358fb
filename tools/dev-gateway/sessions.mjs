// Codex sessions of the development Gateway stand-in: the session command (POST
// "v1/local/sessions") with paging, archived lists and idempotency by key, and the project
// removal that depends on sessions (a project's "sessionCount" follows its sessions).
// Registered ahead of gateway.mjs's own routes.
// Development switches (environment; the same names, camel-cased, can be changed at run time
// through POST "v1/local/dev/sessions/switches" with {"expireCursors": 1, ...}):
//   PYLORA_DEV_SESSIONS_UNSUPPORTED     "1": answer the session command with a bare 404, as a
//                                       Gateway from before session management does
//   PYLORA_DEV_SESSION_PAGE_SIZE        entries per page of both lists (20)
//   PYLORA_DEV_EXPIRE_CURSORS           the next N list requests that carry a cursor are
//                                       refused with EVENT_CURSOR_EXPIRED
//   PYLORA_DEV_DROP_AFTER_APPLY         the next N change requests take effect (a repeated key
//                                       replays the first outcome), then the connection is
//                                       dropped without a reply
//   PYLORA_DEV_SEED                     "1": start with demo projects (one with root issues),
//                                       running, unavailable, waiting, pinned and retained
//                                       sessions, archived sessions and suggested folders
// Development route: POST "v1/local/dev/projects/<id>/identity-changed" makes the project's
// first folder report a changed identity, as after a disk was swapped.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const count = (name, fallback = 0) => {
    const value = Number(process.env[name] ?? '');
    return process.env[name] && Number.isInteger(value) && value >= 0 ? value : fallback;
};

export function sessionRoutes({ state, HttpError, notFound, badRequest, home }) {
    const switches = {
        unsupported: ['1', 'true'].includes(process.env.PYLORA_DEV_SESSIONS_UNSUPPORTED ?? ''),
        pageSize: Math.max(1, count('PYLORA_DEV_SESSION_PAGE_SIZE', 20)),
        expireCursors: count('PYLORA_DEV_EXPIRE_CURSORS'),
        dropAfterApply: count('PYLORA_DEV_DROP_AFTER_APPLY'),
    };
    const sessions = new Map();   // id -> ManagedSession (+ retained flag)
    const archived = new Map();   // candidateId -> ArchivedSession
    const cursors = new Map();    // cursor -> { scope, offset }
    const outcomes = new Map();   // idempotencyKey -> { request, result }

    const rejected = (status, message, code) => new HttpError(status, message, code);
    const sessionCount = (projectId) => [...sessions.values()].filter((s) => s.projectId === projectId).length;
    // The projects' "sessionCount" is the number of sessions loaded in each.
    function countSessions() {
        for (const project of state.projects.values()) project.sessionCount = sessionCount(project.id);
    }
    const now = () => new Date().toISOString();
    const wire = ({ retained, ...session }) => session;

    function newSession(projectId, fields = {}) {
        return { id: `sess_${randomUUID()}`, projectId, title: undefined, updatedAt: now(), status: 'idle',
            pendingApprovalCount: 0, origin: 'pylora', isPinned: false, ...fields };
    }

    function requireParam(params, key) {
        const value = params?.[key];
        if (typeof value !== 'string' || value === '') throw rejected(400, `"${key}" is required`, 'INVALID_PARAMS');
        return value;
    }

    function requireProject(id) {
        const project = state.projects.get(id);
        if (!project) throw rejected(404, '项目不存在或已移出允许列表。', 'PROJECT_NOT_FOUND');
        return project;
    }

    function requireSession(id) {
        const session = sessions.get(id);
        if (!session) throw rejected(404, '会话不存在。', 'SESSION_NOT_FOUND');
        return session;
    }

    // A cursor is an offset, so any change to the sessions may shift the rows after it, in more
    // than one list (an archive leaves the current lists and joins the archived one): every
    // cursor is refused from then on, and the reader starts again from the first page.
    const expireCursors = () => cursors.clear();

    // One page of `items` for `scope`, from the cursor's place.
    function page(items, scope, cursor) {
        let offset = 0;
        if (cursor !== undefined) {
            const known = cursors.get(cursor);
            if (switches.expireCursors > 0 || !known || known.scope !== scope) {
                if (switches.expireCursors > 0) switches.expireCursors -= 1;
                throw rejected(410, '会话列表已变化，请从第一页重新读取。', 'EVENT_CURSOR_EXPIRED');
            }
            cursors.delete(cursor);
            offset = known.offset;
        }
        const end = offset + switches.pageSize;
        const result = { sessions: items.slice(offset, end) };
        if (end < items.length) {
            const next = `cur_${randomUUID()}`;
            cursors.set(next, { scope, offset: end });
            result.nextCursor = next;
        }
        return result;
    }

    const newestFirst = (a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0);

    function list(params) {
        const projectId = params?.projectId;
        if (projectId !== undefined) requireProject(projectId);
        const inScope = [...sessions.values()].filter((s) => projectId === undefined || s.projectId === projectId);
        const result = page(inScope.filter((s) => !s.retained).sort(newestFirst).map(wire), `list:${projectId ?? ''}`,
            params?.cursor);
        const retained = inScope.filter((s) => s.retained).map(wire);
        if (params?.cursor === undefined && retained.length > 0) result.retainedSessions = retained;
        return result;
    }

    function archivedList(params) {
        const projectId = requireParam(params, 'projectId');
        requireProject(projectId);
        const entries = [...archived.values()].filter((a) => a.projectId === projectId).sort(newestFirst);
        return page(entries, `archived:${projectId}`, params?.cursor);
    }

    const changes = {
        'session.create': (params) => {
            const project = requireProject(requireParam(params, 'projectId'));
            if (!project.available) throw rejected(409, '项目目录暂不可用。', 'PROJECT_UNAVAILABLE');
            const session = newSession(project.id);
            sessions.set(session.id, session);
            return { session: wire(session) };
        },
        'session.rename': (params) => {
            const session = requireSession(requireParam(params, 'sessionId'));
            const name = requireParam(params, 'name');
            if (session.status === 'unavailable') throw rejected(409, '会话暂不可用。', 'SESSION_UNAVAILABLE');
            Object.assign(session, { title: name, updatedAt: now() });
            return { session: wire(session) };
        },
        'session.archive': (params) => {
            const session = requireSession(requireParam(params, 'sessionId'));
            if (session.status === 'running' || session.activeTurnId) {
                throw rejected(409, '会话正在运行，结束后再归档。', 'SESSION_RUNNING');
            }
            sessions.delete(session.id);
            const candidateId = `thread_${session.id}`;
            archived.set(candidateId, { candidateId, projectId: session.projectId, title: session.title,
                preview: session.lastActivity, updatedAt: now(), status: 'archived' });
            return { sessionId: session.id, status: 'archived' };
        },
        'session.unarchive': (params) => {
            const projectId = requireParam(params, 'projectId');
            const threadId = requireParam(params, 'threadId');
            requireProject(projectId);
            const entry = archived.get(threadId);
            if (!entry || entry.projectId !== projectId) throw rejected(404, '归档会话不存在。', 'ARCHIVED_NOT_FOUND');
            archived.delete(threadId);
            const session = newSession(projectId, { title: entry.title, lastActivity: entry.preview });
            sessions.set(session.id, session);
            return { session: wire(session) };
        },
    };

    // A change with a key already seen replays its first outcome; the same key on another
    // request is refused.
    function change(method, params, response) {
        const key = requireParam(params, 'idempotencyKey');
        const { idempotencyKey, ...rest } = params;
        const request = JSON.stringify([method, Object.entries(rest).sort()]);
        let known = outcomes.get(key);
        if (known && known.request !== request) throw rejected(409, '该幂等键已用于其他操作。', 'IDEMPOTENCY_KEY_REUSED');
        if (!known) {
            known = { request, result: changes[method](params) };
            outcomes.set(key, known);
            countSessions();
            expireCursors();
        }
        // Replays count too: an HTTP client may resend on its own after a dropped connection.
        if (switches.dropAfterApply > 0) {
            switches.dropAfterApply -= 1;
            response.destroy();
        }
        return known.result;
    }

    function command(body, response) {
        if (switches.unsupported) {
            response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
            response.end('Not Found');
            return undefined;
        }
        if (body?.version !== 1 || typeof body?.id !== 'string' || typeof body?.method !== 'string') {
            throw rejected(400, '无效的会话请求。', 'INVALID_REQUEST');
        }
        const params = body.params ?? {};
        if (typeof params !== 'object' || Object.values(params).some((value) => typeof value !== 'string')) {
            throw rejected(400, '会话参数必须是文本。', 'INVALID_PARAMS');
        }
        if (body.method === 'session.list') return { result: list(params) };
        if (body.method === 'session.archived.list') return { result: archivedList(params) };
        if (changes[body.method]) return { result: change(body.method, params, response) };
        throw rejected(404, `未知的会话方法：${body.method}`, 'UNKNOWN_METHOD');
    }

    function seed() {
        const folder = (name) => {
            const dir = path.join(home, 'dev-projects', name);
            fs.mkdirSync(dir, { recursive: true });
            return dir;
        };
        const project = (name, fields = {}) => {
            const dir = folder(name);
            const entry = { id: `proj_${randomUUID()}`, name, path: dir, available: true, sessionCount: 0,
                lastActivity: now(), codexStatus: 'local',
                roots: [{ id: `root_${randomUUID()}`, label: name, preferred: true, available: true }], ...fields };
            state.projects.set(entry.id, entry);
            return entry;
        };
        const demo = project('演示项目', { codexStatus: 'linked', codexSyncMessage: '已与 Codex 项目同步。' });
        const moved = project('移动硬盘项目');
        moved.rootIssues = [
            { rootId: moved.roots[0].id, label: moved.name, path: moved.path, reason: 'identity_changed' },
            { rootId: `root_${randomUUID()}`, label: '素材', path: '/Volumes/素材', reason: 'missing_or_offline' },
        ];
        const add = (fields) => {
            const session = newSession(demo.id, fields);
            sessions.set(session.id, session);
        };
        add({ title: '修复登录流程', status: 'running', activeTurnId: 'turn_1', lastActivity: '正在运行测试' });
        add({ title: '整理发布说明', pendingApprovalCount: 2, status: 'running', lastActivity: '等待批准两条命令' });
        add({ title: '旧分支清理', status: 'unavailable', updatedAt: '2026-01-05T08:00:00+08:00' });
        add({ title: '置顶：架构笔记', isPinned: true, updatedAt: '2025-12-01T09:30:00.5Z' });
        add({ title: '保留的会话', retained: true, updatedAt: 'yesterday' });
        for (const title of ['旧的实验', '草稿']) {
            const candidateId = `thread_${randomUUID()}`;
            archived.set(candidateId, { candidateId, projectId: demo.id, title, preview: `${title}的最后一条消息`,
                updatedAt: '2025-11-20T10:00:00Z', status: 'archived' });
        }
        for (const [name, available] of [['website', true], ['离线仓库', false]]) {
            const dir = available ? folder(name) : path.join(home, 'missing', name);
            state.candidates.set(dir, { path: dir, name, sessionCount: 0, lastActivity: '2026-01-03T12:00:00Z', available });
        }
    }
    if (['1', 'true'].includes(process.env.PYLORA_DEV_SEED ?? '')) {
        seed();
        countSessions();
    }


    return [
        ['POST', 'v1/local/sessions', (_, body, __, response) => command(body, response)],
        ['DELETE', 'v1/local/projects/:id', ({ id }) => {
            if (!state.projects.has(id)) throw notFound('未找到该项目。');
            if (sessionCount(id) > 0) {
                throw rejected(409, '项目中仍有已载入的会话，暂时无法移出。', 'PROJECT_HAS_SESSIONS');
            }
            state.projects.delete(id);
            for (const [candidateId, entry] of archived) if (entry.projectId === id) archived.delete(candidateId);
            return {};
        }],
        // Development only: change the switches while running.
        ['POST', 'v1/local/dev/sessions/switches', (_, body) => {
            for (const key of ['expireCursors', 'dropAfterApply', 'pageSize']) {
                if (body?.[key] === undefined) continue;
                if (!Number.isInteger(body[key]) || body[key] < 0) throw badRequest(`"${key}" must be a count`);
                switches[key] = key === 'pageSize' ? Math.max(1, body[key]) : body[key];
            }
            if (typeof body?.unsupported === 'boolean') switches.unsupported = body.unsupported;
            return { ...switches };
        }],
        ['POST', 'v1/local/dev/projects/:id/identity-changed', ({ id }) => {
            const project = requireProject(id);
            const root = project.roots[0];
            project.rootIssues = [...(project.rootIssues ?? []).filter((issue) => issue.rootId !== root.id),
                { rootId: root.id, label: root.label, path: project.path, reason: 'identity_changed' }];
            return { project };
        }],
        // Development only: mark a session running or unavailable, as Codex would.
        ['POST', 'v1/local/dev/sessions/:id/state', ({ id }, body) => {
            const session = requireSession(id);
            for (const key of ['status', 'activeTurnId', 'pendingApprovalCount', 'isPinned', 'lastActivity', 'updatedAt']) {
                if (body?.[key] !== undefined) session[key] = body[key];
            }
            // A new "updatedAt" reorders the lists.
            expireCursors();
            return { session: wire(session) };
        }],
    ];
}
