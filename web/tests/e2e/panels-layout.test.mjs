// The popup at the sizes its window really has: the default 780x660 and the
// smallest the window may be made, 680x540. Card grids fall to the column
// counts of their breakpoints (and only there), text on the always-dark
// heroes stays readable in both themes, and an error reply that is not a
// text shows its words. Pictures of the Space, Downloads and Settings panels
// at the default size in both themes are kept in test-artifacts.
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
const DEFAULT = { width: 780, height: 660 };
const MINIMUM = { width: 680, height: 540 };

// Each grid, where it lives, and its column count at a window width.
const GRIDS = [
  { name: 'space cards', section: 'space', selector: '.space-cards', columns: (w) => (w <= 1100 ? 1 : 2) },
  { name: 'recent universes', section: 'space', selector: '.space-recent', columns: (w) => (w <= 1100 ? 3 : 5) },
  { name: 'playlists tab', section: 'video', tab: 'playlists', selector: '.playlists-tab', columns: (w) => (w <= 980 ? 1 : 2) },
  { name: 'downloads', section: 'saveclip', selector: '.dl-columns', columns: (w) => (w <= 980 ? 1 : 2) },
  { name: 'settings cards', section: 'appsettings', selector: '.settings-cards', columns: (w) => (w <= 900 ? 1 : 2) },
];
// The two sizes of the window, and both sides of every breakpoint.
const WIDTHS = [MINIMUM.width, DEFAULT.width, 900, 901, 980, 981, 1100, 1101];

// WCAG contrast of each text on a hero, composed in the page from computed
// colours: the hero's colour, the mean colour of its picture, the veil at the
// text's place, every background between the hero and the text, then the
// text's own colour. Disabled controls are left out, as WCAG leaves them.
async function heroContrasts(page, heroSelector) {
  return page.evaluate(async (selector) => {
    const hero = document.querySelector(selector);
    if (!hero) return null;
    const parse = (text) => {
      const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text);
      return m ? [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]] : [0, 0, 0, 0];
    };
    const over = (top, under) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
    };
    const luminance = (c) => {
      const lin = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    // The mean colour of a picture (an image, or an element's background), drawn small.
    const meanOf = async (el) => {
      const url = el instanceof HTMLImageElement ? el.currentSrc : /url\("?([^")]+)"?\)/.exec(getComputedStyle(el).backgroundImage)?.[1];
      if (!url) return null;
      const img = new Image();
      img.src = url;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = 64;
      canvas.height = 36;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0, 64, 36);
      const data = ctx.getImageData(0, 0, 64, 36).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < data.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += data[i + k];
      return sum.map((v) => v / (data.length / 4)).concat(1);
    };
    // A two-stop horizontal gradient's colour at a fraction of the width.
    const gradientAt = (el, f) => {
      const stops = getComputedStyle(el).backgroundImage.match(/rgba?\([^)]*\)/g) ?? [];
      if (stops.length !== 2) return [0, 0, 0, 0];
      const [a, b] = stops.map(parse);
      return a.map((v, i) => v + (b[i] - v) * f);
    };
    const page = parse(getComputedStyle(document.documentElement).backgroundColor);
    let base = over(parse(getComputedStyle(hero).backgroundColor), page);
    const picture = hero.querySelector('.hero-picture, .hero-bg');
    const mean = picture && (await meanOf(picture));
    if (mean) base = over(mean, base);
    const veil = hero.querySelector('.hero-veil');
    const box = hero.getBoundingClientRect();
    const out = [];
    for (const el of hero.querySelectorAll('*')) {
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      const r = el.getBoundingClientRect();
      if (!own || r.width === 0 || el.closest(':disabled') || el.closest('.reseed-overlay')) continue;
      let bg = base;
      if (veil) bg = over(gradientAt(veil, (r.left + r.width / 2 - box.left) / box.width), bg);
      const chain = [];
      for (let p = el; p && p !== hero; p = p.parentElement) chain.unshift(p);
      for (const p of chain) bg = over(parse(getComputedStyle(p).backgroundColor), bg);
      const fg = over(parse(getComputedStyle(el).color), bg);
      out.push({ text: el.textContent.trim().slice(0, 30), cls: el.className, ratio: Math.round(ratio(fg, bg) * 100) / 100 });
    }
    return out;
  }, heroSelector);
}

