// Helpers of the browser tests: a vexa of the test's own on a free loopback
// port, plain HTTP requests to it, and a headless Chromium.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const BIN = process.env.VEXA_BIN || '';
const CHROMIUM = process.env.VEXA_CHROMIUM || '/usr/bin/chromium';
const OUT_DIR = process.env.VEXA_BROWSER_OUT || path.join(os.tmpdir(), 'vexa-browser');

// A loopback port free a moment ago, taken below the range of source ports
// (where a listen on port 0 picks): there a client socket of a test running
// beside this one may take it before vexa binds it.
function belowSourcePorts() {
  let low = 32768;
  try {
    low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || low;
  } catch (e) { /* the usual range */ }
  const first = Math.max(1024, low - 12000);
  return low - first >= 1000 ? first + Math.floor(Math.random() * (low - first)) : 0;
}

function tryPort(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.on('error', () => resolve(0));
    srv.listen(port, '127.0.0.1', () => {
      const bound = srv.address().port;
      srv.close(() => resolve(bound));
    });
  });
}

async function freePort() {
  for (let i = 0; i < 100; i++) {
    const port = await tryPort(belowSourcePorts());
    if (port)
      return port;
  }
  throw new Error('no free loopback port');
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// GET on the console, with the page's token in its header when given:
// {status, headers, body}; rejects after timeoutMs.
function get(port, pathAndQuery, timeoutMs = 10000, token = '') {
  return new Promise((resolve, reject) => {
    const headers = token ? { 'X-Vexa-Token': token } : {};
    const req = http.get({ host: '127.0.0.1', port, path: pathAndQuery, timeout: timeoutMs, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
    });
    req.on('timeout', () => req.destroy(new Error('time-out on ' + pathAndQuery)));
    req.on('error', reject);
  });
}

// Runs a copy of the binary in a directory of its own (it reads the vexa.ini
// beside itself) with the web console on a free port and the shell server off.
// Standard input stays open: its end would stop the terminal session.
class Vexa {
  // port: a given one (to start again where a stopped one listened) or a free one.
  static async start({ ini = '', port = 0 } = {}) {
    if (!BIN || !fs.existsSync(BIN)) throw new Error('VEXA_BIN does not name the vexa binary');
    const v = new Vexa();
    v.port = port || await freePort();
    v.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexa-browser-'));
    v.exe = path.join(v.dir, 'vexa');
    fs.copyFileSync(BIN, v.exe);
    fs.chmodSync(v.exe, 0o755);
    fs.writeFileSync(path.join(v.dir, 'vexa.ini'),
      '[debug]\nhttp_server_port=' + v.port + '\nhttp_server_addr=127.0.0.1\ndebug_server_port=0\n' + ini);
    v.output = '';
    v.proc = spawn(v.exe, ['-q'], { cwd: '/', stdio: ['pipe', 'pipe', 'pipe'] });
    v.exited = new Promise((resolve) => v.proc.on('exit', (code, signal) => resolve({ code, signal })));
    const keep = (d) => { v.output = (v.output + d.toString()).slice(-20000); };
    v.proc.stdout.on('data', keep);
    v.proc.stderr.on('data', keep);
    await v.waitReady();
    return v;
  }

  async waitReady() {
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline) {
      if (this.proc.exitCode !== null) break;
      try {
        const r = await get(this.port, '/favicon.ico', 2000);
        if (r.status === 200) return;
      } catch (e) { /* not listening yet */ }
      await sleep(100);
    }
    await this.stop();
    throw new Error('the console did not come up; output:\n' + this.output);
  }

  url(query = '') { return 'http://127.0.0.1:' + this.port + '/' + query; }

  get(pathAndQuery, token = '') { return get(this.port, pathAndQuery, 10000, token); }

  // The token of this start, as the page carries it.
  async token() {
    const r = await this.get('/');
    return /id="token" value="([0-9a-f]*)"/.exec(r.body)[1];
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGTERM');
      const done = await Promise.race([this.exited, sleep(15000).then(() => null)]);
      if (!done) {
        this.proc.kill('SIGKILL');
        await this.exited;
      }
    }
    this.proc.stdin.destroy();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

async function launchBrowser() {
  let chromium;
  try {
    ({ chromium } = require('playwright-core'));
  } catch (e) {
    throw new Error('playwright-core is missing: npm ci --prefix tests/browser (scripts/deps.sh check does it)');
  }
  if (!fs.existsSync(CHROMIUM)) throw new Error(CHROMIUM + ' is missing (scripts/deps.sh check installs it)');
  // Root (as in CI) cannot use Chromium's sandbox.
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
}

// A page that fails the test on a script error of the console page;
// prepare(page), when given, runs before the page loads (routes, listeners);
// contextOptions go to the browser context (credentials, for one).
async function openPage(browser, url, prepare, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 }, ...contextOptions });
  const page = await context.newPage();
  page.scriptErrors = [];
  page.on('pageerror', (e) => page.scriptErrors.push(e.message));
  if (prepare) await prepare(page);
  await page.goto(url);
  return page;
}

function screenshotPath(name) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  return path.join(OUT_DIR, name + '.png');
}

module.exports = { Vexa, get, sleep, launchBrowser, openPage, screenshotPath };
