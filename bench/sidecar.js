#!/usr/bin/env node
// The benchmark's web application: a sidecar that keeps zeld's contract and
// measures what the benchmark asks of it. Started as
//
//   node sidecar.js web --port <port> --host 127.0.0.1
//
// in a data home given by ZEL_HOME. It prints the ready line
// `zel web: http://127.0.0.1:<port>`, serves a small page (with the boot marker)
// whose script POSTs /api/client/hello, answers POST /api/host.describe when
// X-ZEL-Token carries ZEL_DESKTOP_TOKEN, and GET /__zeld_status when
// X-ZEL-Bootstrap carries ZEL_DESKTOP_BOOTSTRAP_NONCE (401 until the page has
// posted back).
//
// What it measures is chosen by $ZEL_HOME/bench-sidecar.json, {"mode": ...}:
//   "page"   (default) only the page; the wall-clock time (Date.now(), ms) of the
//            page script's first POST goes to $ZEL_HOME/page-post-ms.
//   "tree"   as "page", and after the ready line starts a tree of six processes:
//            two children with one grandchild each, and a daemon that left the
//            tree by a setsid double fork. Their pids, with the start times from
//            /proc, go to $ZEL_HOME/tree-pids.json.
//   "flood"  after the ready line, writes 1,000,000 lines of 60 bytes to standard
//            output synchronously, one write(2) a line, and writes the time from
//            the first to the last write, in ms, to $ZEL_HOME/flood-ms. A worker
//            thread writes, so the server keeps answering meanwhile.
// Files appear atomically (written beside, then renamed). No dependencies.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const home = process.env.ZEL_HOME;
const token = process.env.ZEL_DESKTOP_TOKEN || '';
const nonce = process.env.ZEL_DESKTOP_BOOTSTRAP_NONCE || '';
const FLOOD_LINES = 1000000;
const FLOOD_LINE = `${'x'.repeat(59)}\n`; // 60 bytes with the newline
const SLEEPER = 'setInterval(() => {}, 1 << 30)';

function loadMode() {
  try {
    return JSON.parse(fs.readFileSync(path.join(home, 'bench-sidecar.json'), 'utf8')).mode || 'page';
  } catch {
    return 'page';
  }
}

function writeResult(name, text) {
  const file = path.join(home, name);
  fs.writeFileSync(`${file}.tmp`, text);
  fs.renameSync(`${file}.tmp`, file);
}

function matchesSecret(headerValue, secret) {
  if (typeof headerValue !== 'string' || !secret) return false;
  const given = Buffer.from(headerValue);
  const expected = Buffer.from(secret);
  return given.length === expected.length && crypto.timingSafeEqual(given, expected);
}

const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="zel-boot" content="__ZEL_BOOT__">
<title>zeld bench</title>
<style>body { font: 16px sans-serif; margin: 2rem; } li { margin: 0.2rem 0; }</style>
</head><body>
<h1>zeld bench</h1>
<p id="state">Connecting…</p>
<ul>${Array.from({ length: 20 }, (_, i) => `<li>Item ${i + 1}</li>`).join('')}</ul>
<script>
  fetch('/api/client/hello', { method: 'POST', body: '{}' })
    .then((r) => { document.getElementById('state').textContent = r.ok ? 'Connected' : 'Failed'; });
