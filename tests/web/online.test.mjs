// A page in an online match, in a real browser (Debian's chromium as a phone, touch only):
// a dedicated server of the test's tanks-server fleet that also listens for WebSockets, two
// desktop programs autopiloted into its match, and the page, whose PLAY in Online mode finds
// that match in the list and joins it over WebSocket (a page has no UDP).
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';
import * as tls from './tls_proxy.mjs';

const headless = process.env.TANKS_HEADLESS_BIN || path.join(h.checkoutDir, 'build', 'app', 'tanks-headless');
const key = `page-fleet-${process.pid}`;
let server, browser, dir;
const programs = [];
const stops = [];  // what a test started beside the file's server and browser

// A desktop program of its own data folder, its log in the test's folder.
function program(name, args, env = {}) {
  const data = path.join(dir, name);
  fs.mkdirSync(data);
  const log = path.join(dir, `${name}.log`);
  const out = fs.openSync(log, 'a');
  const child = spawn(headless, ['--headless', '--bind', '127.0.0.1', '--report', '1', '--name', name, ...args], {
    stdio: ['ignore', out, out],
    env: {...process.env, XDG_DATA_HOME: data, TANKS_FLEET_KEY: key,
          TANKS_CONTENT: path.join(h.checkoutDir, 'content'),
          TANKS_TIME_SOURCES: 'http://127.0.0.1:9/api/timezone/EST', ...env},
  });
  programs.push(child);
  return {name, text: () => fs.readFileSync(log, 'utf8')};
}

// The page's settings with Online chosen, then PLAY: resolves once its tank is in the match.
async function playOnline(page, url) {
  await page.goto(url + '?menu-window=settings');
  const settings = await h.waitForState(page, (s) => s.menu && s.dropdowns && s.dropdowns.NetworkDrop, 'the settings window');
  const touch = await h.Touch.open(page);
  await touch.tap(...h.centre(settings.dropdowns.NetworkDrop));
  const open = await h.waitForState(page, (s) => s.buttons.Online, 'the Online row');
  await touch.tap(...h.centre(open.buttons.Online));
  const chosen = await h.waitForState(page, (s) => !s.buttons.Online, 'the list to close');
  await touch.tap(...h.centre(chosen.buttons['SAVE AND CLOSE']));
  const menu = await h.waitForState(page, (s) => !s.buttons['SAVE AND CLOSE'] && s.buttons.PLAY, 'the settings to close');
  await touch.tap(...h.centre(menu.buttons.PLAY));
  const joined = await h.waitForState(page, h.inMatch, 'the page\'s tank in the online match', 30000);
  return {touch, joined};
}

// Aims with the right stick and lifts it (which fires) a few times; resolves once the host
// has confirmed one of the page's shots.
async function fireUntilConfirmed(page, touch, [rx, ry]) {
  for (let i = 0; i < 5; i++) {
    await touch.press('right', rx, ry);
    await touch.drag('right', rx + 40, ry - 20);
    await page.waitForTimeout(300);
    await touch.lift('right');
    await page.waitForTimeout(600);
  }
  await h.waitForState(page, (s) => s.localTank && s.localTank.shotsConfirmed > 0,
                       'a shot of the page confirmed by the host', 15000);
}

// `poll`: run before each look (to read the page's state, for one). `what` may be a function,
// called only on timing out, so that the failure names what the last look saw.
async function waitForLog(p, pattern, what, timeoutMs = 20000, poll = async () => {}) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    await poll();
    const text = p.text();
    const found = text.match(pattern);
    if (found) return found;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}; ${p.name}'s log:\n${p.text()}`);
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tanks-online-page-'));
  server = await h.startServer(h.webRoot, {TANKS_SERVER_FLEET_KEY: key});
  browser = await h.launchBrowser();
});

