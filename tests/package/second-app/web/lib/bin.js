#!/usr/bin/env node
// The web app of the second test application: the smallest sidecar that keeps
// zeld's four promises (see example-app/lib/bin.js), showing a page of its own
// and a text from a module in its node_modules.
'use strict';

const crypto = require('node:crypto');
const http = require('node:http');
const face = require('sundial-face');

const token = process.env.ZEL_DESKTOP_TOKEN || '';
const nonce = process.env.ZEL_DESKTOP_BOOTSTRAP_NONCE || '';
let clientConnected = false;

function matchesSecret(value, secret) {
  if (typeof value !== 'string' || !secret) return false;
  const given = Buffer.from(value);
  const expected = Buffer.from(secret);
  return given.length === expected.length && crypto.timingSafeEqual(given, expected);
}

function send(response, status, type, body) {
  response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', Connection: 'close' });
  response.end(body);
}

const page = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="zel-boot" content="__ZEL_BOOT__">
<title>Sundial Notes page</title>
</head>
<body>
<h1>Sundial Notes</h1>
<p id="face">${face.greeting()}</p>
<p id="info">Connecting…</p>
<script>
  fetch('/api/client/hello', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
    .then((response) => response.json())
    .then((hello) => { document.getElementById('info').textContent = 'Node.js ' + hello.node; });
</script>
</body>
</html>
`;

const server = http.createServer((request, response) => {
  request.resume();
  request.on('end', () => {
    const key = `${request.method} ${new URL(request.url, 'http://127.0.0.1').pathname}`;
    if (key === 'POST /api/host.describe') {
      if (!matchesSecret(request.headers['x-zel-token'], token)) return send(response, 401, 'application/json', '{}');
      return send(response, 200, 'application/json', JSON.stringify({ result: { ok: true, host: { name: 'sundial' } } }));
    }
    if (key === 'GET /__zeld_status') {
      const ready = matchesSecret(request.headers['x-zel-bootstrap'], nonce) && clientConnected;
      return send(response, ready ? 200 : 401, 'application/json', JSON.stringify({ ready }));
    }
    if (key === 'GET /') return send(response, 200, 'text/html; charset=utf-8', page);
    if (key === 'POST /api/client/hello') {
      clientConnected = true;
      return send(response, 200, 'application/json', JSON.stringify({ node: process.version }));
    }
    return send(response, 404, 'application/json', '{}');
  });
});
server.keepAliveTimeout = 0;
server.listen(0, '127.0.0.1', () => console.log(`zel web: http://127.0.0.1:${server.address().port}`));
const stop = () => server.close(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
