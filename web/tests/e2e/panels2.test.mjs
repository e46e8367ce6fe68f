// The library, catalog, settings and logs panels in Chromium through the
// fake shell: each renders in the three languages and both themes without a
// console error or an untranslated key, and their main paths send the
// commands they should.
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
const PANELS = ['local', 'catalog', 'appsettings', 'logs'];
// A text that still looks like a translation key.
const RAW_KEY = /\b(common|logs|logsd|appsettings|vs|apihelp|v2|local|locald|catalog|catalogd|sidebar|language|titlebar|errors|gif|clip)\.[a-z0-9_]+/;
const BASE_SETTINGS = { sceneLevelMigrated2: true };

const LOGS = [
  { timestamp: '2026-12-12T10:00:00.000+00:00', level: 'info', module: 'startup', message: 'Calyvane started' },
  { timestamp: '2026-12-12T10:00:01.000+00:00', level: 'warn', module: 'mpv', message: 'slow start', data: { ms: 900 } },
  { timestamp: '2026-12-12T10:00:02.000+00:00', level: 'error', module: 'mpv', message: 'player exited' },
];

describe('library, catalog, settings and logs panels', { skip }, () => {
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

  async function open({ locale = 'en', theme = 'dark', replies, settings = {}, section } = {}) {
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
    if (replies) await page.addInitScript(fakeShellScript(replies, { ui_language: locale, ...BASE_SETTINGS, ...settings }));
    await page.goto(`${server.origin}/settings2.html`, { waitUntil: 'load' });
    await page.waitForSelector('nav.sidebar [data-mode="space"]', { timeout: 10_000 });
    if (section) await page.click(`[data-mode="${section}"]`);
    return { page, errors };
  }

  const commands = (page, cmd) =>
    page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c).map((x) => x.args ?? null), cmd);
  const toastTexts = (page) =>
    page.$$eval('.toast', (els) => els.map((el) => [el.dataset.kind, el.querySelector('.toast-text').textContent]));

  for (const locale of ['ru', 'en', 'zh-CN']) {
    for (const theme of ['dark', 'light']) {
      test(`every panel renders in ${locale}, ${theme}`, async () => {
        const { page, errors } = await open({ locale, theme });
        for (const id of PANELS) {
          await page.click(`[data-mode="${id}"]`);
          await page.waitForSelector('main.panel-host .panel');
          // Let the mounted panel read its samples.
          await page.waitForTimeout(150);
          const text = await page.textContent('main.panel-host');
          assert.doesNotMatch(text, RAW_KEY, `${id}: ${text.match(RAW_KEY)?.[0]}`);
          mkdirSync(ARTIFACTS, { recursive: true });
          await page.screenshot({ path: join(ARTIFACTS, `panel-${id}-${locale}-${theme}.png`) });
        }
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
  }

  test('logs: native entries newest first, stats, live feed under the level filter, level change and its refusal', async () => {
    const { page, errors } = await open({
      section: 'logs',
      replies: {
        logs_get: { ok: true, value: LOGS },
        logs_get_modules: { ok: true, value: ['mpv', 'startup'] },
        logs_get_stats: { ok: true, value: { totalEntries: 3, byLevel: { error: 1, info: 1, warn: 1 }, fileSizeBytes: 4096 } },
        logs_get_level: { ok: true, value: 'info' },
        logs_get_levels: { ok: true, value: ['debug', 'info', 'warn', 'error'] },
        logs_set_level: { ok: false, error: '[E_LOG_LEVEL] loud' },
      },
    });
    await page.waitForSelector('.log-row');
    assert.deepEqual(await page.$$eval('.log-row .log-message', (els) => els.map((e) => e.firstChild.textContent)), [
      'player exited',
      'slow start',
      'Calyvane started',
    ]);
    assert.equal((await page.textContent('[data-testid="logs-stats"]')).trim(), 'Total: 3 | Errors: 1 | File: 4 KB');
    assert.match(await page.textContent('.log-row[data-level="WARN"] .log-data'), /\{"ms":900\}/);
    // Level filter WARN: the next reload sends it, live INFO entries stay out.
    await page.click('[aria-label="Filter by level"]');
    await page.click('.select-option:has-text("WARN")');
    await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.cmd === 'logs_get').length >= 2);
    assert.deepEqual((await commands(page, 'logs_get')).at(-1), { filter: { level: 'WARN' } });
    await page.waitForFunction(() => window.__fakeShell.listenerCount('logs:new-entry') === 1);
    await page.evaluate(() =>
      window.__fakeShell.emit('logs:new-entry', [
        { timestamp: '2026-12-12T10:00:05Z', level: 'info', module: 'core', message: 'quiet' },
        { timestamp: '2026-12-12T10:00:06Z', level: 'error', module: 'core', message: 'loud' },
      ]),
    );
    await page.waitForFunction(() => document.querySelector('.log-row .log-message')?.textContent.startsWith('loud'));
    assert.equal(await page.locator('.log-row:has-text("quiet")').count(), 0);
    // A refused recording level puts the selector back and shows the error.
    await page.click('[aria-label="Log recording level"]');
    await page.click('.select-option:has-text("ERROR")');
    await page.waitForSelector('.toast[data-kind="err"]');
    assert.equal((await page.textContent('[aria-label="Log recording level"] span')).trim(), 'Record: INFO');
    assert.deepEqual(await commands(page, 'logs_set_level'), [{ level: 'error' }]);
    // Turning live off ends the subscription.
    await page.click('.logs-live [role="switch"]');
    await page.waitForFunction(() => window.__fakeShell.listenerCount('logs:new-entry') === 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('logs: typing is debounced into one reload; a failed clear keeps the list', async () => {
    const { page } = await open({
      section: 'logs',
      replies: { logs_get: { ok: true, value: LOGS }, logs_clear: { ok: false, error: '[E_IO] busy' } },
    });
    await page.waitForSelector('.log-row');
    const before = (await commands(page, 'logs_get')).length;
    // Five keystrokes, as the input sees them, within one task: however slow
    // the machine, no gap between them can pass the debounce.
    await page.evaluate(() => {
      const input = document.querySelector('.logs-search input');
      for (const value of ['m', 'mp', 'mpv', 'mpv ', 'mpv p']) {
        input.value = value;
        input.dispatchEvent(new InputEvent('input', { bubbles: true, data: value.at(-1), inputType: 'insertText' }));
      }
    });
    // The reload comes once the debounce has run out; nothing after it.
    await page.waitForFunction(
      (n) => window.__fakeShell.calls.filter((x) => x.cmd === 'logs_get').length > n,
      before,
      { timeout: 10000 },
    );
    await page.waitForTimeout(700);
    const sent = (await commands(page, 'logs_get')).slice(before);
    assert.deepEqual(sent, [{ filter: { search: 'mpv p' } }]);
    await page.click('button[aria-label="Clear"]');
    await page.waitForSelector('.toast[data-kind="err"]');
    assert.deepEqual(await toastTexts(page), [['err', 'Could not clear the logs']]);
    assert.equal(await page.locator('.log-row').count(), 3);
    await page.close();
  });

  test('settings: a failed switch write reverts; the autostart offer is answered once; import refuses a list', async () => {
    const { page, errors } = await open({
      section: 'appsettings',
      replies: {
        set_splash_enabled: { ok: false, error: '[E_IO] disk' },
        is_splash_enabled: { ok: true, value: true },
        get_wallpaper_monitor_mode: { ok: true, value: 'span' },
        get_resource_usage: {
          ok: true,
          value: {
            totalCpuPercent: 3.2,
            totalMemMb: 210,
            cores: 8,
            processes: [
              { name: 'calyvane.exe', count: 1, cpuPercent: 1.1, memMb: 90 },
              { name: 'mpv.exe', count: 2, cpuPercent: 2.1, memMb: 120 },
            ],
          },
        },
      },
    });
    await page.waitForSelector('[data-testid="autostart-offer"]');
    const splash = page.locator('[role="switch"][aria-label="Splash screen at startup"]');
    assert.equal(await splash.getAttribute('aria-checked'), 'true');
    await splash.click();
    await page.waitForSelector('.toast[data-kind="err"]');
    assert.equal(await splash.getAttribute('aria-checked'), 'true');
    assert.deepEqual(await commands(page, 'set_splash_enabled'), [{ enabled: false }]);
    // The layout as the native side reports it.
    assert.equal(await page.getAttribute('.segmented button:has-text("Span across all")', 'aria-pressed'), 'true');
    // Resource rows name the known groups.
    await page.waitForSelector('[data-testid="resource-usage"] [data-process="mpv.exe"]');
    assert.match(await page.textContent('[data-process="mpv.exe"]'), /Video player ×2.*CPU 2.1% · 120 MB/);
    // The offer goes away for good after "Not now".
    await page.click('[data-testid="autostart-offer"] button:has-text("Not now")');
    assert.equal(await page.locator('[data-testid="autostart-offer"]').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('calyvane.autostartAsked')), '1');
    // Importing a JSON list never reaches the native side.
    await page.setInputFiles('[data-testid="import-input"]', { name: 'list.json', mimeType: 'application/json', buffer: Buffer.from('[1,2]') });
    await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('import')));
    assert.deepEqual(await commands(page, 'import_settings'), []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('settings: export is saved by the shell into Downloads; import of an object re-reads the panel', async () => {
    const { page } = await open({
      section: 'appsettings',
      replies: { save_settings_export: { ok: true, value: '/home/u/Downloads/calyvane-settings (1).json' } },
    });
    await page.waitForSelector('[data-action="export"]');
    await page.click('[data-action="export"]');
    await page.waitForSelector('.toast[data-kind="ok"]');
    assert.equal((await commands(page, 'save_settings_export')).length, 1);
    assert.deepEqual(await commands(page, 'export_all_settings'), []);
    assert.match(await page.textContent('.toast[data-kind="ok"]'), /Settings exported: \/home\/u\/Downloads\/calyvane-settings \(1\)\.json/);
    const reads = (await commands(page, 'get_wallpaper_monitor_mode')).length;
    await page.setInputFiles('[data-testid="import-input"]', {
      name: 'calyvane-settings.json',
      mimeType: 'application/json',
      buffer: Buffer.from('{"theme":"light"}'),
    });
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'import_settings'));
    assert.deepEqual(await commands(page, 'import_settings'), [{ settings: { theme: 'light' } }]);
    await page.waitForFunction((n) => window.__fakeShell.calls.filter((c) => c.cmd === 'get_wallpaper_monitor_mode').length > n, reads);
    await page.close();
  });

  test('local: native library, hover preview, delete with the disk switch, live refresh, cancelled picker', async () => {
    const library = {
      'id-1': { id: 'id-1', filePath: '/home/u/Videos/Calyvane/sea.mp4', fileName: 'sea.mp4', title: 'Sea', duration: 0, fileSize: 1536 * 1024 * 1024, thumbnail: null, isFavorite: false, addedAt: 1_800_000_000, format: 'mp4' },
      'id-2': { id: 'id-2', filePath: '/home/u/Videos/Calyvane/fire.gif', fileName: 'fire.gif', title: 'Fire', duration: 8, fileSize: 2 * 1024 * 1024, thumbnail: null, isFavorite: true, addedAt: 1_700_000_000, format: 'gif' },
    };
    const { page, errors } = await open({
      section: 'local',
      replies: { get_all_local_videos: { ok: true, value: library }, 'plugin:dialog|open': { ok: true, value: null } },
    });
    await page.waitForSelector('.local-card');
    assert.deepEqual(await page.$$eval('.local-card', (els) => els.map((e) => e.dataset.id)), ['id-1', 'id-2']);
    assert.match(await page.textContent('.panel-sub'), /2 in Local/);
    // No 0:00 for a zero length; the size in gigabytes; GIF entries offer no "Create GIF".
    assert.equal(await page.locator('.local-card[data-id="id-1"] .local-duration').count(), 0);
    assert.match(await page.textContent('.local-card[data-id="id-1"] .local-meta'), /1\.5 GB/);
    assert.equal(await page.locator('.local-card[data-id="id-2"] button[title="Create GIF"]').count(), 0);
    // Hovering a thumbnail plays its file through the asset scheme.
    await page.hover('.local-card[data-id="id-1"] .local-thumb');
    const preview = await page.waitForSelector('.local-card[data-id="id-1"] video.local-preview');
    assert.equal(await preview.getAttribute('src'), 'asset://localhost/' + encodeURIComponent('/home/u/Videos/Calyvane/sea.mp4'));
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => !document.querySelector('video.local-preview'));
    // Favourites filter.
    await page.click('[data-filter="favorites"]');
    assert.deepEqual(await page.$$eval('.local-card', (els) => els.map((e) => e.dataset.id)), ['id-2']);
    await page.click('[data-filter="all"]');
    // Playing a card goes through the player: the guard, then the launch of
    // its file, and the footer shows the entry as playing.
    await page.click('.local-card[data-id="id-1"] .local-thumb');
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'mpv_launch'));
    const order = await page.evaluate(() =>
      window.__fakeShell.calls.map((c) => c.cmd).filter((c) => c === 'mpv_launch' || c === 'settings_window_mark_playback_guard'),
    );
    assert.deepEqual(order, ['settings_window_mark_playback_guard', 'mpv_launch']);
    assert.deepEqual(await commands(page, 'mpv_launch'), [{ videoPath: '/home/u/Videos/Calyvane/sea.mp4' }]);
    await page.waitForFunction(() => document.querySelector('[data-footer="media"]')?.dataset.state === 'playing');
    assert.equal(await page.textContent('.footer-video-title'), 'Sea');
    // The same card again pauses it, and the footer says so.
    await page.click('.local-card[data-id="id-1"] .local-thumb');
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'mpv_pause'));
    assert.equal(await page.getAttribute('[data-footer="media"]', 'data-state'), 'paused');
    assert.equal((await commands(page, 'mpv_launch')).length, 1);
    await page.mouse.move(5, 5);
    // Delete with the disk switch on.
    await page.click('.local-card[data-id="id-1"] button[title="Delete"]');
    await page.click('[role="dialog"] [role="switch"]');
    await page.click('[data-action="confirm-delete"]');
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'delete_local_video'));
    assert.deepEqual(await commands(page, 'delete_local_video'), [{ id: 'id-1', deleteFromDisk: true }]);
    // A change in the library folder brings the index up to date without the rescan button.
    const loads = (await commands(page, 'get_all_local_videos')).length;
    const scans = (await commands(page, 'scan_local_videos_folder')).length;
    await page.evaluate(() => window.__fakeShell.emit('localvideos:file-changed', { path: '/x' }));
    await page.waitForFunction((n) => window.__fakeShell.calls.filter((c) => c.cmd === 'get_all_local_videos').length > n, loads);
    assert.equal((await commands(page, 'scan_local_videos_folder')).length, scans + 1);
    // A dismissed picker shows nothing and imports nothing.
    const toasts = await page.locator('.toast').count();
    await page.click('.local-panel .panel-head button.primary');
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'plugin:dialog|open'));
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.toast').count(), toasts);
    assert.deepEqual(await commands(page, 'import_local_file'), []);
    const dialog = (await commands(page, 'plugin:dialog|open'))[0].options;
    assert.ok(dialog.filters[0].extensions.includes('m4v'));
    // Chromium has no asset scheme: the preview's load failure is the only error.
    assert.deepEqual(errors.filter((e) => !e.includes('ERR_UNKNOWN_URL_SCHEME')), []);
    await page.close();
  });

  test('catalog: a remote thumbnail that cannot be cached shows the glyph; one start per double click; a failed download offers the button again', async () => {
    const items = [
      { id: 'w1', source: 'motionbgs', title: 'Koi pond', thumbnail: 'https://cdn.catalog.test/koi.jpg', resolution: '3840x2160' },
      { id: 'w2', source: 'mylivewallpapers', title: '', thumbnail: 'javascript:alert(1)' },
    ];
    const { page, errors } = await open({
      section: 'catalog',
      replies: {
        catalog_list_sources: { ok: true, value: [{ id: 'motionbgs', name: 'x' }, { id: 'mylivewallpapers', name: 'y' }] },
        catalog_search: { ok: true, value: { items, nextPage: null } },
        cache_thumbnail: { ok: false, error: '[E_HTTP] 404' },
        catalog_download_wallpaper: { ok: false, error: '[E_SRC_REJECTED] blocked' },
      },
    });
    await page.waitForSelector('.catalog-card');
    assert.match(await page.textContent('.catalog-toolbar'), /MotionBGs.*MyLiveWallpapers|MyLiveWallpapers.*MotionBGs/);
    assert.equal(await page.textContent('.catalog-card[data-id="w2"] .local-title'), 'Untitled');
    // Only the http(s) address is sent to the cache; its failure leaves the glyph, never the remote address.
    await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.cmd === 'cache_thumbnail').length >= 1);
    assert.deepEqual(await commands(page, 'cache_thumbnail'), [{ url: 'https://cdn.catalog.test/koi.jpg' }]);
    assert.equal(await page.locator('img[src^="https://cdn.catalog.test"]').count(), 0);
    // Double click: one stream, even when the first click's start has
    // answered before the second click arrives (a slow machine).
    const thumb = await page.locator('.catalog-card[data-id="w1"] .local-thumb').boundingBox();
    await page.mouse.move(thumb.x + thumb.width / 2, thumb.y + thumb.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForSelector('.toast');
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    assert.deepEqual(await commands(page, 'catalog_play_stream'), [{ source: 'motionbgs', id: 'w1' }]);
    // A refused download shows its error and the download button again.
    await page.click('.catalog-card[data-id="w1"] button[title="Download to Local"]');
    await page.waitForSelector('.toast[data-kind="err"]');
    await page.waitForSelector('.catalog-card[data-id="w1"] button[title="Download to Local"]');
    assert.equal(await page.locator('.catalog-card[data-id="w1"] [role="progressbar"]').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
