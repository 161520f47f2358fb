// The stand-in's pairing codes and paired devices, with the development routes that play the
// iPhone and the Gateway's own changes (a device connecting, a code running out).
// Switches:
//   PYLORA_DEV_PAIRING_LIFETIME_SECONDS  how long a new pairing code stays valid (300 by default)
// Development routes (admin token required, like every local route):
//   POST  v1/local/dev/pairings/:id/use         a device pairs with the pending code: {name?, authKind?}
//   POST  v1/local/dev/pairings/:id/expire      the code runs out now
//   POST  v1/local/dev/pairings/:id/invalidate  the Gateway withdraws the code
//   GET   v1/local/dev/pairings/latest          the newest code with its request (endpoint or relay route)
//   PATCH v1/local/dev/devices/:id              sets lastSeenAt, connected, active, revokedAt (null removes)
//   PUT   v1/local/dev/devices/:id/recovery     the counts {checked, ready, blocked} later grant saves and
//                                               re-checks of the device report
//   PUT   v1/local/dev/relay                    {state}: the relay state health reports (needs a relay)
import { randomBytes, randomUUID } from 'node:crypto';

const DEVICE_FIELDS = { lastSeenAt: 'string', connected: 'boolean', active: 'boolean', revokedAt: 'string' };

export function pairingRoutes({ state, relay, runtime, grantFrom, requireString, lookup, HttpError, badRequest }) {
    const lifetimeSeconds = Number(process.env.PYLORA_DEV_PAIRING_LIFETIME_SECONDS ?? '');
    const lifetimeMs = process.env.PYLORA_DEV_PAIRING_LIFETIME_SECONDS && Number.isFinite(lifetimeSeconds) && lifetimeSeconds > 0
        ? lifetimeSeconds * 1000 : 5 * 60 * 1000;
    const recoveries = new Map(); // device id -> counts set by the development route
    let latest;

    function pairingStatus(pairing) {
        if (pairing.status === 'pending' && Date.now() >= pairing.expires) pairing.status = 'expired';
        const { pairingId, status, deviceId, deviceGrant } = pairing;
        return { pairingId, status, expiresAt: new Date(pairing.expires).toISOString(),
            ...(deviceId ? { deviceId } : {}), ...(deviceGrant ? { deviceGrant } : {}) };
    }

    function pending(id) {
        const pairing = lookup(state.pairings, id, 'Pairing');
        if (pairingStatus(pairing).status !== 'pending') throw new HttpError(409, '配对码已失效。', 'PAIRING_CLOSED');
        return pairing;
    }

    function recovery(id) {
        return recoveries.get(id) ?? { checked: 0, ready: 0, blocked: 0 };
    }

    function count(body, key) {
        if (!Number.isInteger(body?.[key]) || body[key] < 0) throw badRequest(`"${key}" must be a non-negative integer`);
        return body[key];
    }

    return [
        ['GET', 'v1/local/devices', () => ({ devices: [...state.devices.values()] })],
        ['PUT', 'v1/local/devices/:id/grant', ({ id }, body) => {
            const device = lookup(state.devices, id, 'Device');
            device.deviceGrant = grantFrom(body, device.deviceGrant.revision + 1);
            return { deviceGrant: device.deviceGrant, recovery: recovery(id) };
        }],
        ['POST', 'v1/local/devices/:id/recheck', ({ id }) => {
            lookup(state.devices, id, 'Device');
            return { recovery: recovery(id) };
        }],
        ['DELETE', 'v1/local/devices/:id', ({ id }) => {
            lookup(state.devices, id, 'Device');
            state.devices.delete(id);
            recoveries.delete(id);
            return {};
        }],

        ['POST', 'v1/local/pairings', (_, body) => {
            const grant = grantFrom(body?.grant, 0);
            const request = body?.transport === 'relay'
                ? { transport: 'relay', relayBaseURL: requireString(body, 'relayBaseURL'), routeId: requireString(body, 'routeId') }
                : { endpoint: requireString(body, 'endpoint') };
            const pairing = { pairingId: `pair_${randomUUID()}`, status: 'pending', expires: Date.now() + lifetimeMs, grant, request };
            state.pairings.set(pairing.pairingId, pairing);
            latest = pairing;
            const payload = JSON.stringify({ v: 1, pairingId: pairing.pairingId, ...request, hostId: runtime.hostId,
                secret: randomBytes(16).toString('hex') });
            return { payload, expiresAt: new Date(pairing.expires).toISOString() };
        }],
        ['GET', 'v1/local/pairings/:id', ({ id }) => pairingStatus(lookup(state.pairings, id, 'Pairing'))],
        ['DELETE', 'v1/local/pairings/:id', ({ id }) => {
            const pairing = lookup(state.pairings, id, 'Pairing');
            if (pairingStatus(pairing).status === 'pending') pairing.status = 'invalidated';
            return pairingStatus(pairing);
        }],

        ['POST', 'v1/local/dev/pairings/:id/use', ({ id }, body) => {
            const pairing = pending(id);
            const device = { id: `dev_${randomUUID()}`, name: typeof body?.name === 'string' ? body.name : 'iPhone',
                createdAt: new Date().toISOString(),
                authKind: typeof body?.authKind === 'string' ? body.authKind : (pairing.request.transport === 'relay' ? 'noise' : 'token'),
                connected: false, deviceGrant: pairing.grant };
            state.devices.set(device.id, device);
            Object.assign(pairing, { status: 'used', deviceId: device.id, deviceGrant: device.deviceGrant });
            return pairingStatus(pairing);
        }],
        ['POST', 'v1/local/dev/pairings/:id/expire', ({ id }) => {
            const pairing = pending(id);
            pairing.expires = Date.now();
            return pairingStatus(pairing);
        }],
        ['POST', 'v1/local/dev/pairings/:id/invalidate', ({ id }) => {
            pending(id).status = 'invalidated';
            return pairingStatus(state.pairings.get(id));
        }],
        ['GET', 'v1/local/dev/pairings/latest', () => {
            if (!latest) throw new HttpError(404, 'No pairing yet', 'NOT_FOUND');
            return { ...pairingStatus(latest), request: latest.request, grant: latest.grant };
        }],
        ['PATCH', 'v1/local/dev/devices/:id', ({ id }, body) => {
            const device = lookup(state.devices, id, 'Device');
            for (const [key, type] of Object.entries(DEVICE_FIELDS)) {
                if (!(key in (body ?? {}))) continue;
                if (body[key] === null) delete device[key];
                else if (typeof body[key] === type) device[key] = body[key];
                else throw badRequest(`"${key}" must be a ${type} or null`);
            }
            return { device };
        }],
        ['PUT', 'v1/local/dev/devices/:id/recovery', ({ id }, body) => {
            lookup(state.devices, id, 'Device');
            recoveries.set(id, { checked: count(body, 'checked'), ready: count(body, 'ready'), blocked: count(body, 'blocked') });
            return { recovery: recoveries.get(id) };
        }],
        ['PUT', 'v1/local/dev/relay', (_, body) => {
            if (!relay) throw new HttpError(409, '尚未配置 Relay。', 'RELAY_NOT_CONFIGURED');
            relay.state = requireString(body, 'state');
            return { relay };
        }],
    ];
}
