#!/usr/bin/env node
// The example web application that ships with zeld.
//
// zeld starts this program as its sidecar:
//
//   node app/lib/bin.js web --port <port> --host 127.0.0.1
//
// <port> is 0 (any port) at the first start, then the port this program announced
// the last time: listening on it again keeps the page's origin, and with it the
// page's localStorage and IndexedDB, from one start to the next.
//
// with a controlled environment: ZEL_HOME (the data home, ours to use),
// ZEL_DESKTOP_TOKEN and ZEL_DESKTOP_BOOTSTRAP_NONCE (two per-run secrets) and the
// usual HOME, PATH, LANG and proxy variables. To be shown in the window, a sidecar
// keeps four promises:
//
//   1. It listens on 127.0.0.1 only and prints one line on standard output:
//        zel web: http://127.0.0.1:<port>
//   2. GET / answers 200 with a page that contains the boot marker __ZEL_BOOT__.
//   3. POST /api/host.describe answers 200 with {"result":{"ok":true,...}} when the
//      X-ZEL-Token header carries the desktop token, 401 otherwise.
//   4. GET /__zeld_status answers 401 until the page shown in the window has
//      connected back, then 200 with {"ready":true}; it always requires the
//      X-ZEL-Bootstrap header to carry the bootstrap nonce.
//
// Every connection is closed after its answer. The secrets are never printed:
// everything this program writes to standard output or error ends up in the
// sidecar log. This file has no dependencies beyond Node.js itself.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const BOOT_MARKER = '__ZEL_BOOT__';
const MAX_BODY_BYTES = 64 * 1024;
const MAX_NOTES = 200;
const MAX_NOTE_LENGTH = 500;

function parseArgs(argv) {
  const options = { command: argv[0], host: '127.0.0.1', port: 0 };
  for (let i = 1; i < argv.length; i += 1) {
    if (argv[i] === '--port') options.port = Number(argv[++i]);
    else if (argv[i] === '--host') options.host = argv[++i];
  }
  return options;
}

// Compares a header with a secret in constant time. A missing or differently sized
// header never matches.
function matchesSecret(headerValue, secret) {
  if (typeof headerValue !== 'string' || !secret) return false;
  const given = Buffer.from(headerValue);
  const expected = Buffer.from(secret);
  return given.length === expected.length && crypto.timingSafeEqual(given, expected);
}

// Notes are the example's own data, kept in the data home it was given.
class NoteStore {
  constructor(home) {
    this.file = home ? path.join(home, 'example-app-notes.json') : null;
    this.notes = this.load();
  }

  load() {
    if (!this.file) return [];
    try {
      const parsed = JSON.parse(fs.readFileSync(this.file, 'utf8'));
      return Array.isArray(parsed) ? parsed.filter((n) => typeof n === 'string') : [];
    } catch {
      return [];
    }
  }

  add(text) {
    this.notes.push(text);
    if (this.notes.length > MAX_NOTES) this.notes.shift();
    if (!this.file) return;
    const temporary = `${this.file}.tmp`;
    fs.writeFileSync(temporary, JSON.stringify(this.notes, null, 2));
    fs.renameSync(temporary, this.file);
  }
}

function send(response, status, type, body) {
  response.writeHead(status, {
    'Content-Type': type,
    'Cache-Control': 'no-store',
    Connection: 'close',
  });
  response.end(body);
}

function sendJson(response, status, value) {
  send(response, status, 'application/json', JSON.stringify(value));
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new Error('body too large'));
        request.destroy();
      } else {
        chunks.push(chunk);
      }
    });
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

