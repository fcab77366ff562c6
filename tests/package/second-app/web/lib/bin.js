#!/usr/bin/env node
// The web app of the second test application, laid out as real apps are: an
// Express server in lib/, its page's template in views/ and its static files in
// public/, each found from this script's folder (zeld starts it in the user's
// workspace), keeping zeld's four promises (see example-app/lib/bin.js).
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const express = require('express');

const token = process.env.ZEL_DESKTOP_TOKEN || '';
const nonce = process.env.ZEL_DESKTOP_BOOTSTRAP_NONCE || '';
const views = path.join(__dirname, '..', 'views');
const publicDir = path.join(__dirname, '..', 'public');
let clientConnected = false;

function matchesSecret(value, secret) {
  if (typeof value !== 'string' || !secret) return false;
  const given = Buffer.from(value);
  const expected = Buffer.from(secret);
  return given.length === expected.length && crypto.timingSafeEqual(given, expected);
}

// The page's template with its one placeholder filled in.
function renderPage() {
  const template = fs.readFileSync(path.join(views, 'index.html'), 'utf8');
  const expressVersion = require('express/package.json').version;
  return template.replace('{{face}}', `Sundial face on Express ${expressVersion}`);
}

const app = express();
app.disable('x-powered-by');
app.use((request, response, next) => {
  response.set({ 'Cache-Control': 'no-store', Connection: 'close' });
  next();
});
app.post('/api/host.describe', (request, response) => {
  if (!matchesSecret(request.get('x-zel-token'), token)) return response.status(401).json({});
  return response.json({ result: { ok: true, host: { name: 'sundial' } } });
});
app.get('/__zeld_status', (request, response) => {
  const ready = matchesSecret(request.get('x-zel-bootstrap'), nonce) && clientConnected;
  response.status(ready ? 200 : 401).json({ ready });
});
app.get('/', (request, response) => response.type('html').send(renderPage()));
app.post('/api/client/hello', (request, response) => {
  clientConnected = true;
  response.json({ node: process.version });
});
app.use(express.static(publicDir));
app.use((request, response) => response.status(404).json({}));

const server = app.listen(0, '127.0.0.1', () => {
  console.log(`zel web: http://127.0.0.1:${server.address().port}`);
});
server.keepAliveTimeout = 0;
const stop = () => server.close(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
