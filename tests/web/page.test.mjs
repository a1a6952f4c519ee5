// The game's page in a real browser: Debian's chromium, headless, as a landscape phone with a
// touch screen, against a tanks-server of the test's own serving the browser build. What the
// game does is read from its own state (the debug hook), not from pixels.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as h from './harness.mjs';

const live = h.serverAndBrowserPerFile();

// Every test starts on a fresh device: its own storage, service worker and caches.
async function device() {
  return live.browser.newContext(h.phone);
}

// The angle between two headings in degrees, 0 to 180.
function turn(a, b) {
  const d = Math.abs((((a - b) % 360) + 360) % 360);
  return Math.min(d, 360 - d);
}

test('the page loads on a phone and shows the menu of a fresh device', async () => {
  const context = await device();
  const {page, state} = await h.openMenu(context, live.server.url);
  assert.equal(state.localTank, null);
  assert.match(state.playerName, /^User\d{4}$/);
  assert.equal(state.battles, 1, 'a new account has one battle');
  assert.equal(state.gold, 0);
  // The canvas fills the landscape screen and takes every touch itself.
  const layout = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    const r = c.getBoundingClientRect();
    return {w: r.width, h: r.height, touchAction: getComputedStyle(c).touchAction,
            loadingHidden: document.getElementById('loading').hidden,
            errorHidden: document.getElementById('error').hidden};
  });
  assert.deepEqual(layout, {w: 844, h: 390, touchAction: 'none', loadingHidden: true, errorHidden: true});
  const [px, py] = h.centre(state.buttons.PLAY);
  assert.ok(px > 0 && px < 844 && py > 0 && py < 390, `PLAY at ${px},${py} is on the screen`);
  await context.close();
});

test('PLAY starts an offline match and the sticks drive the tank, turn the turret and fire', async () => {
  const context = await device();
  const {page} = await h.openMenu(context, live.server.url);
  const touch = await h.Touch.open(page);
  const start = await h.play(page, touch);
  assert.equal(start.battles, 0, 'the match cost the one battle');
  assert.equal(start.matchOver, false);
  assert.equal(start.localTank.shotsFired, 0);
  const [lx, ly] = start.leftStick;
  const [rx, ry] = start.rightStick;

  // Left finger pushes the stick forward and holds it there.
  await touch.press('left', lx, ly);
  await touch.drag('left', lx, ly - 60);
  const moved = await h.waitForState(page, (s) => s.localTank &&
      Math.hypot(s.localTank.x - start.localTank.x, s.localTank.z - start.localTank.z) > 1,
      'the tank to drive at least 1 unit', 10000);
  assert.ok(moved.localTank.health > 0);

  // A second finger on the right stick while the first still drives: aim right, then left.
  await touch.press('right', rx, ry);
  await touch.drag('right', rx + 60, ry);
  await page.waitForTimeout(1200);
  const aimedRight = (await h.gameState(page)).localTank;
  await touch.drag('right', rx - 60, ry);
  const aimedLeft = await h.waitForState(page, (s) => s.localTank &&
      turn(s.localTank.turretYaw, aimedRight.turretYaw) > 60,
      'the turret to turn from right to left', 10000);
  await touch.lift('right');
  await touch.lift('left');

  const fired = await h.waitForState(page, (s) => s.localTank && s.localTank.shotsFired > 0,
      'a shot', 5000);
  assert.ok(fired.localTank.shotsFired >= 1);
  assert.ok(turn(aimedLeft.localTank.turretYaw, aimedRight.turretYaw) > 60);

  // With both fingers up the tank stops where it is.
  await page.waitForTimeout(500);
  const rest = (await h.gameState(page)).localTank;
  await page.waitForTimeout(700);
  const later = (await h.gameState(page)).localTank;
  assert.ok(Math.hypot(later.x - rest.x, later.z - rest.z) < 0.3,
            `the tank went on from ${rest.x},${rest.z} to ${later.x},${later.z} with no finger down`);
  await context.close();
});

test('a reload keeps the preferences and the account', async () => {
  const context = await device();
  // "win-after": the player's team wins 2 s into the match, so the match pays its gold.
  const {page, state: first} = await h.openMenu(context, live.server.url + '?win-after=2');
  const touch = await h.Touch.open(page);
  await h.play(page, touch);
  const won = await h.waitForState(page, (s) => s.matchOver && s.gold > first.gold, 'the reward of a won match');
  await page.goto(live.server.url);
  const again = await h.waitForState(page, h.menuShown, 'the menu after the reload');
  assert.equal(again.playerName, first.playerName, 'the name written at the first start stays');
  assert.equal(again.gold, won.gold, 'the gold won stays');
  assert.equal(again.battles, first.battles - 1, 'the spent battle stays spent');
  // A closed tab too: a new page of the same device.
  await page.close();
  const {state: reopened} = await h.openMenu(context, live.server.url);
  assert.deepEqual([reopened.playerName, reopened.gold, reopened.battles],
                   [first.playerName, won.gold, first.battles - 1]);
  await context.close();
});

