// The stand-in's Codex network API listener: it answers the WebSocket handshake of a client
// that sends the stored access key as "Authorization: Bearer <key>", and refuses any other.
// Frames after the handshake are not interpreted; the listener proves that the configured
// address, port and key work, nothing more.

import { createHash } from 'node:crypto';
import http from 'node:http';

const handshakeGUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function refuse(socket, status) {
    socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

// currentKey: () -> the stored key, or undefined when none is stored.
export function createCodexAPIListener(currentKey) {
    const server = http.createServer((request, response) => {
        response.writeHead(426, { 'Content-Type': 'text/plain', Connection: 'close' });
        response.end('WebSocket only\n');
    });
    server.on('upgrade', (request, socket) => {
        socket.on('error', () => {});
        const key = currentKey();
        if (!key || request.headers.authorization !== `Bearer ${key}`) return refuse(socket, '401 Unauthorized');
        const challenge = request.headers['sec-websocket-key'];
        if ((request.headers.upgrade ?? '').toLowerCase() !== 'websocket' || typeof challenge !== 'string') {
            return refuse(socket, '400 Bad Request');
        }
        const accept = createHash('sha1').update(challenge + handshakeGUID).digest('base64');
        socket.write(['HTTP/1.1 101 Switching Protocols', 'Upgrade: websocket', 'Connection: Upgrade',
            `Sec-WebSocket-Accept: ${accept}`, '', ''].join('\r\n'));
        socket.on('data', () => {});
    });
    return server;
}