after(async () => {
  for (const child of programs) child.kill('SIGKILL');
  for (const stop of stops) await stop();
  await browser?.close();
  await server?.stop();
  server?.cleanUp();
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

test('a page joins a dedicated server\'s match over WebSocket beside desktop players: its shots are confirmed, it sees them move and their kills score', async () => {
  const dedicated = program('Server', ['--server', '--port', '0', '--listen-websocket', '0', '--mode', 'TDM',
                                       '--fleet', server.origin]);
  await waitForLog(dedicated, /In the fleet at /, 'the dedicated server in the fleet');
  const port = Number((await waitForLog(dedicated, /Hosting on port (\d+)\./, 'its port'))[1]);
  const desktops = ['Ann', 'Bob'].map((name) => program(name, ['--connect', `127.0.0.1:${port}`, '--autopilot']));
  let lastState = null;
  await waitForLog(dedicated, /Client \d+ joined[\s\S]*Client \d+ joined/, 'both desktop players');

  const context = await browser.newContext(h.phone);
  const page = await context.newPage();
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  const {touch, joined} = await playOnline(page, server.url);
  assert.ok(lines.some((l) => /connected to ws:\/\/127\.0\.0\.1:\d+ as connection/.test(l)), lines.join('\n'));
  await waitForLog(dedicated, /opened from 127\.0\.0\.1:\d+ \(WebSocket\)/, 'the page\'s WebSocket connection');
  assert.ok(joined.tanks >= 3, `the page sees the desktop players' tanks: ${joined.tanks}`);
  await fireUntilConfirmed(page, touch, joined.rightStick);

  // The page drives its tank away from where it stood; both desktop players then draw it where
  // the page has it (their reports, once a second, name every tank they draw and where).
  const [lx, ly] = joined.leftStick;
  // (The desktop players' autopilots shoot at it: it may be destroyed and awaiting its respawn.)
  const before = (await h.waitForState(page, h.inMatch, 'the page\'s tank in play', 20000)).localTank;
  await touch.press('left', lx, ly);
  await touch.drag('left', lx, ly - 60);
  await h.waitForState(page, (s) => s.localTank && Math.hypot(s.localTank.x - before.x, s.localTank.z - before.z) > 2,
                       'the page\'s tank to drive 2 units', 10000);
  await touch.lift('left');
  const escaped = before.name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const drawnAt = (desktop) => {
    const lines = [...desktop.text().matchAll(/Other tanks on this device: (.*)\.$/gm)];
    const last = lines.length ? lines[lines.length - 1][1] : '';
    const at = last.match(new RegExp(`(?:^|; )${escaped} at \\((-?[\\d.]+), (-?[\\d.]+)\\)`));
    return at ? [Number(at[1]), Number(at[2])] : null;
  };
  // The page's tank stands still now (unless it is destroyed and respawns: then it stands
  // elsewhere, and the next reports follow). Destroyed twice in a row it is gone for ten
  // seconds, hence the wait of 25.
  const where = {};
  await waitForLog({name: 'Ann and Bob', text: () => {
    const state = lastState;
    if (!state || !state.localTank) return '';
    const here = [state.localTank.x, state.localTank.z];
    for (const desktop of desktops) {
      const seen = drawnAt(desktop);
      where[desktop.name] = seen;
      if (!seen || Math.hypot(seen[0] - here[0], seen[1] - here[1]) > 0.5) return '';
    }
    return 'same';
  }}, /same/, () => `the desktop players to draw the page's tank where the page has it (they draw it at ` +
      `${JSON.stringify(where)}, the page has ${JSON.stringify(lastState && lastState.localTank)})`, 25000,
  async () => { lastState = await h.gameState(page); });

  // The page sees the desktop players drive, and the kills score on the page as on the host.
  // (A destroyed tank is not drawn until it respawns.)
  const first = (await h.waitForState(page, (s) => s.otherTanks.Ann && s.otherTanks.Bob,
                                      'the page to draw both desktop players', 20000)).otherTanks;
  await h.waitForState(page, (s) => s.otherTanks.Ann && s.otherTanks.Bob &&
      Math.hypot(s.otherTanks.Ann[0] - first.Ann[0], s.otherTanks.Ann[1] - first.Ann[1]) > 1 &&
      Math.hypot(s.otherTanks.Bob[0] - first.Bob[0], s.otherTanks.Bob[1] - first.Bob[1]) > 1,
      'both desktop players to move on the page', 30000);
  const total = (s) => s.score.reduce((a, b) => a + b, 0);
  const scored = await h.waitForState(page, (s) => total(s) > 0, 'a kill to score on the page', 90000);
  const hostTotal = () => {
    const reports = [...dedicated.text().matchAll(/Match \w+: RED (\d+) \(\d+ tanks?\) BLUE (\d+)/g)];
    const last = reports[reports.length - 1];
    return last ? Number(last[1]) + Number(last[2]) : 0;
  };
  await waitForLog({name: 'Server', text: () => (hostTotal() >= total(scored) ? 'yes' : '')}, /yes/,
                   'the host\'s report to show the page\'s score', 5000);
  assert.ok(!/NetServer: connection \d+ closed/.test(dedicated.text()), 'nobody left or was cut off');
  await context.close();
});

test('a page served over https:// joins over wss:// through the TLS proxy in front of tanks-server and the game server', async () => {
  // The operator's setup: one TLS proxy takes https:// for tanks-server and wss:// for the game
  // server's WebSocket port; the fleet lists the proxy's port for pages.
  const tlsDir = fs.mkdtempSync(path.join(dir, 'tls-'));
  const certificate = tls.throwawayCertificate(tlsDir);
  const fleetKey = `${key}-tls`;
  const backend = await h.startServer(h.webRoot, {TANKS_SERVER_FLEET_KEY: fleetKey});
  stops.push(async () => { await backend.stop(); backend.cleanUp(); });
  const pagePort = await tls.freePort();
  const gamePort = await tls.freePort();
  const dedicated = program('TlsServer', ['--server', '--port', '0', '--listen-websocket', '0', '--mode', 'TDM',
                                          '--fleet', backend.origin, '--listed-websocket-port', String(gamePort)],
                            {TANKS_FLEET_KEY: fleetKey});
  const webSocketPort = Number((await waitForLog(dedicated, /Accepting WebSocket connections on TCP port (\d+)\./,
                                                 'its WebSocket port'))[1]);
  await waitForLog(dedicated, /In the fleet at /, 'the dedicated server in the fleet');
  const proxy = await tls.startTlsProxy(tlsDir, certificate, [{listen: pagePort, to: backend.port},
                                                              {listen: gamePort, to: webSocketPort}]);
  stops.push(() => proxy.stop());

  // Chromium trusts the throwaway certificate and no other.
  const secureBrowser = await h.launchBrowser([`--ignore-certificate-errors-spki-list=${certificate.spki}`]);
  stops.push(() => secureBrowser.close());
  const context = await secureBrowser.newContext(h.phone);
  const page = await context.newPage();
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  const {touch, joined} = await playOnline(page, `https://127.0.0.1:${pagePort}/game/`);
  assert.ok(lines.some((l) => new RegExp(`connected to wss://127\\.0\\.0\\.1:${gamePort} as connection`).test(l)),
            lines.join('\n'));
  await waitForLog(dedicated, /opened from 127\.0\.0\.1:\d+ \(WebSocket\)/, 'the page\'s connection through the proxy');
  await fireUntilConfirmed(page, touch, joined.rightStick);
  assert.ok(!/NetServer: connection \d+ closed/.test(dedicated.text()), 'the page was not cut off');
  await context.close();
});