test('the installed page starts from its service worker with the server stopped', async () => {
  const own = await h.startServer();
  const context = await device();
  try {
    const {page} = await h.openMenu(context, own.url);
    const cached = await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.ready;
      const names = await caches.keys();
      const cache = await caches.open(names.find((n) => n.startsWith('tanks-')));
      return {scope: registration.scope, names, files: (await cache.keys()).map((r) => new URL(r.url).pathname)};
    });
    assert.equal(cached.scope, own.url);
    assert.equal(cached.names.length, 1);
    for (const file of ['/game/', '/game/index.html', '/game/tanks.js', '/game/tanks.wasm',
                        '/game/tanks.data', '/game/manifest.webmanifest']) {
      assert.ok(cached.files.includes(file), `${file} is cached (${cached.files})`);
    }
    await own.stop();
    const offline = await context.newPage();
    await offline.goto(own.url);
    const state = await h.waitForState(offline, h.menuShown, 'the menu without a server');
    assert.match(state.playerName, /^User\d{4}$/);
    const reach = await offline.evaluate(() => fetch('/health').then(() => 'answered', () => 'unreachable'));
    assert.equal(reach, 'unreachable', 'the server is really gone');
    // And it plays: an offline match needs nothing from the network.
    await h.play(offline, await h.Touch.open(offline));
  } finally {
    await context.close();
    await own.stop();
    own.cleanUp();
  }
});

test('a new build replaces the cached one at the next start', async () => {
  // A copy of the build that the test may change: one more file makes it a new build.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tanks-build-'));
  fs.cpSync(h.webRoot, root, {recursive: true});
  const stamp = () => execFileSync('bash', [path.join(h.checkoutDir, 'scripts', 'stamp-web'), root]);
  const version = () => fs.readFileSync(path.join(root, 'sw.js'), 'utf8').match(/const BUILD = '([^']+)'/)[1];
  stamp();
  const first = version();
  const own = await h.startServer(root);
  const context = await device();
  try {
    const {page} = await h.openMenu(context, own.url);
    // Under the software renderer the game's frames keep the page's thread busy from one
    // animation frame to the next, and the browser finishes a first installation only in an
    // idle moment (a phone's GPU leaves plenty; here it comes after a minute). The game's loop
    // stops while the browser's worker bookkeeping completes, as it does whenever the app is in
    // the background.
    await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.ready;
      Module.pauseMainLoop();
      await registration.update();
      Module.resumeMainLoop();
    });
    assert.deepEqual(await page.evaluate(() => caches.keys()), ['tanks-' + first]);

    fs.writeFileSync(path.join(root, 'notes.txt'), 'the next build\n');
    stamp();
    const second = version();
    assert.notEqual(second, first);
    await page.reload();  // the browser finds the changed worker and installs it
    await h.waitForState(page, h.menuShown, 'the menu after the reload');
    // Waits (up to 15 s) for the new worker to take over and clear the old cache.
    const caches = await page.evaluate((wanted) => new Promise((resolve) => {
      const end = Date.now() + 15000;
      const look = async () => {
        const names = await caches.keys();
        if ((names.length === 1 && names[0] === wanted) || Date.now() > end) resolve(names);
        else setTimeout(look, 100);
      };
      look();
    }), 'tanks-' + second);
    assert.deepEqual(caches, ['tanks-' + second], 'the old build\'s cache is gone');
    await page.reload();
    await h.waitForState(page, h.menuShown, 'the menu of the new build');
    assert.equal(await page.evaluate(() => BUILD), second, 'the page itself is the new build');
  } finally {
    await context.close();
    await own.stop();
    own.cleanUp();
    fs.rmSync(root, {recursive: true, force: true});
  }
});

test('the browser accepts the manifest and the service worker as an installable app', async () => {
  const context = await h.launchPhoneWithProfile();
  const {page} = await h.openMenu(context, live.server.url);
  await page.evaluate(() => navigator.serviceWorker.ready);
  // Installability is judged for a page that its worker controls.
  await page.evaluate(() => navigator.serviceWorker.controller || new Promise((resolve) =>
    navigator.serviceWorker.addEventListener('controllerchange', resolve, {once: true})));
  const cdp = await context.newCDPSession(page);
  const manifest = await cdp.send('Page.getAppManifest');
  assert.deepEqual(manifest.errors, []);
  assert.equal(manifest.url, live.server.url + 'manifest.webmanifest');
  const data = JSON.parse(manifest.data);
  assert.equal(data.display, 'fullscreen');
  assert.equal(data.orientation, 'landscape');
  assert.deepEqual(data.icons.filter((i) => i.purpose === 'any').map((i) => i.sizes), ['192x192', '512x512']);
  const {installabilityErrors} = await cdp.send('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors, []);
  await context.close();
});

test('a browser without WebAssembly or WebGL 2 is told so instead of a blank page', async () => {
  const cases = [
    {lacks: 'WebAssembly', script: () => { delete globalThis.WebAssembly; }},
    {lacks: 'WebGL 2', script: () => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' ? null : real.call(this, kind, ...rest);
      };
    }},
  ];
  for (const c of cases) {
    const context = await device();
    await context.addInitScript(c.script);
    const page = await context.newPage();
    await page.goto(live.server.url);
    await page.waitForSelector('#error:not([hidden])', {timeout: 10000});
    const text = await page.textContent('#error-text');
    assert.match(text, new RegExp(`lacks ${c.lacks}`), c.lacks);
    assert.equal(await page.evaluate(() => typeof Module.ccall), 'undefined', 'the program was not loaded');
    await context.close();
  }
});
