// The settings popup in Chromium, served from the embedded asset table:
// every section in the three languages and both themes, the section choice
// and the frame's toasts through the fake shell, and the drop target.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './support/browser.mjs';
import { assetServerPath, startAssetServer } from './support/asset-server.mjs';
import { fakeShellScript } from './support/fake-shell.mjs';

const skip = !assetServerPath() || process.env.CALYVANE_WEB_EMBEDDED === '0'
  ? 'the embedded asset table was not built' : false;
const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '../../../test-artifacts');
const COMPACT = { width: 780, height: 660 };
const SECTIONS = ['space', 'video', 'local', 'catalog', 'saveclip', 'gif', 'appsettings', 'logs'];
const SPACE_LABEL = { ru: 'Космос', en: 'Space', 'zh-CN': '太空' };
const SAVE_FAILED = 'Не удалось сохранить настройки';

describe('settings popup', { skip }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startAssetServer();
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    server?.stop();
  });

  async function open({ locale = 'ru', theme = 'dark', shell, query = '' } = {}) {
    const page = await browser.context.newPage();
    await page.setViewportSize(COMPACT);
    const errors = [];
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(([l, th]) => {
      localStorage.setItem('calyvane_language', l);
      localStorage.setItem('calyvane-theme', th);
    }, [locale, theme]);
    if (shell) await page.addInitScript(shell);
    await page.goto(`${server.origin}/settings2.html${query}`, { waitUntil: 'load' });
    await page.waitForSelector('nav.sidebar [data-mode="space"]', { timeout: 10_000 });
    return { page, errors };
  }

  const commands = (page) => page.evaluate(() => window.__fakeShell.calls.map((c) => ({ cmd: c.cmd, args: c.args })));
  const toastTexts = (page) => page.$$eval('.toast', (els) => els.map((el) => [el.dataset.kind, el.querySelector('.toast-text').textContent]));

  for (const locale of ['ru', 'en', 'zh-CN']) {
    for (const theme of ['dark', 'light']) {
      test(`mock mode: every section renders in ${locale}, ${theme}`, async () => {
        const { page, errors } = await open({ locale, theme });
        assert.equal(await page.getAttribute('html', 'lang'), locale);
        assert.equal(await page.getAttribute('html', 'data-theme'), theme);
        assert.equal((await page.textContent('[data-mode="space"] .label')).trim(), SPACE_LABEL[locale]);
        for (const id of SECTIONS) {
          const row = page.locator(`[data-mode="${id}"]`);
          await row.click();
          assert.equal(await row.getAttribute('aria-current'), 'page');
          const label = (await row.getAttribute('aria-label')).trim();
          assert.doesNotMatch(label, /^sidebar\./);
          assert.equal((await page.textContent('main.panel-host h2')).trim(), label);
          assert.equal(await page.locator('nav [aria-current="page"]').count(), 1);
        }
        // The frame's own chrome: the user menu's dialogs open and close.
        await page.click('.user-card');
        await page.click('.menu-item >> nth=0');
        assert.equal(await page.locator('[role="dialog"]').count(), 1);
        await page.keyboard.press('Escape');
        await page.click('.user-card');
        await page.click('.menu-item >> nth=2');
        await page.waitForSelector('[role="dialog"] .modal-foot button');
        const body = await page.textContent('[role="dialog"] .modal-body');
        assert.match(body, /Updater is only available in the desktop app/);
        await page.keyboard.press('Escape');
        // A picture per language in dark, and English in light.
        if (theme === 'dark' || locale === 'en') {
          mkdirSync(ARTIFACTS, { recursive: true });
          await page.click('[data-mode="space"]');
          await page.mouse.move(COMPACT.width - 20, COMPACT.height - 20);
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(ARTIFACTS, `popup-compact-${locale}-${theme}.png`) });
        }
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
  }

  test('the showcase renders every component and windows its 2000 tiles', async () => {
    const { page, errors } = await open({ locale: 'en', query: '?showcase' });
    await page.waitForSelector('.showcase-tile');
    const initial = await page.locator('.showcase-tile').count();
    assert.ok(initial > 0 && initial < 200, `tiles in the document: ${initial}`);
    assert.equal(await page.locator('.showcase [role="progressbar"]').count(), 2);
    await page.evaluate(() => {
      const host = document.querySelector('main.panel-host');
      host.scrollTop = host.scrollHeight;
    });
    await page.waitForFunction(() => [...document.querySelectorAll('.showcase-tile')].some((el) => el.textContent === '2000'));
    assert.ok((await page.locator('.showcase-tile').count()) < 200);
    // A taller window leaves no blank rows at the bottom.
    await page.setViewportSize({ width: COMPACT.width, height: 1000 });
    await page.evaluate(() => {
      const host = document.querySelector('main.panel-host');
      host.scrollTop = host.scrollHeight / 2;
    });
    await page.waitForTimeout(100);
    const gap = await page.evaluate(() => {
      const host = document.querySelector('main.panel-host').getBoundingClientRect();
      const tiles = [...document.querySelectorAll('.showcase-tile')].map((el) => el.getBoundingClientRect());
      return host.bottom - Math.max(...tiles.map((r) => r.bottom));
    });
    assert.ok(gap <= 0, `blank space below the last rendered tile: ${gap}px`);
    await page.screenshot({ path: join(ARTIFACTS, 'showcase-en-dark.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('choosing space asks for application mode space; other sections never change the mode', async () => {
    const { page, errors } = await open({ shell: fakeShellScript({}, { ui_language: 'ru', sceneLevelMigrated2: true }) });
    await page.waitForTimeout(200);
    const modeCalls = async () => (await commands(page)).filter((c) => c.cmd === 'set_app_mode');
    for (const id of SECTIONS.filter((s) => s !== 'space')) await page.click(`[data-mode="${id}"]`);
    await page.waitForTimeout(200);
    assert.deepEqual(await modeCalls(), []);
    await page.click('[data-mode="space"]');
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'set_app_mode'));
    assert.deepEqual(await modeCalls(), [{ cmd: 'set_app_mode', args: { mode: 'space' } }]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('two store write failures give two error toasts', async () => {
    const shell = fakeShellScript(
      { set_setting: { ok: false, error: '[E_IO] disk full' } },
      { ui_language: 'ru', scene: { quality: 'low' } },
    );
    // Every toast shown is kept, so one that times out on a slow machine still counts.
    const seen = `window.__toastsSeen = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList?.contains('toast')) window.__toastsSeen.push(n);
      }).observe(document, { childList: true, subtree: true });`;
    const { page } = await open({ shell: shell + seen });
    const shown = () => page.evaluate(() => window.__toastsSeen.map((el) => [el.dataset.kind, el.querySelector('.toast-text').textContent]));
    await page.waitForFunction(() => window.__toastsSeen.length === 1);
    assert.deepEqual(await shown(), [['err', SAVE_FAILED]]);
    // The second failure comes after the first toast is on screen.
    await page.click('[data-mode="video"]');
    await page.click('[data-mode="space"]');
    await page.waitForFunction(() => window.__toastsSeen.length === 2);
    assert.deepEqual(await shown(), [['err', SAVE_FAILED], ['err', SAVE_FAILED]]);
    await page.close();
  });

  test('drops: a ".txt" does nothing; videos are added and the Local panel is mounted afresh', async () => {
    const { page, errors } = await open({ shell: fakeShellScript({}, { ui_language: 'ru', sceneLevelMigrated2: true }) });
    await page.waitForFunction(() => window.__fakeShell.listenerCount('calyvane://drag-drop') === 1);
    const before = (await commands(page)).length;
    await page.evaluate(() => window.__fakeShell.emit('calyvane://drag-drop', { type: 'drop', paths: ['/home/u/notes.txt'] }));
    await page.waitForTimeout(300);
    assert.deepEqual((await commands(page)).slice(before), []);
    assert.equal(await page.locator('.toast').count(), 0);

    await page.click('[data-mode="local"]');
    const key = await page.getAttribute('main.panel-host', 'data-panel-key');
    await page.evaluate(() =>
      window.__fakeShell.emit('calyvane://drag-drop', { type: 'drop', paths: ['/v/a.mp4', '/v/b.txt', '/v/c.webm'] }),
    );
    await page.waitForFunction(() => document.querySelectorAll('.toast').length === 2);
    const added = (await commands(page)).filter((c) => c.cmd === 'add_local_file').map((c) => c.args.filePath);
    assert.deepEqual(added, ['/v/a.mp4', '/v/c.webm']);
    assert.equal(await page.getAttribute('main.panel-host', 'data-panel-key'), String(Number(key) + 1));
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('update flows: the pending-update button installs; a check that finds nothing shows the version', async () => {
    const shell = fakeShellScript(
      {
        get_pending_update: { ok: true, value: '2.1.0' },
        check_app_update: { ok: true, value: null },
        'plugin:app|version': { ok: true, value: '1.4.2' },
      },
      { ui_language: 'en', sceneLevelMigrated2: true },
    );
    const { page, errors } = await open({ locale: 'en', shell });
    const pending = page.locator('nav button[aria-label="Update 2.1.0"]');
    await pending.waitFor();
    await pending.click();
    await page.waitForSelector('.toast[data-kind="ok"]');
    assert.deepEqual(await toastTexts(page), [['ok', 'Installing the update…']]);
    assert.ok((await commands(page)).some((c) => c.cmd === 'install_app_update'));

    await page.click('.user-card');
    await page.click('.menu-item >> nth=2');
    await page.waitForSelector('[role="dialog"] .modal-foot button');
    assert.equal((await page.textContent('[role="dialog"] .modal-body')).trim(), 'You have the latest version — 1.4.2');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the title bar works the window through the shell; a failed host toasts', async () => {
    const { page } = await open({ shell: fakeShellScript({}, { ui_language: 'en', sceneLevelMigrated2: true }) });
    await page.waitForFunction(() => window.__fakeShell.listenerCount('wallpaper-host-failed') === 1);
    for (const cls of ['minimize', 'maximize', 'close']) await page.click(`.titlebar-btn.${cls}`);
    const windowCalls = (await commands(page)).filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd);
    assert.deepEqual(windowCalls, ['plugin:window|minimize', 'plugin:window|toggle_maximize', 'plugin:window|hide']);
    assert.equal(await page.getAttribute('header.titlebar', 'data-calyvane-drag-region'), '');
    await page.evaluate(() => window.__fakeShell.emit('wallpaper-host-failed', null));
    await page.waitForSelector('.toast[data-kind="err"]');
    await page.close();
  });

  test('at the minimum size the user card stays in view; the donation card glyph is an icon-font glyph', async () => {
    const shell = fakeShellScript({ get_pending_update: { ok: true, value: '2.1.0' } }, { ui_language: 'ru', sceneLevelMigrated2: true });
    const { page, errors } = await open({ shell });
    await page.setViewportSize({ width: 680, height: 540 });
    await page.locator('nav button.update').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const card = await page.locator('.user-card').boundingBox();
    assert.ok(card && card.y >= 0 && card.y + card.height <= 540, `user card at ${JSON.stringify(card)}`);
    const hit = await page.evaluate(({ x, y }) => !!document.elementFromPoint(x, y)?.closest('.user-card'),
      { x: card.x + card.width / 2, y: card.y + card.height / 2 });
    assert.ok(hit, 'the user card is not covered');
    // The rows scroll instead: the last one can be brought into view and chosen.
    await page.click('[data-mode="logs"]');
    assert.equal(await page.getAttribute('[data-mode="logs"]', 'aria-current'), 'page');
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'popup-min-size.png') });

    await page.click('.user-card');
    await page.click('.menu-item >> nth=0');
    const glyph = page.locator('[role="dialog"] .donate-glyph >> nth=0');
    await glyph.waitFor();
    await page.evaluate(() => document.fonts.ready);
    const box = await glyph.locator('.icon').boundingBox();
    const family = await glyph.locator('.icon').evaluate((el) => getComputedStyle(el).fontFamily);
    assert.match(family, /Material Symbols/);
    // One ligature glyph is about as wide as it is high; the spelled-out name would be several times wider.
    assert.ok(box && box.width <= 32, `card glyph ${box?.width}px wide`);
    assert.ok(await page.evaluate(() => document.fonts.check('16px "Material Symbols Outlined"', 'credit_card')));
    await page.screenshot({ path: join(ARTIFACTS, 'popup-donation-dialog.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The glass surfaces paint a blurred copy of the backdrop instead of
  // blurring it live; they must still look like the live blur. Each variant
  // is a style laid over the page: the live 28 px blur of the backdrop (the
  // reference), and bare tints (a glass that lost its blur: the backdrop's
  // stars show through it sharp).
  const LIVE_BLUR = `.sidebar, .app-footer { background: var(--glass-1) !important; }
    .card { background: var(--glass-2) !important; }
    .sidebar, .app-footer, .card { backdrop-filter: blur(28px) !important; }`;
  const BARE = `.sidebar, .app-footer { background: var(--glass-1) !important; }
    .card { background: var(--glass-2) !important; }`;

  // The largest difference of a colour channel (0..255) between the page
  // under two styles, over the glass surfaces in view.
  async function glassDifference(page, styleA, styleB) {
    const shot = async (css) => {
      // A constructed sheet: the page's policy refuses an injected <style>.
      await page.evaluate((text) => {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(text);
        document.adoptedStyleSheets = [sheet];
        return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }, css);
      return (await page.screenshot()).toString('base64');
    };
    const [a, b] = [await shot(styleA), await shot(styleB)];
    return page.evaluate(async ([pa, pb]) => {
      const pixels = async (b64) => {
        const img = new Image();
        img.src = 'data:image/png;base64,' + b64;
        await img.decode();
        const c = new OffscreenCanvas(img.width, img.height);
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, img.width, img.height);
      };
      const [A, B] = [await pixels(pa), await pixels(pb)];
      let largest = 0;
      for (const el of document.querySelectorAll('.sidebar, .card, .app-footer')) {
        const r = el.getBoundingClientRect();
        for (let y = Math.max(0, Math.ceil(r.top)); y < Math.min(A.height, Math.floor(r.bottom)); y++) {
          for (let x = Math.max(0, Math.ceil(r.left)); x < Math.min(A.width, Math.floor(r.right)); x++) {
            const i = (y * A.width + x) * 4;
            for (let k = 0; k < 3; k++) largest = Math.max(largest, Math.abs(A.data[i + k] - B.data[i + k]));
          }
        }
      }
      return largest;
    }, [a, b]);
  }

  for (const theme of ['dark', 'light']) {
    test(`the glass shows the backdrop as a live blur would and draws no live blur, ${theme}`, async () => {
      const page = await browser.context.newPage();
      await page.setViewportSize(COMPACT);
      // At rest: the backdrop's drift holds still, as the copy does.
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.addInitScript((th) => localStorage.setItem('calyvane-theme', th), theme);
      await page.goto(`${server.origin}/settings2.html`, { waitUntil: 'load' });
      await page.waitForSelector('main.panel-host .card');
      await page.evaluate(() => document.fonts.ready);
      const live = await page.$$eval('.sidebar, .card, .app-footer', (els) =>
        els.filter((el) => getComputedStyle(el).backdropFilter !== 'none').length);
      assert.equal(live, 0, 'no glass surface blurs its backdrop live');
      const shipped = await glassDifference(page, '', LIVE_BLUR);
      assert.ok(shipped <= 6, `the glass differs from the live blur by up to ${shipped} of 255`);
      // The light theme's near-white glass all but hides the backdrop: only
      // the dark one tells a blur from none.
      if (theme === 'dark') {
        const bare = await glassDifference(page, BARE, LIVE_BLUR);
        assert.ok(bare >= 12, `bare tints differ from the live blur by only ${bare} of 255`);
      }
      await page.close();
    });
  }
});