function indexPage() {
  // The boot marker may sit anywhere in the page; a meta tag keeps it invisible.
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="zel-boot" content="${BOOT_MARKER}">
<title>zeld example app</title>
<style>
  :root { color-scheme: dark; }
  body { margin: 0; min-height: 100vh; background: #07080b; color: #e8ece8;
         font: 15px/1.5 "Avenir Next", "Segoe UI", sans-serif; display: grid; place-content: center; }
  main { width: min(36rem, 90vw); }
  h1 { font-size: 1.35rem; font-weight: 600; }
  .muted { color: #8b938c; }
  form { display: flex; gap: 0.5rem; margin: 1rem 0; }
  input { flex: 1; background: transparent; color: inherit; border: 1px solid #1c2420;
          border-radius: 10px; padding: 0.45rem 0.7rem; }
  button { background: transparent; color: inherit; border: 1px solid #1c2420; border-radius: 999px;
           padding: 0.45rem 0.95rem; cursor: pointer; }
  button:hover { border-color: #7dffb3; }
  li { margin: 0.2rem 0; }
  a { color: #7dffb3; }
</style>
</head>
<body>
<main id="app" data-connected="false">
  <h1>zeld example app</h1>
  <p class="muted" id="info">Connecting…</p>
  <form id="note-form">
    <input id="note" maxlength="${MAX_NOTE_LENGTH}" placeholder="Write a note" autocomplete="off">
    <button type="submit">Add</button>
  </form>
  <ul id="notes"></ul>
  <p class="muted">Links to other sites open in your browser:
    <a href="https://nodejs.org/" target="_blank">nodejs.org</a></p>
</main>
<script>
  const $ = (id) => document.getElementById(id);
  function render(notes) {
    const list = $('notes');
    list.replaceChildren(...notes.map((text) => {
      const item = document.createElement('li');
      item.textContent = text;
      return item;
    }));
  }
  async function call(method, url, body) {
    const response = await fetch(url, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    if (!response.ok) throw new Error(method + ' ' + url + ': ' + response.status);
    return response.json();
  }
  $('note-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const text = $('note').value.trim();
    if (!text) return;
    render((await call('POST', '/api/notes', { text })).notes);
    $('note').value = '';
  });
  // Telling the server that the page runs is what lets the desktop shell finish
  // its boot (its status endpoint turns ready).
  (async () => {
    const hello = await call('POST', '/api/client/hello', {});
    $('app').dataset.connected = 'true';
    $('info').textContent = 'Node.js ' + hello.node + ' · workspace ' + hello.workspace;
    render((await call('GET', '/api/notes')).notes);
  })().catch((error) => { $('info').textContent = String(error); });
</script>
</body>
</html>
`;
}

function createServer(options) {
  const token = process.env.ZEL_DESKTOP_TOKEN || '';
  const nonce = process.env.ZEL_DESKTOP_BOOTSTRAP_NONCE || '';
  const notes = new NoteStore(process.env.ZEL_HOME);
  let clientConnected = false;
  let origin = null; // "http://127.0.0.1:<port>", known once listening

  // Only requests addressed to our own loopback origin are served: this keeps
  // pages from other origins (and DNS-rebound names) away from the API.
  function fromOwnOrigin(request) {
    if (request.headers.host !== origin.slice('http://'.length)) return false;
    const requestOrigin = request.headers.origin;
    return request.method === 'GET' || request.method === 'HEAD' || requestOrigin === origin;
  }

  async function route(request, response) {
    const url = new URL(request.url, origin);
    const key = `${request.method} ${url.pathname}`;

    if (key === 'POST /api/host.describe') {
      if (!matchesSecret(request.headers['x-zel-token'], token)) return sendJson(response, 401, { error: 'unauthorized' });
      await readBody(request);
      return sendJson(response, 200, {
        result: { ok: true, host: { name: 'zeld example app', node: process.version, pid: process.pid } },
      });
    }
    if (key === 'GET /__zeld_status') {
      if (!matchesSecret(request.headers['x-zel-bootstrap'], nonce) || !clientConnected) {
        return sendJson(response, 401, { ready: false });
      }
      return sendJson(response, 200, { ready: true });
    }
    if (!fromOwnOrigin(request)) return sendJson(response, 403, { error: 'forbidden' });

    switch (key) {
      case 'GET /':
        return send(response, 200, 'text/html; charset=utf-8', indexPage());
      case 'POST /api/client/hello':
        await readBody(request);
        if (!clientConnected) console.log('desktop client connected');
        clientConnected = true;
        return sendJson(response, 200, { node: process.version, workspace: process.cwd() });
      case 'GET /api/notes':
        return sendJson(response, 200, { notes: notes.notes });
      case 'POST /api/notes': {
        let text;
        try {
          text = JSON.parse(await readBody(request)).text;
        } catch {
          return sendJson(response, 400, { error: 'invalid JSON' });
        }
        if (typeof text !== 'string' || !text.trim() || text.length > MAX_NOTE_LENGTH) {
          return sendJson(response, 400, { error: 'invalid note' });
        }
        notes.add(text.trim());
        return sendJson(response, 200, { notes: notes.notes });
      }
      default:
        return sendJson(response, 404, { error: 'not found' });
    }
  }

  const server = http.createServer((request, response) => {
    route(request, response).catch((error) => {
      console.error(`request failed: ${error.message}`);
      if (!response.headersSent) sendJson(response, 500, { error: 'internal error' });
      else response.destroy();
    });
  });
  server.keepAliveTimeout = 0;

  listen(server, options.port, options.host, (port) => {
    origin = `http://127.0.0.1:${port}`;
    // The ready line: the desktop shell reads the port from it.
    console.log(`zel web: ${origin}`);
  });
  return server;
}

// Listens on `port`; when another program took it after the shell checked it,
// on any port instead (the page then starts with a new origin, nothing fails).
function listen(server, port, host, listening) {
  server.once('listening', () => listening(server.address().port));
  server.on('error', (error) => {
    if (error.code !== 'EADDRINUSE' || server.listening || port === 0) throw error;
    console.error(`port ${port} is taken: listening on another one`);
    server.listen(0, host);
  });
  server.listen(port, host);
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  if (options.command !== 'web') {
    console.error('usage: bin.js web --port <port> --host 127.0.0.1');
    process.exit(2);
  }
  if (options.host !== '127.0.0.1') {
    console.error('refusing to listen anywhere but 127.0.0.1');
    process.exit(2);
  }
  const server = createServer(options);
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
