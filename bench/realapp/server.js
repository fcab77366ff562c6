#!/usr/bin/env node
// The benchmark's real-app workload: an Express app as apps are written, with a
// template engine (EJS), security headers (helmet), compression, a request log
// (morgan), cookies and sessions, static files and JSON bodies, that keeps zeld's
// sidecar contract as bench/sidecar.js does. Started as
//
//   node server.js web --port <port> --host 127.0.0.1
//
// with ZEL_HOME its data home. It prints `zel web: http://127.0.0.1:<port>`, serves
// a rendered page (with the boot marker) whose script POSTs /api/client/hello, and
// writes the wall-clock time (ms) of that first POST to $ZEL_HOME/page-post-ms.
// Installed by bench/run.py (`npm ci` from the lockfile), never committed with its
// modules.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const compression = require('compression');
const cookieParser = require('cookie-parser');
const express = require('express');
const session = require('express-session');
const helmet = require('helmet');
const morgan = require('morgan');

const home = process.env.ZEL_HOME;
const token = process.env.ZEL_DESKTOP_TOKEN || '';
const nonce = process.env.ZEL_DESKTOP_BOOTSTRAP_NONCE || '';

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

// A page of a usual app's weight: a navigation, a table of orders, a form.
const STATES = ['open', 'paid', 'shipped', 'returned'];
const orders = Array.from({ length: 200 }, (_, i) => ({
  id: 10000 + i,
  customer: `Customer ${(i * 37) % 101}`,
  total: ((i * 7919) % 100000) / 100,
  state: STATES[i % STATES.length],
  placed: new Date(Date.UTC(2026, i % 12, (i % 28) + 1)).toISOString().slice(0, 10),
}));

function createApp() {
  let posted = false;
  const app = express();
  app.set('view engine', 'ejs');
  app.set('views', path.join(__dirname, 'views'));
  app.disable('x-powered-by');
  // Served over http on the loopback: no upgrade of the page's requests to https.
  app.use(helmet({ contentSecurityPolicy: { directives: { upgradeInsecureRequests: null } } }));
  app.use(compression());
  app.use(morgan('tiny'));
  app.use(cookieParser());
  app.use(session({ secret: crypto.randomBytes(16).toString('hex'), resave: false, saveUninitialized: true }));
  app.use(express.json());
  app.use('/static', express.static(path.join(__dirname, 'public'), { maxAge: 0 }));

  app.get('/', (request, response) => {
    request.session.visits = (request.session.visits || 0) + 1;
    response.set('Cache-Control', 'no-store');
    response.render('index', { title: 'Orders', orders, visits: request.session.visits });
  });
  app.post('/api/client/hello', (_request, response) => {
    if (!posted) writeResult('page-post-ms', String(Date.now()));
    posted = true;
    response.json({});
  });
  app.post('/api/host.describe', (request, response) => {
    if (!matchesSecret(request.get('x-zel-token'), token)) return response.status(401).json({});
    return response.json({ result: { ok: true } });
  });
  app.get('/__zeld_status', (request, response) => {
    if (!matchesSecret(request.get('x-zel-bootstrap'), nonce) || !posted) {
      return response.status(401).json({ ready: false });
    }
    return response.json({ ready: true });
  });
  return app;
}

function main() {
  const [command] = process.argv.slice(2);
  if (command !== 'web' || !home) {
    console.error('usage: ZEL_HOME=<dir> server.js web --port <port> --host 127.0.0.1');
    process.exit(2);
  }
  const portIndex = process.argv.indexOf('--port');
  const offered = portIndex > 0 ? Number(process.argv[portIndex + 1]) || 0 : 0;
  const app = createApp();
  const listen = (port) => {
    const server = app.listen(port, '127.0.0.1');
    server.once('listening', () => process.stdout.write(`zel web: http://127.0.0.1:${server.address().port}\n`));
    server.once('error', (error) => {
      if (error.code !== 'EADDRINUSE' || port === 0) throw error;
      listen(0); // the offered port is taken: any port
    });
  };
  listen(offered);
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
