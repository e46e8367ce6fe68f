// The three pages as the shell serves them: the embedded bytes with the
// served content security policy, loaded in Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './support/browser.mjs';
import { assetServerPath, startAssetServer } from './support/asset-server.mjs';
import { fakeShellScript } from './support/fake-shell.mjs';

const DARK = [0x0b, 0x0e, 0x14];
const LIGHT = [0xee, 0xf1, 0xf6];
const skip = !assetServerPath() || process.env.CALYVANE_WEB_EMBEDDED === '0'
  ? 'the embedded asset table was not built' : false;

// Collects policy violations from the very start of the document.
const watchViolations = `
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });`;

describe('served pages', { skip, timeout: 120_000 }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startAssetServer();
    browser = await launchChromium();
    await browser.context.addInitScript(watchViolations);
  });
  after(async () => {
    await browser?.close();
    server?.stop();
  });

  async function open(path, { theme, blockBundles = false, init } = {}) {
    const page = await browser.context.newPage();
    const consoleErrors = [];
    page.on('console', (m) => {
      if (m.type() === 'error') consoleErrors.push(m.text());
    });
    if (theme !== undefined) {
      await page.addInitScript((value) => {
        if (value === null) localStorage.removeItem('calyvane-theme');
        else localStorage.setItem('calyvane-theme', value);
      }, theme);
    }
    if (init) await page.addInitScript(init);
    if (blockBundles) await page.route('**/assets/**', (route) => route.abort());
    await page.goto(server.origin + path, { waitUntil: 'load' });
    return { page, consoleErrors };
  }

  async function backgroundAt(page) {
    const png = await page.screenshot({ clip: { x: 2, y: 2, width: 1, height: 1 } });
    // A 1x1 screenshot: read the pixel back through the browser's decoder.
    return page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = new OffscreenCanvas(1, 1);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3));
    }, png.toString('base64'));
  }

  for (const path of ['/index.html', '/settings2.html', '/wallpaper.html']) {
    test(`${path} loads without a policy violation`, async () => {
      const { page, consoleErrors } = await open(path);
      await page.waitForTimeout(300);
      const violations = await page.evaluate(() => window.__violations);
      assert.deepEqual(violations, []);
      assert.deepEqual(consoleErrors.filter((t) => /Content Security Policy|Trusted Type/i.test(t)), []);
      await page.close();
    });
  }

  test('/index.html runs no script at all', async () => {
    const page = await browser.context.newPage();
    const scripts = [];
    page.on('request', (r) => {
      if (r.resourceType() === 'script') scripts.push(r.url());
    });
    await page.goto(server.origin + '/index.html', { waitUntil: 'load' });
    assert.deepEqual(scripts, []);
    assert.equal(await page.evaluate(() => document.scripts.length), 0);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    await page.close();
  });

  // The anti-flash script alone decides the first frame: the bundles are
  // kept from loading so nothing later can repaint.
  const themes = [
    ['light', LIGHT, 'light'],
    ['dark', DARK, 'dark'],
    ['Light', DARK, 'dark'],
    ['', DARK, 'dark'],
    [null, DARK, 'dark'],
  ];
  for (const [stored, colour, attribute] of themes) {
    test(`calyvane-theme=${JSON.stringify(stored)} paints the first frame ${colour}`, async () => {
      const { page } = await open('/settings2.html', { theme: stored, blockBundles: true });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), attribute);
      assert.deepEqual(await backgroundAt(page), colour);
      await page.close();
    });
  }

  test('an inline script that no longer matches its hash is blocked', async () => {
    const page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem('calyvane-theme', 'light'));
    await page.route('**/settings2.html', async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace("theme === 'light'", "theme == 'light'");
      await route.fulfill({ response, body });
    });
    await page.route('**/assets/**', (route) => route.abort());
    await page.goto(server.origin + '/settings2.html', { waitUntil: 'load' });
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-theme')), false);
    assert.deepEqual(await backgroundAt(page), DARK);
    const violations = await page.evaluate(() => window.__violations);
    assert.ok(violations.some((v) => v.startsWith('script-src')), JSON.stringify(violations));
    await page.close();
  });

  // The nonce makes browsers ignore 'unsafe-inline' for style elements;
  // style attributes in markup (the UI library's templates have them) must
  // still apply.
  test('style attributes in inserted markup still apply under the served policy', async () => {
    const { page } = await open('/settings2.html');
    const width = await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<div id="probe" style="width:7px;height:3px"></div>');
      return getComputedStyle(document.getElementById('probe')).width;
    });
    assert.equal(width, '7px');
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    await page.close();
  });

  test('connect-src admits only the loopback development server for sockets', async () => {
    const { page } = await open('/settings2.html');
    const outcome = await page.evaluate(async () => {
      const attempt = (url) => {
        try {
          new WebSocket(url).onerror = () => {};
          return 'created';
        } catch (e) {
          return e.name;
        }
      };
      const results = [attempt('ws://localhost:1421/'), attempt('ws://127.0.0.1:9/'), attempt('wss://example.com/')];
      await new Promise((r) => setTimeout(r, 200));
      return { results, violations: window.__violations };
    });
    assert.deepEqual(outcome.results[0], 'created');
    const blocked = outcome.violations.filter((v) => v.startsWith('connect-src'));
    assert.equal(blocked.length, 2, JSON.stringify(outcome));
    assert.ok(!blocked.some((v) => v.includes('localhost:1421')), JSON.stringify(outcome));
    await page.close();
  });

  test('icon ligatures render as one glyph', async () => {
    const { page } = await open('/settings2.html');
    const widths = await page.evaluate(async () => {
      await document.fonts.load('24px "Material Symbols Outlined"', 'rocket_launch');
      const span = document.createElement('span');
      span.className = 'material-symbols-outlined';
      span.textContent = 'rocket_launch';
      document.body.append(span);
      const icon = span.getBoundingClientRect().width;
      span.style.fontFamily = 'monospace';
      const text = span.getBoundingClientRect().width;
      return { icon, text };
    });
    assert.ok(widths.icon > 20 && widths.icon < 28, JSON.stringify(widths));
    assert.ok(widths.text > 100, JSON.stringify(widths));
    await page.close();
  });

  test('inside the fake shell the settings page takes its language from the store and follows other windows', async () => {
    const init = fakeShellScript({}, { ui_language: 'en' });
    const { page } = await open('/settings2.html', { init });
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    assert.equal(await page.evaluate(() => localStorage.getItem('calyvane_language')), 'en');
    await page.waitForFunction(() => window.__fakeShell.listenerCount('calyvane:language-changed') === 1);
    await page.evaluate(() => window.__fakeShell.emit('calyvane:language-changed', 'zh-CN'));
    await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
    const calls = await page.evaluate(() => window.__fakeShell.calls.map((c) => c.cmd + ':' + (c.args?.key ?? '')));
    assert.ok(calls.includes('get_setting:ui_language'), JSON.stringify(calls));
    assert.ok(!calls.includes('set_setting:ui_language'), 'a stored choice is not written back');
    const violations = await page.evaluate(() => window.__violations);
    assert.deepEqual(violations, []);
    await page.close();
  });
});