describe('the popup at its own sizes', { skip }, () => {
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

  async function open({ theme = 'dark', size = DEFAULT, shell } = {}) {
    const page = await browser.context.newPage();
    await page.setViewportSize(size);
    await page.addInitScript((th) => {
      localStorage.setItem('calyvane_language', 'en');
      localStorage.setItem('calyvane-theme', th);
    }, theme);
    if (shell) await page.addInitScript(shell);
    await page.goto(`${server.origin}/settings2.html`, { waitUntil: 'load' });
    await page.waitForSelector('nav.sidebar [data-mode="space"]', { timeout: 10_000 });
    return page;
  }

  async function show(page, section, tab) {
    await page.click(`[data-mode="${section}"]`);
    if (tab) await page.click(`[role="tab"][data-tab="${tab}"]`);
  }

  const columns = (page, selector) =>
    page.$eval(selector, (el) => getComputedStyle(el).gridTemplateColumns.split(' ').filter(Boolean).length);

  test('card grids have the column counts of their breakpoints, at the default and the smallest window too', async () => {
    const page = await open();
    const failures = [];
    for (const grid of GRIDS) {
      await show(page, grid.section, grid.tab);
      // One universe in the history, so the recent grid is there.
      if (grid.selector === '.space-recent' && !(await page.$('.space-recent'))) await page.click('[data-action="random"]');
      await page.waitForSelector(grid.selector);
      for (const width of WIDTHS) {
        await page.setViewportSize({ width, height: width === MINIMUM.width ? MINIMUM.height : DEFAULT.height });
        const got = await columns(page, grid.selector);
        if (got !== grid.columns(width)) failures.push(`${grid.name} at ${width} px: ${got} columns, not ${grid.columns(width)}`);
      }
      await page.setViewportSize(DEFAULT);
    }
    assert.deepEqual(failures, []);
    await page.close();
  });

  for (const theme of ['dark', 'light']) {
    test(`text on the Space and Video heroes reads at 4.5:1 or better in the ${theme} theme; pictures at the default size`, async () => {
      const page = await open({ theme });
      const low = [];
      for (const size of [MINIMUM, DEFAULT]) {
        await page.setViewportSize(size);
        await show(page, 'space');
        await page.waitForSelector('.space-hero .hero-content');
        const space = await heroContrasts(page, '.space-hero');
        // The title, the live badge and the hero's buttons are all measured.
        const labels = space.map((m) => m.text);
        for (const text of ['Space', 'Simulation running', 'Random universe', 'Save frame']) assert.ok(labels.includes(text), `${text} in ${labels}`);
        await show(page, 'video');
        await page.waitForSelector('.video-hero .hero-content');
        const video = await heroContrasts(page, '.video-hero');
        assert.ok(video.some((m) => m.text === 'Watch'), video.map((m) => m.text).join());
        for (const m of [...space, ...video]) if (m.ratio < 4.5) low.push({ width: size.width, ...m });
      }
      assert.deepEqual(low, []);
      mkdirSync(ARTIFACTS, { recursive: true });
      for (const [section, ready] of [['space', '.space-hero'], ['saveclip', '.dl-columns'], ['appsettings', '.settings-cards']]) {
        await show(page, section);
        await page.waitForSelector(ready);
        await page.mouse.move(DEFAULT.width - 20, DEFAULT.height - 20);
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(ARTIFACTS, `popup-780x660-${section}-${theme}.png`) });
      }
      await page.close();
    });
  }

  test('an error reply that is not a text shows its words, never "[object Object]"', async () => {
    const page = await open({
      shell: fakeShellScript({
        logs_get_level: { ok: true, value: 'info' },
        logs_get_levels: { ok: true, value: ['debug', 'info', 'warn', 'error'] },
        logs_set_level: { ok: false, error: { message: 'the level is locked by policy' } },
      }),
    });
    await show(page, 'logs');
    await page.click('[aria-label="Log recording level"]');
    await page.click('.select-option:has-text("ERROR")');
    await page.waitForSelector('.toast[data-kind="err"]');
    assert.equal((await page.textContent('.toast[data-kind="err"] .toast-text')).trim(), 'the level is locked by policy');
    await page.close();
  });
});
