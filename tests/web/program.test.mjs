// The game program's own ways in the page, in a real browser (Debian's chromium as a phone,
// against a tanks-server of the test's own): the pause while the page is hidden, the options a
// page address may carry, and the addresses the game hands to the browser (store pages in a new
// tab, the sister application through an Android intent address).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import * as h from './harness.mjs';

const live = h.serverAndBrowserPerFile();

// Every address the game asks the browser to open is recorded instead of opened.
function recordOpenedAddresses() {
  window.openedAddresses = [];
  window.open = (url, target) => {
    window.openedAddresses.push([String(url), String(target)]);
    return null;
  };
}

// The page's console, kept for the test to read.
function keepConsole(page) {
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  return lines;
}

test('the game pauses while the page is hidden and resumes when it shows again', async () => {
  const context = await live.browser.newContext(h.phone);
  const {page, state} = await h.openMenu(context, live.server.url);
  assert.equal(state.paused, false);
  // What the browser does when the player switches apps or tabs: the document says it is
  // hidden and tells the page so.
  const show = (hidden) => page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', {configurable: true, get: () => hidden});
    Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => (hidden ? 'hidden' : 'visible')});
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await show(true);
  assert.equal((await h.gameState(page)).paused, true, 'hidden: paused');
  await show(false);
  const back = await h.waitForState(page, (s) => s.menu, 'the menu after the page shows again');
  assert.equal(back.paused, false, 'shown: resumed');
  await context.close();
});

test('a page address sets how a match plays and nothing else', async () => {
  const context = await live.browser.newContext(h.phone);
  const page = await context.newPage();
  const lines = keepConsole(page);
  // quick-play and bots are play options; content and connect would point the game at other
  // files and hosts, and are left out.
  await page.goto(live.server.url + '?quick-play&bots=2&content=/etc&connect=10.1.2.3:7777');
  const match = await h.waitForState(page, h.inMatch, 'a quick match on this device');
  assert.equal(match.scene.startsWith('TDM') || match.scene.startsWith('CTF'), true, match.scene);
  for (const name of ['content', 'connect']) {
    assert.ok(lines.some((l) => l.includes(`sets no option "${name}"`)), `"${name}" is refused: ${lines.join('\n')}`);
  }
  assert.ok(!lines.some((l) => l.includes('10.1.2.3')), 'no connection to the refused host is tried');
  await context.close();
});

test('the sister application opens through an Android intent address, elsewhere its store page in a new tab', async () => {
  const cases = [
    {name: 'Android', profile: h.phone,
     opened: [['intent://#Intent;package=com.moltrane;S.browser_fallback_url=' +
               'https%3A%2F%2Fplay.google.com%2Fstore%2Fapps%2Fdetails%3Fid%3Dcom.moltrane;end', '_self']]},
    {name: 'a desktop browser', profile: {...h.phone, isMobile: false, userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/124.0'},
     opened: [['https://play.google.com/store/apps/details?id=com.moltrane', '_blank']]},
  ];
  for (const c of cases) {
    const context = await live.browser.newContext(c.profile);
    await context.addInitScript(recordOpenedAddresses);
    const {page, state} = await h.openMenu(context, live.server.url);
    const touch = await h.Touch.open(page);
    await touch.tap(...h.centre(state.buttons['MORE GAMES']));
    const dialog = await h.waitForState(page, (s) => s.buttons.OPEN, 'the sister application dialog');
    await touch.tap(...h.centre(dialog.buttons.OPEN));
    await h.waitForState(page, (s) => !s.buttons.OPEN, 'the dialog to close');
    assert.deepEqual(await page.evaluate(() => window.openedAddresses), c.opened, c.name);
    await context.close();
  }
});

test('rating the game is not offered while no store page is set (its store address holds the placeholder package)', async () => {
  const context = await live.browser.newContext(h.phone);
  await context.addInitScript(recordOpenedAddresses);
  const page = await context.newPage();
  await page.goto(live.server.url);
  const menu = await h.waitForState(page, (s) => s.menu, 'the main menu');
  assert.equal(menu.buttons['RATE US'], undefined, 'no RATE US button without a page to open');
  assert.ok(menu.buttons['MORE GAMES'], 'MORE GAMES opens the default store page of the sister application');
  assert.deepEqual(await page.evaluate(() => window.openedAddresses), []);
  await context.close();
});

// The page's settings file, as a player's device would keep it: written into the game's
// IndexedDB folder, then the page reloaded so the game reads it at its start.
async function useSettings(page, settings) {
  await page.evaluate(async (text) => {
    FS.writeFile('/data/tanks/settings.json', text);
    Module.tanksStorage.save('/data/tanks/settings.json');
    await Module.tanksStorage.settled();
  }, JSON.stringify(settings));
  await page.reload();
  return h.waitForState(page, (s) => s.menu, 'the menu with the settings');
}

test("with this game's store page set, rating it opens that page in a new tab", async () => {
  const ratePage = 'https://play.google.com/store/apps/details?id=com.example.tanks';
  const context = await live.browser.newContext(h.phone);
  await context.addInitScript(recordOpenedAddresses);
  const {page} = await h.openMenu(context, live.server.url);
  const menu = await useSettings(page, {ratePage});
  const touch = await h.Touch.open(page);
  await touch.tap(...h.centre(menu.buttons['RATE US']));
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => window.openedAddresses), [[ratePage, '_blank']]);
  await context.close();
});

test("on a touch screen a text field takes its text from the browser's prompt, which brings up the keyboard", async () => {
  const context = await live.browser.newContext(h.phone);
  const page = await context.newPage();
  const asked = [];
  page.on('dialog', async (dialog) => {
    asked.push([dialog.type(), dialog.defaultValue()]);
    await dialog.accept('Tanker\tOne');  // a control character the field drops
  });
  await page.goto(live.server.url + '?menu-window=settings');
  const settings = await h.waitForState(page, (s) => s.menu && s.fields.NameField, 'the settings window');
  const touch = await h.Touch.open(page);
  await touch.tap(...h.centre(settings.fields.NameField));
  await page.waitForTimeout(300);
  assert.deepEqual(asked, [['prompt', settings.playerName]], 'one prompt, filled with the stored name');
  await touch.tap(...h.centre(settings.buttons['SAVE AND CLOSE']));
  const saved = await h.waitForState(page, (s) => s.playerName !== settings.playerName, 'the new name stored');
  assert.equal(saved.playerName, 'TankerOne');
  await context.close();
});