</script>
</body></html>
`;

function send(response, status, type, body) {
  response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', Connection: 'close' });
  response.end(body);
}

function createServer() {
  let posted = false;
  const server = http.createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      const key = `${request.method} ${new URL(request.url, 'http://127.0.0.1').pathname}`;
      if (key === 'GET /') return send(response, 200, 'text/html; charset=utf-8', PAGE);
      if (key === 'POST /api/client/hello') {
        if (!posted) writeResult('page-post-ms', String(Date.now()));
        posted = true;
        return send(response, 200, 'application/json', '{}');
      }
      if (key === 'POST /api/host.describe') {
        if (!matchesSecret(request.headers['x-zel-token'], token)) return send(response, 401, 'application/json', '{}');
        return send(response, 200, 'application/json', '{"result":{"ok":true}}');
      }
      if (key === 'GET /__zeld_status') {
        if (!matchesSecret(request.headers['x-zel-bootstrap'], nonce) || !posted) {
          return send(response, 401, 'application/json', '{"ready":false}');
        }
        return send(response, 200, 'application/json', '{"ready":true}');
      }
      return send(response, 404, 'text/plain', 'not found');
    });
  });
  server.keepAliveTimeout = 0;
  return server;
}

function readLine(stream) {
  return new Promise((resolve) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.slice(0, text.indexOf('\n')));
    });
  });
}

// Start time of a process (field 22 of /proc/<pid>/stat): with the pid, it names
// the process even after the pid is reused.
function startTime(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
}

// A child that starts one grandchild and prints "<own pid> <grandchild pid>".
async function startChildWithGrandchild() {
  const script = `
    const { spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');
    const g = spawn(process.execPath, ['-e', ${JSON.stringify(SLEEPER)}], { stdio: 'ignore' });
    process.stdout.write(process.pid + ' ' + g.pid + '\\n');
    ${SLEEPER};`;
  const child = spawn(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'ignore'] });
  return (await readLine(child.stdout)).trim().split(' ').map(Number);
}

// An intermediate in a new session starts the daemon detached and exits, so the
// daemon is re-parented away from this tree.
async function startDaemon() {
  const script = `
    const { spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');
    const d = spawn(process.execPath, ['-e', ${JSON.stringify(SLEEPER)}], { detached: true, stdio: 'ignore' });
    process.stdout.write(d.pid + '\\n');
    d.unref();
    setTimeout(() => process.exit(0), 20);`;
  const intermediate = spawn(process.execPath, ['-e', script], { detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  const pid = Number((await readLine(intermediate.stdout)).trim());
  await new Promise((resolve) => intermediate.on('exit', resolve));
  return pid;
}

async function startTree() {
  const pids = [process.pid, ...(await startChildWithGrandchild()), ...(await startChildWithGrandchild())];
  pids.push(await startDaemon());
  writeResult('tree-pids.json', JSON.stringify(pids.map((pid) => ({ pid, start: startTime(pid) }))));
}

// Writes all of `data` (a string or a Buffer) to standard output with write(2) itself, waiting out a
// full pipe should the descriptor be non-blocking. Standard output is never
// touched through process.stdout, so Node.js leaves its mode alone.
function writeOut(data) {
  const buffer = typeof data === 'string' ? Buffer.from(data) : data;
  for (let offset = 0; offset < buffer.length; ) {
    try {
      offset += fs.writeSync(1, buffer, offset);
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1);
    }
  }
}

function flood() {
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     const writeOut = ${writeOut.toString()};
     const fs = require('node:fs');
     const line = Buffer.from(workerData.line);
     const first = process.hrtime.bigint();
     for (let i = 0; i < workerData.lines; i += 1) writeOut(line);
     parentPort.postMessage(Number(process.hrtime.bigint() - first) / 1e6);`,
    { eval: true, workerData: { lines: FLOOD_LINES, line: FLOOD_LINE } },
  );
  worker.on('message', (ms) => writeResult('flood-ms', String(ms)));
}

function main() {
  const [command] = process.argv.slice(2);
  if (command !== 'web' || !home) {
    console.error('usage: ZEL_HOME=<dir> sidecar.js web --port <port> --host 127.0.0.1');
    process.exit(2);
  }
  const mode = loadMode();
  const server = createServer();
  // The port zeld offers (the last start's), or any port when it is taken.
  const portIndex = process.argv.indexOf('--port');
  const offered = portIndex > 0 ? Number(process.argv[portIndex + 1]) || 0 : 0;
  server.once('listening', () => {
    writeOut(`zel web: http://127.0.0.1:${server.address().port}\n`);
    if (mode === 'tree') startTree();
    if (mode === 'flood') flood();
  });
  server.on('error', (error) => {
    if (error.code !== 'EADDRINUSE' || server.listening || offered === 0) throw error;
    server.listen(0, '127.0.0.1');
  });
  server.listen(offered, '127.0.0.1');
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
