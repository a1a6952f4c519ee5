// What the browser tests, the screenshot script and the page benchmark share: a tanks-server of
// their own on a free 127.0.0.1 port serving the browser build, Debian's chromium driven by
// playwright-core (installed by scripts/setup-browser-tests; it brings no browser), a phone
// profile, the game's own state read through its debug hook, and touches sent through the
// DevTools protocol so that several fingers can be down at once.
//
// Settings (the CTest entry sets them): TANKS_SERVER_BIN (tanks-server), TANKS_WEB_ROOT (the
// browser build, default build-web of the checkout), TANKS_CHROMIUM (default: chromium on PATH),
// TANKS_NODE_CACHE (where playwright-core lives).
import {spawn, execFileSync} from 'node:child_process';
import {createRequire} from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {before, after} from 'node:test';
import {fileURLToPath} from 'node:url';

const checkout = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

export const webRoot = path.resolve(process.env.TANKS_WEB_ROOT || path.join(checkout, 'build-web'));
export const serverBin = process.env.TANKS_SERVER_BIN || path.join(checkout, 'build', 'server', 'tanks-server');

// A landscape phone of about 6.1 inches (CSS pixels), touch only.
export const phone = {
  viewport: {width: 844, height: 390},
  screen: {width: 844, height: 390},
  deviceScaleFactor: 2,
  isMobile: true,
  hasTouch: true,
  userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
             'Chrome/124.0.0.0 Mobile Safari/537.36',
};

export function loadPlaywright() {
  const cache = process.env.TANKS_NODE_CACHE ||
      path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'tanks', 'node');
  const require = createRequire(path.join(cache, 'package.json'));
  try {
    return require('playwright-core');
  } catch (e) {
    throw new Error(`playwright-core is not installed in ${cache}: run scripts/setup-browser-tests`);
  }
}

function findChromium() {
  if (process.env.TANKS_CHROMIUM) return process.env.TANKS_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'}).trim();
    } catch (e) { /* next name */ }
  }
  throw new Error('no chromium on PATH: run scripts/setup (Debian package chromium)');
}

// Headless chromium rendering WebGL 2 with its software renderer; it reaches no other host.
const browserOptions = () => ({
  executablePath: findChromium(),
  headless: true,
  args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
         '--disable-background-networking', '--no-first-run', '--disable-component-update',
         '--disable-sync', '--disable-quic'],
});

// `args`: more of chromium's switches (a test's throwaway certificate, for one).
export async function launchBrowser(args = []) {
  const options = browserOptions();
  return loadPlaywright().chromium.launch({...options, args: [...options.args, ...args]});
}

// A phone with a profile on disk, as a user's browser has: the browser offers to install a
// page only there (never in an off-the-record context such as newContext() gives).
export async function launchPhoneWithProfile() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tanks-profile-'));
  const context = await loadPlaywright().chromium.launchPersistentContext(dir, {...browserOptions(), ...phone});
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(dir, {recursive: true, force: true});
  };
  return context;
}

export const checkoutDir = checkout;

export function assertBuild(root = webRoot) {
  for (const file of ['index.html', 'tanks.js', 'tanks.wasm', 'sw.js', 'manifest.webmanifest']) {
    if (!fs.existsSync(path.join(root, file))) {
      throw new Error(`the browser build has no ${file} in ${root}: run make web`);
    }
  }
}

// tanks-server on a free port of 127.0.0.1 serving the build (or `root`), with its own
// database file.
// `env`: extra environment of the server (a test's fleet key, for one).
export async function startServer(root = webRoot, env = {}) {
  assertBuild(root);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tanks-web-'));
  const portFile = path.join(dir, 'port');
  const log = fs.openSync(path.join(dir, 'server.log'), 'a');
  const child = spawn(serverBin, ['--port', '0', '--port-file', portFile, '--web-root', root,
                                  '--storage', `sqlite:${dir}/server.db`],
                      {stdio: ['ignore', log, log], env: {...process.env, ...env}});
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let port = 0;
  for (let i = 0; i < 500 && !port; i++) {
    if (child.exitCode !== null) break;
    try {
      port = Number(fs.readFileSync(portFile, 'utf8').trim());
    } catch (e) {
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  if (!port) {
    child.kill('SIGKILL');
    throw new Error('tanks-server did not start: ' + fs.readFileSync(path.join(dir, 'server.log'), 'utf8'));
  }
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    url: `http://127.0.0.1:${port}/game/`,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    },
    cleanUp() {
      fs.closeSync(log);
      fs.rmSync(dir, {recursive: true, force: true});
    },
  };
}

