// The Space and Video panels and the footer in Chromium, served from the
// embedded asset table, against the fake shell: each panel in the three
// languages and both themes (screenshots kept), and the paths a user takes.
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
// A dictionary key left on screen: a known group, a dot, a lower-case name.
const UNTRANSLATED = /\b(?:v2|player|yt|space|skybox|gallery|playlists|search|hero|modal|common|sc|mode|content|vstatus|sidebar|local)\.[a-z_]+/;
const FAVORITES_LABEL = { ru: 'Избранное', en: 'Favorites', 'zh-CN': '收藏' };

const pixel = (hue) =>
  'data:image/svg+xml;charset=utf-8,' +
  encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="32" height="18"><rect width="32" height="18" fill="hsl(${hue},60%,40%)"/></svg>`);
const found = (prefix, n) =>
  Array.from({ length: n }, (_, i) => ({
    videoId: `${prefix}${String(i).padStart(11 - prefix.length, '0')}`,
    title: `${prefix} clip ${i} 4K`,
    channelTitle: 'Channel',
    thumbnail: pixel(i * 40),
  }));

const PLAYLISTS = {
  playlist_1: { id: 'playlist_1', name: 'Избранное', videos: [found('fav', 1)[0]], createdAt: '2026-01-01T00:00:00.000Z' },
  playlist_2: {
    id: 'playlist_2',
    name: 'Evening',
    videos: [...found('eve', 2), { videoId: 'https://rutube.ru/video/0123456789abcdef/', title: 'RuTube clip' }],
    createdAt: '2026-01-02T00:00:00.000Z',
  },
};

function shell(locale, extraReplies = {}, extraSettings = {}) {
  return fakeShellScript(
    {
      get_app_mode: { ok: true, value: 'video' },
      get_video_settings: { ok: true, value: { volume: 35, loopEnabled: true, autoAdvance: false } },
      youtube_get_api_key: { ok: true, value: '' },
      youtube_search_no_api: { ok: true, value: { items: found('yt', 6) } },
      rutube_search: { ok: true, value: { items: [] } },
      mpv_get_playback: { ok: true, value: { running: true, paused: false, position: 42, duration: 200, ended: false } },
      list_seed_thumbs: { ok: true, value: {} },
      ...extraReplies,
    },
    {
      ui_language: locale,
      sceneLevelMigrated2: true,
      scene: { seed: 'nebula-00c0ffee', quality: 'high', engine: 'lite', fps: 60 },
      sceneSeedHistory: [
        { seed: 'nebula-00c0ffee', ts: Date.now(), pinned: true },
        { seed: 'orion-1c2d3e4f', ts: Date.now() - 86_400_000 * 3, pinned: false },
      ],
      playlists: PLAYLISTS,
      ...extraSettings,
    },
  );
}

describe('settings panels', { skip, timeout: 180_000 }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startAssetServer();
    browser = await launchChromium();
    mkdirSync(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    server?.stop();
  });

  async function open({ locale = 'en', theme = 'dark', init } = {}) {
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
    await page.addInitScript(init ?? shell(locale));
    await page.goto(`${server.origin}/settings2.html`, { waitUntil: 'load' });
    await page.waitForSelector('[data-panel="space"] .space-hero', { timeout: 10_000 });
    return { page, errors };
  }

  const calls = (page, cmd) => page.evaluate((c) => window.__fakeShell.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
  const untranslated = async (page) => UNTRANSLATED.exec(await page.evaluate(() => document.body.innerText))?.[0] ?? null;
  const shot = (page, name) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });

  for (const locale of ['ru', 'en', 'zh-CN']) {
    for (const theme of ['dark', 'light']) {
      test(`every panel renders in ${locale}, ${theme}`, async () => {
        const { page, errors } = await open({ locale, theme });
        await page.waitForSelector('.recent-tile');
        assert.equal(await page.locator('.preset-tile').count(), 7);
        assert.equal(await page.locator('.space-cards > .card').count(), 10);
        assert.equal(await page.locator('[data-footer="space"]').count(), 1);
        assert.equal(await untranslated(page), null);
        await shot(page, `panel-space-${locale}-${theme}`);

        await page.click('[data-mode="video"]');
        await page.waitForSelector('.video-card');
        assert.equal(await page.locator('[data-footer="media"]').count(), 1);
        assert.equal(await untranslated(page), null);
        await shot(page, `panel-video-${locale}-${theme}`);

        await page.click('[data-tab="playlists"]');
        await page.waitForSelector('.playlist-row');
        const names = await page.$$eval('.playlist-row .name', (els) => els.map((el) => el.textContent));
        assert.deepEqual(names, [FAVORITES_LABEL[locale], 'Evening']);
        await page.click('[data-playlist="playlist_2"] .playlist-select');
        await page.waitForSelector('.playlist-video');
        // The RuTube entry has no picture of its own and gets no YouTube one.
        assert.equal(await page.locator('.playlist-video >> nth=2').locator('img').count(), 0);
        assert.equal(await untranslated(page), null);
        await shot(page, `panel-playlists-${locale}-${theme}`);
        assert.deepEqual(errors, []);
        await page.close();
      });
    }
  }

  const sceneWrites = (page) => page.evaluate(() =>
    window.__fakeShell.calls.filter((c) => c.cmd === 'set_setting' && c.args.key === 'scene').map((c) => c.args.value));
  // The last scene written has these fields (and, when given, not this seed).
  const waitForScene = (page, fields, notSeed = null) =>
    page.waitForFunction(
      ([want, avoid]) => {
        const last = window.__fakeShell.calls.filter((c) => c.cmd === 'set_setting' && c.args.key === 'scene').at(-1);
        if (!last) return false;
        const scene = last.args.value;
        return Object.entries(want).every(([k, v]) => scene[k] === v) && (avoid === null || scene.seed !== avoid);
      },
      [fields, notSeed],
    );

  test('a slider drag writes the scene once; a typed seed is cleaned as the host names its capture', async () => {
    const { page, errors } = await open({ locale: 'en' });
    // One drag: the input events of a moving hand, in one go.
    await page.$eval('input[aria-label="Speed"]', (el) => {
      for (const v of ['1.2', '1.4', '1.6', '1.8']) {
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await waitForScene(page, { speed: 1.8 });
    await page.waitForTimeout(500);
    assert.equal((await sceneWrites(page)).length, 1);

    await page.fill('input[aria-label="Seed"]', '  my seed:1  ');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('[data-reseeding]').count(), 1);
    await waitForScene(page, { seed: 'my_seed_1', forceType: null });
    await page.waitForFunction(() => window.__fakeShell.settings.sceneSeedHistory[0].seed === 'my_seed_1');
    assert.equal((await page.textContent('[data-seed-pill] span')).trim(), 'my_seed_1');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a preset forces its kind and flies to its hero; the footer rolls a new universe; a frame is saved', async () => {
    const init = shell('en', { latest_saved_frame: { ok: true, value: { path: '/p/frame.png', mtime_ms: Date.now() + 600_000 } } });
    const { page, errors } = await open({ locale: 'en', init });
    await page.click('[data-preset="pulsar"]');
    await waitForScene(page, { seed: 'pulsar-9c0d1e2f', forceType: 'pulsar', flyToHero: 1 });
    assert.equal(await page.getAttribute('[data-preset="pulsar"]', 'aria-pressed'), 'true');

    await page.click('.footer-reseed');
    assert.ok(await page.locator('.footer-reseed').isDisabled());
    await waitForScene(page, { forceType: null }, 'pulsar-9c0d1e2f');
    const seed = (await sceneWrites(page)).at(-1).seed;
    // The open panel took the footer's universe over.
    assert.equal((await page.textContent('[data-seed-pill] span')).trim(), seed);
    assert.equal(await page.getAttribute('[data-preset="pulsar"]', 'aria-pressed'), 'false');

    // A toast goes after a few seconds: look for it in one step, not in two.
    await page.click('[data-action="save-frame"]');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.toast[data-kind="ok"]')].some(
        (el) => el.querySelector('.toast-text').textContent === 'Frame saved: /p/frame.png' && el.querySelector('.btn'),
      ),
    );
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('search merges its three queries; playing a card arms the guard first and the footer follows the player', async () => {
    const { page, errors } = await open({ locale: 'en' });
    await page.click('[data-mode="video"]');
    await page.waitForSelector('.video-card');
    // The footer's volume starts from the stored settings.
    assert.equal(await page.inputValue('[data-footer="media"] input[aria-label="Volume"]'), '35');
    await page.fill('.search-bar input', 'ocean');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.cmd === 'youtube_search_no_api').length >= 5);
    const queries = (await calls(page, 'youtube_search_no_api')).slice(2).map((a) => a.query);
    assert.deepEqual(queries, ['ocean', 'ocean live wallpaper 4k', 'ocean motion background']);
    // The same six items from each query appear once.
    await page.waitForSelector('.video-card');
    assert.equal(await page.locator('.video-card').count(), 6);

    await page.click('.video-card >> nth=1 >> .video-thumb');
    await page.waitForSelector('[data-footer="media"][data-state="playing"]');
    const order = await page.evaluate(() =>
      window.__fakeShell.calls.map((c) => c.cmd).filter((c) => c === 'mpv_launch' || c === 'settings_window_mark_playback_guard'),
    );
    assert.deepEqual(order, ['settings_window_mark_playback_guard', 'mpv_launch']);
    assert.deepEqual((await calls(page, 'mpv_launch'))[0], { videoPath: 'https://www.youtube.com/watch?v=yt000000001' });
    assert.equal((await page.textContent('.footer-video-title')).trim(), 'yt clip 1 4K');
    await page.waitForSelector('.footer-seek');
    assert.deepEqual(await page.$$eval('.footer-seek .time', (els) => els.map((el) => el.textContent)), ['0:42', '3:20']);
    assert.equal(await page.locator('.video-card.current').count(), 1);
    assert.equal((await page.textContent('.video-hero .badges')).includes('4K'), true);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a star creates the favourites list under its stored name; the picker adds to a playlist', async () => {
    const { page, errors } = await open({ locale: 'en', init: shell('en', {}, { playlists: {} }) });
    await page.click('[data-mode="video"]');
    await page.waitForSelector('.video-card');
    await page.click('.video-card >> nth=0 >> [data-action="star"]');
    await page.waitForSelector('.toast[data-kind="ok"]');
    const stored = await page.evaluate(() => window.__fakeShell.settings.playlists);
    const lists = Object.values(stored);
    assert.equal(lists.length, 1);
    assert.equal(lists[0].name, 'Избранное');
    assert.equal(lists[0].videos[0].videoId, 'yt000000000');
    assert.equal(await page.getAttribute('.video-card >> nth=0 >> [data-action="star"]', 'aria-pressed'), 'true');

    await page.click('.video-card >> nth=0 >> [data-action="add-to-playlist"]');
    await page.waitForSelector('[role="dialog"]');
    // The favourites list is never offered in the picker.
    assert.equal(await page.locator('[role="dialog"] .picker-row').count(), 0);
    await page.fill('[role="dialog"] .new-playlist input', 'Calm');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    const after = Object.values(await page.evaluate(() => window.__fakeShell.settings.playlists));
    assert.deepEqual(after.map((p) => [p.name, p.videos.length]), [['Избранное', 1], ['Calm', 1]]);
    assert.equal(await page.getAttribute('.video-card >> nth=0 >> [data-action="add-to-playlist"]', 'aria-pressed'), 'true');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('playlists tab: play from an entry, rename under the favourites rules, delete', async () => {
    const { page, errors } = await open({ locale: 'en' });
    await page.click('[data-mode="video"]');
    await page.click('[data-tab="playlists"]');
    await page.click('[data-playlist="playlist_2"] .playlist-select');
    await page.click('.playlist-video >> nth=1 >> .playlist-video-play');
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'mpv_launch'));
    assert.deepEqual(await calls(page, 'mpv_launch'), [{ videoPath: 'https://www.youtube.com/watch?v=eve00000001' }]);
    await page.waitForSelector('.playlist-video.current');
    assert.equal(await page.locator('.playlist-video >> nth=1').getAttribute('class'), 'playlist-video current');

    // The favourites list offers neither rename nor delete; another list cannot take its name.
    assert.equal(await page.locator('[data-playlist="playlist_1"] .btn').count(), 0);
    const rename = async (name) => {
      await page.click('[data-playlist="playlist_2"] [title="Rename"]');
      await page.fill('[role="dialog"] input', name);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('[role="dialog"]'));
    };
    await rename('Избранное');
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__fakeShell.settings.playlists.playlist_2.name), 'Evening');
    assert.equal(await page.locator('.toast').count(), 0);
    // Enter saved and closed the dialog; the same key press did not open it again.
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
    await rename('  Night ');
    await page.waitForFunction(() => window.__fakeShell.settings.playlists.playlist_2.name === 'Night');
    await page.waitForSelector('[data-playlist="playlist_2"] .name >> text=Night');

    await page.click('[data-playlist="playlist_2"] [title="Delete the playlist?"]');
    await page.click('[role="dialog"] .btn.danger');
    await page.waitForFunction(() => !('playlist_2' in window.__fakeShell.settings.playlists));
    await page.waitForSelector('text=Choose a playlist on the left');
    assert.equal(await page.locator('.playlist-row').count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a video link plays at once; choosing video with nothing loaded keeps space', async () => {
    const init = shell('en', { get_app_mode: { ok: true, value: 'space' } });
    const { page, errors } = await open({ locale: 'en', init });
    await page.click('[data-mode="video"]');
    await page.waitForSelector('.video-card');
    await page.click('.panel-head .segmented button >> nth=1');
    await page.waitForSelector('.toast[data-kind="err"]');
    assert.deepEqual(await calls(page, 'set_app_mode'), []);

    await page.fill('.search-bar input', 'https://rutube.ru/video/0123456789abcdef/');
    await page.click('[data-action="find"]');
    await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.cmd === 'mpv_launch'));
    assert.deepEqual(await calls(page, 'mpv_launch'), [{ videoPath: 'https://rutube.ru/video/0123456789abcdef/' }]);
    assert.deepEqual(await calls(page, 'set_app_mode'), [{ mode: 'video' }]);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
