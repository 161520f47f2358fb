// The update server of the end-to-end update tests: HTTPS with a test certificate, serving the
// files under a folder by their path, streamed from disk with their length announced.
// Node.js 20, standard library only.
//   node update-server.mjs <certificate.pem> <key.pem> <folder>
// Prints "listening <port>" once it accepts connections on 127.0.0.1, then one line per request.
// A file that is not there yet is waited for (up to HOLD_MS), so a test can publish its feed at
// the moment it chooses; after that the answer is 503, which the app retries.
import { createServer } from 'node:https';
import fs from 'node:fs';
import path from 'node:path';

const HOLD_MS = 15000;
const [certificate, key, folder] = process.argv.slice(2);
if (!certificate || !key || !folder) {
    process.stderr.write('usage: update-server.mjs <certificate.pem> <key.pem> <folder>\n');
    process.exit(64);
}
const root = path.resolve(folder);

function fileFor(pathname) {
    const target = path.resolve(root, '.' + decodeURIComponent(pathname));
    return target.startsWith(root + path.sep) ? target : undefined;
}

function regularSize(target) {
    try {
        const status = fs.statSync(target);
        return status.isFile() ? status.size : undefined;
    } catch {
        return undefined;
    }
}

async function waitForFile(target) {
    const until = Date.now() + HOLD_MS;
    while (regularSize(target) === undefined && Date.now() < until) {
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return regularSize(target);
}

const server = createServer({ cert: fs.readFileSync(certificate), key: fs.readFileSync(key) }, async (request, response) => {
    const { pathname } = new URL(request.url, 'https://localhost');
    const target = request.method === 'GET' ? fileFor(pathname) : undefined;
    const size = target ? await waitForFile(target) : undefined;
    process.stdout.write(`${request.method} ${pathname} ${size ?? '-'}\n`);
    if (size === undefined) {
        response.writeHead(target ? 503 : 404, { 'Content-Length': 0, Connection: 'close' });
        response.end();
        return;
    }
    response.writeHead(200, { 'Content-Length': size, 'Content-Type': 'application/octet-stream', Connection: 'close' });
    fs.createReadStream(target).pipe(response);
});

server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`listening ${server.address().port}\n`);
});