// A test file's own tanks-server and chromium, started before its first test and stopped after
// its last (node:test hooks, so call it at the top of a test file). `server` and `browser` are
// set while the tests run.
export function serverAndBrowserPerFile() {
  const live = {server: null, browser: null};
  before(async () => {
    live.server = await startServer();
    live.browser = await launchBrowser();
  });
  after(async () => {
    await live.browser?.close();
    await live.server?.stop();
    live.server?.cleanUp();
  });
  return live;
}

// The game's state as its hook reports it, or null while the program is not running yet.
export async function gameState(page) {
  const text = await page.evaluate(() => {
    if (typeof Module === 'undefined' || typeof Module.ccall !== 'function') return null;
    try {
      return Module.ccall('tanks_debug_state', 'string', [], []);
    } catch (e) {
      return null;  // the runtime is still starting
    }
  });
  return text ? JSON.parse(text) : null;
}

// Polls the hook until `test(state)` holds; fails with the last state seen.
export async function waitForState(page, test, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let state = null;
  while (Date.now() < end) {
    state = await gameState(page);
    if (state && test(state)) return state;
    await page.waitForTimeout(50);
  }
  throw new Error(`waited ${timeoutMs} ms for ${what}; last state: ${JSON.stringify(state)}`);
}

// The menu with PLAY offered and the account's balances known.
export const menuShown = (s) => Boolean(s.menu && s.buttons && s.buttons.PLAY) && !s.localTank &&
    Number.isInteger(s.battles) && Number.isInteger(s.gold);
export const inMatch = (s) => Boolean(s.localTank);

// Fingers on the touch screen through the DevTools protocol: each call gives the full set of
// fingers down, and the browser works out which were pressed, moved or lifted.
export class Touch {
  constructor(cdp) {
    this.cdp = cdp;
    this.down = new Map();  // name -> [x, y]
    this.ids = new Map();   // name -> the protocol's number for that finger
  }
  static async open(page) {
    return new Touch(await page.context().newCDPSession(page));
  }
  async send(type) {
    const touchPoints = [...this.down].map(([name, [x, y]]) =>
      ({x, y, id: this.ids.get(name), radiusX: 8, radiusY: 8, force: 1}));
    await this.cdp.send('Input.dispatchTouchEvent', {type, touchPoints});
  }
  async press(id, x, y) {
    if (!this.ids.has(id)) this.ids.set(id, this.ids.size + 1);
    this.down.set(id, [x, y]);
    await this.send('touchStart');
  }
  async move(id, x, y) {
    this.down.set(id, [x, y]);
    await this.send('touchMove');
  }
  // Moves one finger in `steps` even steps, as a finger drags.
  async drag(id, x, y, steps = 8) {
    const [x0, y0] = this.down.get(id);
    for (let i = 1; i <= steps; i++) {
      await this.move(id, x0 + ((x - x0) * i) / steps, y0 + ((y - y0) * i) / steps);
    }
  }
  async lift(id) {
    this.down.delete(id);
    if (this.down.size === 0) await this.cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
    else await this.send('touchEnd');
  }
  async tap(x, y) {
    await this.press('tap', x, y);
    await this.lift('tap');
  }
}

export function centre([x, y, w, h]) {
  return [x + w / 2, y + h / 2];
}

// Opens the page in `context` and waits for the menu; returns the page and its state.
export async function openMenu(context, url) {
  const page = await context.newPage();
  await page.goto(url);
  const state = await waitForState(page, menuShown, 'the main menu');
  return {page, state};
}

// Taps PLAY and waits for this device's tank in the match.
export async function play(page, touch) {
  const menu = await waitForState(page, menuShown, 'the main menu');
  await touch.tap(...centre(menu.buttons.PLAY));
  return waitForState(page, inMatch, 'the local tank in a match');
}
