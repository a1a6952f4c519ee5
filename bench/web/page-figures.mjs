// Figures of the game's page, measured by hand (never asserted in tests):
//   node bench/web/page-figures.mjs [--seconds S] [--bots N] [--warmup W] [--bot-skill hard]
// after `make web` and `make build`. It starts a tanks-server of its own on 127.0.0.1 serving
// build-web/ and Debian's chromium as a landscape phone (see tests/web/harness.mjs), and prints
// one JSON object:
//   download: the bytes a first visit downloads, as tanks-server sends them to a browser
//             (Accept-Encoding "br, gzip"), per file and in all, beside their plain sizes;
//   start:    milliseconds from navigation to the first frame of a match, with an empty cache
//             ("cold") and from the service worker's cache ("warm"); the page is opened with
//             ?quick-play, so the match starts without a tap; and from navigation to the menu;
//   frame:    a match of 1 + N bots (default 15: 16 tanks, hard bots), after W seconds
//             (--warmup, default 20) for S seconds (default 10): the game's own time per frame
//             inside the page (frameMs of the hook: rules, physics, bots; drawMs: the GL calls),
//             median and 95th percentile, the frames per second the page reached under the
//             browser's software renderer (SwiftShader: no GPU here, so far below a phone's),
//             and the tanks in play and shells in flight the hook counted meanwhile.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import * as h from '../../tests/web/harness.mjs';

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const seconds = option('--seconds', 10);
const bots = option('--bots', 15);
const warmup = option('--warmup', 20);
// Hard bots aim and fire the most, which puts the most shells in flight.
const skillAt = process.argv.indexOf('--bot-skill');
const skill = skillAt > 0 ? process.argv[skillAt + 1] : 'hard';

// The files a first visit loads: those the service worker caches, and the worker itself.
function buildFiles() {
  const sw = fs.readFileSync(path.join(h.webRoot, 'sw.js'), 'utf8');
  const listed = sw.match(/const FILES = \[([^\]]*)\]/);
  let files = listed ? [...listed[1].matchAll(/'([^']+)'/g)].map((m) => m[1]) : [];
  if (files.length === 0 || files[0].startsWith('@')) {
    files = fs.readdirSync(h.webRoot, {recursive: true})
        .filter((f) => fs.statSync(path.join(h.webRoot, f)).isFile() && !/\.(gz|br)$/.test(f));
  }
  return [...new Set(files.filter((f) => f !== './').concat('sw.js'))].sort();
}

function sizeOf(origin, file, acceptEncoding) {
  return new Promise((resolve, reject) => {
    const headers = acceptEncoding ? {'Accept-Encoding': acceptEncoding} : {};
    http.get(`${origin}/game/${file}`, {headers}, (res) => {
      let bytes = 0;
      res.on('data', (chunk) => { bytes += chunk.length; });
      res.on('end', () => resolve({status: res.statusCode, bytes, encoding: res.headers['content-encoding'] || 'identity'}));
    }).on('error', reject);
  });
}

async function download(server) {
  const files = {};
  let total = 0, plain = 0;
  for (const file of buildFiles()) {
    const sent = await sizeOf(server.origin, file, 'br, gzip');
    const raw = await sizeOf(server.origin, file, '');
    if (sent.status !== 200) throw new Error(`${file}: status ${sent.status}`);
    files[file] = {bytes: sent.bytes, encoding: sent.encoding, plainBytes: raw.bytes};
    total += sent.bytes;
    plain += raw.bytes;
  }
  return {totalMB: +(total / 1e6).toFixed(2), plainMB: +(plain / 1e6).toFixed(2), files};
}

// Milliseconds since the page's navigation at the first animation frame where the hook's
// state passes `test` (the text of a function of `s`).
async function firstFrame(page, test, timeoutMs = 60000) {
  await page.waitForFunction(() => typeof Module !== 'undefined', null, {timeout: timeoutMs});
  return page.evaluate(([body, limit]) => new Promise((resolve, reject) => {
    const passes = new Function('s', 'return ' + body);
    const give = () => setTimeout(() => reject(new Error('not seen: ' + body)), limit);
    give();
    const look = () => {
      try {
        if (typeof Module.ccall === 'function') {
          const s = JSON.parse(Module.ccall('tanks_debug_state', 'string', [], []));
          if (passes(s)) return resolve(performance.now());
        }
      } catch (e) { /* still starting */ }
      requestAnimationFrame(look);
    };
    look();
  }), [test, timeoutMs]);
}

async function start(browser, server) {
  const context = await browser.newContext(h.phone);
  const page = await context.newPage();
  await page.goto(server.url + '?quick-play');
  const cold = await firstFrame(page, 's.localTank !== null && s.localTank !== undefined');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.reload();
  const warm = await firstFrame(page, 's.localTank !== null && s.localTank !== undefined');
  const menuPage = await context.newPage();
  await menuPage.goto(server.url);
  const menu = await firstFrame(menuPage, 'Boolean(s.menu && s.buttons && s.buttons.PLAY)');
  await context.close();
  return {coldMs: Math.round(cold), warmMs: Math.round(warm), menuWarmMs: Math.round(menu)};
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? +sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(2) : null;
}

async function frames(browser, server) {
  const context = await browser.newContext(h.phone);
  const page = await context.newPage();
  await page.goto(`${server.url}?quick-play&bots=${bots}&bot-skill=${skill}`);
  await firstFrame(page, 's.localTank !== null && s.localTank !== undefined');
  // The bots join over the first seconds and find their targets after that.
  await page.waitForTimeout(warmup * 1000);
  const samples = await page.evaluate((ms) => new Promise((resolve) => {
    const out = [];
    const begin = performance.now();
    const look = (now) => {
      const s = JSON.parse(Module.ccall('tanks_debug_state', 'string', [], []));
      out.push({at: now, frameMs: s.frameMs, drawMs: s.drawMs, shells: s.shells, tanks: s.tanks});
      if (now - begin < ms) requestAnimationFrame(look);
      else resolve(out);
    };
    requestAnimationFrame(look);
  }), seconds * 1000);
  await context.close();
  const span = (samples[samples.length - 1].at - samples[0].at) / 1000;
  const of = (key) => samples.map((s) => s[key]).filter((v) => typeof v === 'number');
  return {
    tanksAsked: 1 + bots,
    tanks: of('tanks').length ? Math.max(...of('tanks')) : 'not reported',
    shellsMedian: of('shells').length ? percentile(of('shells'), 0.5) : 'not reported',
    shellsMax: of('shells').length ? Math.max(...of('shells')) : 'not reported',
    gameFrameMs: {median: percentile(of('frameMs'), 0.5), p95: percentile(of('frameMs'), 0.95)},
    drawMs: {median: percentile(of('drawMs'), 0.5), p95: percentile(of('drawMs'), 0.95)},
    softwareRendererFps: +((samples.length - 1) / span).toFixed(1),
    seconds: +span.toFixed(1),
  };
}

const server = await h.startServer();
const browser = await h.launchBrowser();
try {
  const result = {download: await download(server), start: await start(browser, server),
                  frame: await frames(browser, server)};
  console.log(JSON.stringify(result, null, 2));
} finally {
  await browser.close();
  await server.stop();
  server.cleanUp();
}
