// The Downloads and GIF panels in Chromium: each renders in the three
// languages and both themes without a console error or an untranslated key;
// through the fake shell a clip follows its own progress into the queue, a
// removed running row cancels its job, catalog downloads join the queue, and
// a library file handed over from Local makes a GIF from its path.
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
const VIEW = { width: 900, height: 640 };
const RAW_KEY = /\b(common|sc|v2|local|sidebar|search|player|errors|gif|clip|dl)\.[a-z0-9_]+/;
const BASE_SETTINGS = { sceneLevelMigrated2: true };
const VIDEO = 'https://www.youtube.com/watch?v=abcdefghijk';
const INFO = { id: 'abcdefghijk', title: 'Northern lights', duration: 1800, thumbnail: null, channel: 'Sky', channelId: null, uploadDate: null, viewCount: null, description: null, formats: [] };

describe('downloads and GIF panels', { skip }, () => {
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

  async function open({ locale = 'en', theme = 'dark', replies, section } = {}) {
    const page = await browser.context.newPage();
    await page.setViewportSize(VIEW);
    const errors = [];
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(([l, th]) => {
      localStorage.setItem('calyvane_language', l);
      localStorage.setItem('calyvane-theme', th);
    }, [locale, theme]);
    if (replies) await page.addInitScript(fakeShellScript(replies, { ui_language: locale, ...BASE_SETTINGS }));
    await page.goto(`${server.origin}/settings2.html`, { waitUntil: 'load' });
    await page.waitForSelector('nav.sidebar [data-mode="space"]', { timeout: 10_000 });
    if (section) await page.click(`[data-mode="${section}"]`);
    return { page, errors };
  }

  const commands = (page, cmd) =>
    page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c).map((x) => x.args ?? null), cmd);
  const toastTexts = (page) => page.$$eval('.toast', (els) => els.map((el) => [el.dataset.kind, el.querySelector('.toast-text').textContent]));
  const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__fakeShell.emit(n, p), [name, payload]);

  for (const locale of ['ru', 'en', 'zh-CN']) {
    test(`both panels render in ${locale}, dark and light`, async () => {
      // Outside the shell the panels work on samples: a fetched video, and
      // a save that fails, which leaves a failed row in the queue. The theme
      // is the root's attribute alone, so one page shows both.
      const { page, errors } = await open({ locale, theme: 'dark', section: 'saveclip' });
      await page.fill('.downloads-panel .dl-url input', VIDEO);
      await page.click('.downloads-panel [data-action="fetch"]');
      await page.waitForSelector('[data-testid="video-meta"]');
      await page.click('[data-action="download"]');
      await page.waitForSelector('.dl-row[data-status="error"]');
      mkdirSync(ARTIFACTS, { recursive: true });
      for (const id of ['saveclip', 'gif']) {
        if (id === 'gif') {
          await page.click('[data-mode="gif"]');
          await page.fill('.gif-panel .dl-url input', VIDEO);
          await page.click('.gif-panel [data-action="fetch"]');
          await page.waitForSelector('.gif-panel [data-testid="video-meta"]');
        }
        const text = await page.textContent('main.panel-host');
        assert.doesNotMatch(text, RAW_KEY, `${id}: ${text.match(RAW_KEY)?.[0]}`);
        assert.equal(await page.locator('[data-panel-placeholder]').count(), 0);
        await page.evaluate(() => document.querySelector('main.panel-host')?.scrollTo(0, 0));
        for (const theme of ['dark', 'light']) {
          await page.evaluate((th) => document.documentElement.setAttribute('data-theme', th), theme);
          // Colours ease over a fifth of a second; the picture waits for them.
          await page.waitForTimeout(400);
          await page.screenshot({ path: join(ARTIFACTS, `panel-${id}-${locale}-${theme}.png`) });
        }
        await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('downloads: a clip follows only its own progress, the downgrade hint, cancel by removing a running row, catalog rows', async () => {
    const { page, errors } = await open({
      section: 'saveclip',
      replies: {
        get_video_info: { ok: true, value: INFO },
        save_local_clip: { ok: true, value: { id: 'lv1', filePath: '/v/clip.mp4', title: 'Northern lights', height: 1080 }, hold: true },
        save_local_clip_gif: { ok: false, error: '[E_DOWNLOAD_STALLED]', hold: true },
        cancel_local_download: { ok: true, value: true },
      },
    });
    await page.fill('.dl-url input', 'abcdefghijk');
    await page.press('.dl-url input', 'Enter');
    await page.waitForSelector('[data-testid="video-meta"]');
    assert.deepEqual(await commands(page, 'get_video_info'), [{ url: VIDEO }]);
    // 30 min long: the end is capped at 5:00; the estimate at 1080p is 300 MB.
    assert.equal(await page.inputValue('.dl-times .input:nth-child(2) input'), '5:00');
    assert.equal((await page.textContent('[data-testid="range-line"]')).trim(), '5:00 · about 300 MB');
    await page.fill('.dl-times .input:nth-child(1) input', '1:30');
    await page.fill('.dl-times .input:nth-child(2) input', '90');
    assert.equal(await page.isDisabled('[data-action="download"]'), true);
    await page.click('.dl-presets button:has-text("30 s")');
    assert.equal(await page.inputValue('.dl-times .input:nth-child(2) input'), '2:00');
    await page.click('button[aria-pressed]:has-text("4K")');
    await page.click('[data-action="download"]');
    await page.waitForSelector('.dl-row[data-status="downloading"]');
    assert.deepEqual(await commands(page, 'save_local_clip'), [
      { url: VIDEO, startTime: '1:30', endTime: '2:00', title: 'Northern lights', quality: '2160', downloadId: 'abcdefghijk#1' },
    ]);
    // The first id binds the row; another job's events do not move it.
    await emit(page, 'local-video:save-progress', { progress: 40, videoId: 'job-a', phase: 'downloading' });
    await emit(page, 'local-video:save-progress', { progress: 90, videoId: 'job-b', phase: 'other' });
    await page.waitForFunction(() => document.querySelector('.dl-row .dl-phase')?.textContent === 'downloading');
    assert.equal(await page.getAttribute('.dl-row .progress', 'aria-valuenow'), '40');
    await page.evaluate(() => window.__fakeShell.release('save_local_clip'));
    await page.waitForSelector('.dl-row[data-status="complete"]');
    const toasts = (await toastTexts(page)).map(([, text]) => text);
    assert.ok(toasts.includes('Clip saved to Local'), toasts.join(' | '));
    assert.ok(toasts.some((text) => text.includes('not available in the chosen quality')), toasts.join(' | '));
    // A GIF of 30 s at 480 px and 10 fps needs no confirmation; removing its
    // running row cancels the job and its late failure stays silent.
    await page.click('.segmented button:has-text("GIF")');
    await page.click('[data-action="download"]');
    await page.waitForSelector('.dl-row[data-status="downloading"]');
    await page.click('.dl-row[data-status="downloading"] button[aria-label="Cancel download"]');
    assert.deepEqual(await commands(page, 'cancel_local_download'), [{ downloadId: 'abcdefghijk#2' }]);
    // Catalog downloads show in the queue.
    await emit(page, 'catalog:download-progress', { source: 'motionbgs', id: '9', title: 'Nebula', progress: 25 });
    await page.waitForSelector('.dl-row[data-id="catalog_motionbgs_9"]');
    // The cancelled job's late failure: no toast, no row.
    await page.evaluate(() => window.__fakeShell.release('save_local_clip_gif'));
    await page.waitForFunction(() => window.__fakeShell.heldCount('save_local_clip_gif') === 0);
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.toast[data-kind="err"]').count(), 0);
    assert.deepEqual(await page.$$eval('.dl-row', (els) => els.map((e) => [e.dataset.id, e.dataset.status])), [
      ['catalog_motionbgs_9', 'downloading'],
      ['abcdefghijk#1', 'complete'],
    ]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('gif: a library file from Local needs no link, asks before a big GIF and sends the file path', async () => {
    const library = {
      'id-1': { id: 'id-1', filePath: '/home/u/Videos/Calyvane/sea.mp4', fileName: 'sea.mp4', title: 'Sea', duration: 700, fileSize: 1024, thumbnail: null, addedAt: 1_800_000_000, format: 'mp4' },
    };
    const { page, errors } = await open({
      section: 'local',
      replies: {
        get_all_local_videos: { ok: true, value: library },
        save_local_clip_gif: { ok: true, value: { id: 'g1', filePath: '/home/u/Videos/Calyvane/sea.gif', title: 'Sea' }, hold: true },
      },
    });
    await page.waitForSelector('.local-card');
    await page.click('.local-card[data-id="id-1"] button[title="Create GIF"]');
    await page.waitForSelector('.gif-panel [data-testid="video-meta"]');
    assert.equal(await page.locator('.gif-panel .dl-url').count(), 0);
    assert.match(await page.textContent('.gif-panel [data-testid="video-meta"]'), /Sea.*11:40/);
    // Ten minutes at 480 px: confirmation first, nothing sent on cancel.
    await page.fill('.gif-panel .dl-times .input:nth-child(2) input', '10:00');
    await page.click('[data-action="create"]');
    await page.waitForSelector('[role="dialog"]');
    assert.match(await page.textContent('[role="dialog"]'), /longer than 5 minutes \(10:00\)/);
    await page.click('[role="dialog"] button:has-text("Cancel")');
    assert.deepEqual(await commands(page, 'save_local_clip_gif'), []);
    await page.click('[data-action="create"]');
    await page.click('[data-action="confirm-gif"]');
    await page.waitForSelector('button:has-text("Creating…")');
    await emit(page, 'local-video:gif-progress', { progress: 55, videoId: 'x', phase: 'encoding' });
    await page.waitForFunction(() => document.querySelector('.gif-progress')?.textContent.includes('encoding'));
    await page.evaluate(() => window.__fakeShell.release('save_local_clip_gif'));
    await page.waitForSelector('.gif-panel button:has-text("Go to Local")');
    assert.deepEqual(await commands(page, 'save_local_clip_gif'), [
      { url: '/home/u/Videos/Calyvane/sea.mp4', startTime: '0:00', endTime: '10:00', title: 'Sea', width: 480, fps: 15 },
    ]);
    assert.equal(await page.getAttribute('.gif-progress .progress', 'aria-valuenow'), '100');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
