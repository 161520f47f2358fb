// The management side of the development Gateway stand-in: its diagnostics log files, its own
// diagnostics export, the App Server it runs, and switches that put its health, relay and
// project list into the states the management model and the overview page tell apart.
// Development switches (environment; each can also be changed at run time through
// POST v1/local/dev/management with the same names in camel case, read back with GET):
//   PYLORA_DEV_APP_SERVER        the App Server state health and diagnostics report ("ready";
//                                "unavailable", "starting", ...). A restart makes it "ready".
//   PYLORA_DEV_COMPATIBILITY     the compatibility health and diagnostics report ("compatible";
//                                "check_required", ...)
//   PYLORA_DEV_RECENT_ERRORS     recent diagnostic errors: a JSON list of {event, message}
//   PYLORA_DEV_REFRESHING_READS  how many projects reads answer "refreshing": true (0)
//   PYLORA_DEV_EXPORT_FAILS      "1": the diagnostics export answers 500
// At start it appends to Logs/gateway.diagnostics.log in PYLORA_HOME (rotating the file once to
// ".1" when it is missing) lines a real Gateway could write: paths under the home folder, a
// bearer header, its own admin token. Its export hands them out unredacted, as text.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function parseErrors(text) {
    if (!text) return [];
    try {
        const list = JSON.parse(text);
        return Array.isArray(list) ? list : [];
    } catch {
        return [];
    }
}

function nonNegativeInteger(text) {
    const value = Number(text ?? '');
    return Number.isInteger(value) && value >= 0 ? value : 0;
}

// `relay`: the relay record health reports (undefined without a relay); its state is switched in
// place. `state`: the stand-in's in-memory state (projects). `adminToken`: its token as text.
// `Text` and `HttpError`: the stand-in's plain-text reply and error types.
export function createManagement({ home, adminToken, relay, state, log, Text, HttpError }) {
    const switches = {
        appServer: process.env.PYLORA_DEV_APP_SERVER || 'ready',
        compatibility: process.env.PYLORA_DEV_COMPATIBILITY || 'compatible',
        refreshingReads: nonNegativeInteger(process.env.PYLORA_DEV_REFRESHING_READS),
        exportFails: process.env.PYLORA_DEV_EXPORT_FAILS === '1',
    };
    const counters = { appServerRestarts: 0, projectReads: 0, exports: 0 };
    const stamp = () => new Date().toISOString();
    for (const error of parseErrors(process.env.PYLORA_DEV_RECENT_ERRORS)) {
        state.recentErrors.push({ timestamp: stamp(), event: String(error.event ?? 'gateway.error'), message: String(error.message ?? '') });
    }

    const logs = path.join(home, 'Logs');
    const current = path.join(logs, 'gateway.diagnostics.log');
    const previous = `${current}.1`;
    function seedLogs() {
        fs.mkdirSync(logs, { recursive: true, mode: 0o700 });
        const homeDir = os.homedir();
        if (!fs.existsSync(previous)) {
            fs.writeFileSync(previous, `${stamp()} gateway.start home=${homeDir} config=${path.join(home, 'gateway.json')}\n`, { mode: 0o600 });
        }
        fs.appendFileSync(current, [
            `${stamp()} http.request GET /v1/local/devices Authorization: Bearer ${adminToken}`,
            `${stamp()} codex.spawn cwd=${path.join(homeDir, 'Projects', 'demo')} {"token":"${adminToken}","secret":"s\\"q"}`,
            `${stamp()} gateway.ready port listening`,
            '',
        ].join('\n'), { mode: 0o600 });
    }
    seedLogs();

    function readLog(file) {
        try {
            return fs.readFileSync(file, 'utf8');
        } catch {
            return '';
        }
    }

    function settable(body) {
        const changed = {};
        for (const key of ['appServer', 'compatibility']) {
            if (typeof body?.[key] === 'string') switches[key] = changed[key] = body[key];
        }
        if (Number.isInteger(body?.refreshingReads) && body.refreshingReads >= 0) {
            switches.refreshingReads = changed.refreshingReads = body.refreshingReads;
        }
        if (typeof body?.exportFails === 'boolean') switches.exportFails = changed.exportFails = body.exportFails;
        if (typeof body?.relayState === 'string' && relay) relay.state = changed.relayState = body.relayState;
        if (Array.isArray(body?.recentErrors)) {
            state.recentErrors.splice(0, state.recentErrors.length, ...body.recentErrors.map((error) => ({
                timestamp: stamp(), event: String(error.event ?? 'gateway.error'), message: String(error.message ?? ''),
            })));
        }
        return changed;
    }

    const routes = [
        ['GET', 'v1/local/diagnostics/export', () => {
            counters.exports += 1;
            if (switches.exportFails) throw new HttpError(500, '诊断导出失败（开发开关）。', 'EXPORT_FAILED');
            return new Text(`Pylora Gateway diagnostics (development stand-in)\nadminToken: ${adminToken}\n`
                + `--- gateway.diagnostics.log.1 ---\n${readLog(previous)}--- gateway.diagnostics.log ---\n${readLog(current)}`);
        }],
        ['POST', 'v1/local/app-server/restart', () => {
            counters.appServerRestarts += 1;
            switches.appServer = 'ready';
            log(`app server restart #${counters.appServerRestarts}`);
            return { status: 'restarting' };
        }],
        ['GET', 'v1/local/projects', () => {
            counters.projectReads += 1;
            const refreshing = switches.refreshingReads > 0;
            if (refreshing) switches.refreshingReads -= 1;
            return { projects: [...state.projects.values()], refreshing };
        }],
        // Development only: read and flip the switches above.
        ['GET', 'v1/local/dev/management', () => ({ ...switches, ...counters, relayState: relay?.state ?? null })],
        ['POST', 'v1/local/dev/management', (_, body) => ({ changed: settable(body) })],
    ];

    return {
        routes,
        appServer: () => switches.appServer,
        compatibility: () => switches.compatibility,
    };
}
