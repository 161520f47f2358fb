// The stand-in's update-maintenance window: what an app update asks of the Gateway before it
// replaces the bundle. A window is prepared (its lease runs until expiresAt), then stopping once
// committed, or cancelled; a prepared window whose lease ran out is expired. Every change is
// mirrored to update-maintenance.json, which the app reads to tell whether an update holds the
// Gateway. Once committed, the Gateway takes no new work.
// Environment:
//   PYLORA_DEV_MAINTENANCE_LEASE_MS  how long a prepared window lasts (10 minutes)
//   PYLORA_DEV_MAINTENANCE_BLOCKERS  comma-separated reasons the Gateway is busy ("native_api",
//                                    "turns", ...): a prepare is refused with UPDATE_BUSY while
//                                    any is set; "v1/local/dev/update-maintenance/blockers"
//                                    changes them while running
import { randomBytes, randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const ACTIONS = ['prepare', 'commit', 'cancel'];
const FIELDS = ['operationId', 'hostId', 'instanceId', 'sourceBuild', 'targetBuild', 'packageSHA256'];
const FILE_NAME = 'update-maintenance.json';

function parseBlockers(text) {
    return (text ?? '').split(',').map((item) => item.trim()).filter((item) => item !== '');
}

// `context`: home (the support folder), runtime (the identity health reports), HttpError,
// badRequest, log, leaseMs.
export function createMaintenance({ home, runtime, HttpError, badRequest, log, leaseMs }) {
    let window; // the current window, once one was prepared
    let blockers = parseBlockers(process.env.PYLORA_DEV_MAINTENANCE_BLOCKERS);

    // A private temporary file in the same folder, flushed, renamed over the record and the
    // folder flushed: readers see the old window or the new one, never a torn or wider file.
    function save() {
        const temporary = path.join(home, `.update-maintenance-${randomUUID()}`);
        try {
            const fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL, 0o600);
            try {
                fs.writeSync(fd, JSON.stringify(window));
                fs.fsyncSync(fd);
            } finally {
                fs.closeSync(fd);
            }
            fs.renameSync(temporary, path.join(home, FILE_NAME));
        } catch (error) {
            fs.rmSync(temporary, { force: true });
            throw error;
        }
        const folder = fs.openSync(home, fs.constants.O_RDONLY | fs.constants.O_DIRECTORY);
        try {
            fs.fsyncSync(folder);
        } finally {
            fs.closeSync(folder);
        }
    }

    function current() {
        if (window?.phase === 'prepared' && Date.now() >= window.expiresAt) {
            window.phase = 'expired';
            save();
        }
        return window;
    }

    function status() {
        const held = current();
        return { processId: process.pid, instanceId: runtime.instanceId, hostId: runtime.hostId,
            phase: held?.phase ?? 'idle', ...(held ? { transaction: held } : {}) };
    }

    function validated(body) {
        if (!ACTIONS.includes(body?.action)) throw badRequest('"action" must be prepare, commit or cancel');
        for (const key of FIELDS) {
            if (typeof body[key] !== 'string') throw badRequest(`"${key}" must be a string`);
        }
        if (typeof body.desiredRunning !== 'boolean') throw badRequest('"desiredRunning" must be a boolean');
        if (body.lease !== undefined && typeof body.lease !== 'string') throw badRequest('"lease" must be a string');
        if (body.hostId !== runtime.hostId || body.instanceId !== runtime.instanceId) {
            throw new HttpError(409, '维护请求不属于当前 Gateway 实例。', 'MAINTENANCE_INSTANCE_MISMATCH');
        }
        return body;
    }

    function change(body) {
        const request = validated(body);
        const held = current();
        const open = held && ['prepared', 'stopping'].includes(held.phase);
        if (request.action === 'prepare') {
            if (open && held.operationId !== request.operationId) {
                throw new HttpError(409, '另一个更新正在占用 Gateway。', 'MAINTENANCE_BUSY');
            }
            if (blockers.length > 0 && held?.phase !== 'stopping') {
                const busy = new HttpError(409, 'Gateway 仍有进行中的任务。', 'UPDATE_BUSY');
                busy.blockers = [...blockers];
                throw busy;
            }
            if (!open || held.phase === 'prepared') {
                const { operationId, hostId, instanceId, sourceBuild, targetBuild, packageSHA256, desiredRunning } = request;
                window = { operationId, hostId, instanceId, sourceBuild, targetBuild, packageSHA256, desiredRunning,
                    lease: randomBytes(16).toString('hex'), expiresAt: Date.now() + leaseMs, phase: 'prepared' };
                save();
            }
            return status();
        }
        if (!held || held.operationId !== request.operationId || held.lease !== request.lease) {
            throw new HttpError(409, '没有与该操作和租约匹配的维护窗口。', 'MAINTENANCE_MISMATCH');
        }
        if (request.action === 'commit') {
            if (held.phase !== 'prepared' && held.phase !== 'stopping') {
                throw new HttpError(409, `维护窗口已处于 ${held.phase} 阶段。`, 'MAINTENANCE_CLOSED');
            }
            held.phase = 'stopping';
            log(`update maintenance committed operation=${held.operationId}`);
        } else if (open) {
            held.phase = 'cancelled';
        }
        save();
        return status();
    }

    function setBlockers(body) {
        if (!Array.isArray(body?.blockers) || body.blockers.some((item) => typeof item !== 'string')) {
            throw badRequest('"blockers" must be a list of strings');
        }
        blockers = [...body.blockers];
        return { blockers };
    }

    // After a commit the Gateway is on its way out: it answers questions, but takes no new work.
    function refuseWork(method, pathname) {
        if (method === 'GET' || window?.phase !== 'stopping') return;
        if (pathname === '/v1/local/update-maintenance' || pathname.startsWith('/v1/local/dev/')) return;
        throw new HttpError(503, 'Gateway 正在为更新停止。', 'UPDATE_MAINTENANCE');
    }

    const routes = [
        ['GET', 'v1/local/update-maintenance', () => status()],
        ['POST', 'v1/local/update-maintenance', (_, body) => change(body)],
        // Development only: what keeps the Gateway busy.
        ['PUT', 'v1/local/dev/update-maintenance/blockers', (_, body) => setBlockers(body)],
    ];
    return { routes, refuseWork };
}
