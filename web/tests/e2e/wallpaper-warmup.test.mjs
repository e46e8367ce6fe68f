// The lite engine's warm-up as users get it (no warm-up pin): it runs a slice
// a frame, so the page's own timers and the host's liveness beats go on
// while the first minutes' programs compile, and the flight starts after it;
// its first picture is the sky, long before its full panorama is baked.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { frameStats, openWithFakeHost, probe, sleep, useWallpaper, waitFor, watchPosts, workersWithoutWebGL } from './wallpaper/harness.mjs';

const env = useWallpaper();

/**
 * The number of distinct colours on screen: one for the page's bare ground
 * colour or a canvas of one flat colour, hundreds for the sky's stars and
 * haze (whose dark field is near the ground colour by design).
 */
async function colours(page) {
  const { px } = await frameStats(page);
  const seen = new Set();
  for (let i = 0; i < px.length; i += 3) seen.add((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
  return seen.size;
}

describe('warm-up', () => {
  test('the first picture on screen is the sky, a coarse one long before the full panorama is baked; the full one replaces it', { timeout: 420000 }, async () => {
    // The frame that first shows the sky, read from the canvas in the task
    // that drew it (the page's capture hook): on a fast machine the full
    // panorama may be baked before a screenshot taken from outside comes back.
    const onPost = (text) => {
      if (/^__calyvane:log:\[lite\] sky bake \d+ ms \(4096x2048, /.test(text)) window.__fullBaked = true;
      const shown = text.match(/^__calyvane:log:\[lite\] sky shown (\d+)x\d+ /);
      if (shown && window.__firstSky === undefined) {
        const width = Number(shown[1]);
        const warming = window.__engine?.api.probe().warming;
        window.__calyvane_captureNextFrame = (canvas) => {
          const c = new OffscreenCanvas(320, 180);
          const g = c.getContext('2d');
          g.drawImage(canvas, 0, 0, 320, 180);
          const px = g.getImageData(0, 0, 320, 180).data;
          const seen = new Set();
          for (let i = 0; i < px.length; i += 4) seen.add((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
          window.__firstSky = { width, colours: seen.size, fullBaked: !!window.__fullBaked, warming };
        };
      }
    };
    const host = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane'), {
      settings: { scene: { seed: 'calyvane', engine: 'lite' } },
      viewport: { width: 640, height: 360 },
      init: `(${watchPosts})(${onPost});`,
    });
    try {
      const full = () => host.logs().some((l) => /^\[lite\] sky bake \d+ ms \(4096x2048, \d+ strips\)$/.test(l));
      // The screen until it shows a picture: the sky, with its stars and haze.
      let shown = false;
      for (let i = 0; i < 2000 && !shown; i++) {
        shown = (await colours(host.page)) >= 64;
        if (!shown) await sleep(50);
      }
      assert.ok(shown, 'the page shows the sky');
      // Its first frame of the sky: the coarse panorama, drawn with its stars
      // and haze, before the full one was baked, with the warm-up going on.
      assert.ok(await waitFor(() => host.page.evaluate(() => window.__firstSky !== undefined), 30000), 'the first sky frame was read');
      const first = await host.page.evaluate(() => window.__firstSky);
      assert.deepEqual(
        { width: first.width, fullBaked: first.fullBaked, warming: first.warming, sky: first.colours >= 64 },
        { width: 1024, fullBaked: false, warming: true, sky: true },
        `the first sky frame: ${JSON.stringify(first)}; ${JSON.stringify(host.logs())}`,
      );
      // The full panorama replaces it and the sky stays on screen.
      assert.ok(await waitFor(full, 360000), 'the full panorama is baked');
      assert.ok(await waitFor(async () => (await probe(host)).skyW === 4096, 30000), 'the full panorama is shown');
      assert.ok((await colours(host.page)) >= 64, 'the sky stays on screen');
    } finally {
      await host.page.close();
    }
  });

  // The wall is on (the tile pin) and baked on the page, as in a web view
  // whose workers have no WebGL: the baker's first chunk, which builds its
  // programs, is drawn during the warm-up, not in a frame of the flight.
  test('timers and beats keep their turns during the warm-up; the tile baker builds its programs in it; the flight starts after it', { timeout: 420000 }, async () => {
    const init = () => {
      window.__timerBeats = [];
      setInterval(() => window.__timerBeats.push(Date.now()), 1000);
    };
    // The moment the warm-up ends, in the task that ends it (before any
    // flight frame): the engine stops drawing and its programs are counted.
    const onPost = (text) => {
      if (window.__warmPrograms === undefined && /^__calyvane:log:\[lite\] warm-up \d+ laps/.test(text)) {
        window.__engine.setPaused(true);
        const p = window.__engine.api.probe();
        window.__warmPrograms = p.programs;
        window.__warmWall = p.wall;
      }
    };
    const host = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane&quality=low&tile=128'), {
      settings: { scene: { seed: 'calyvane', engine: 'lite' } },
      viewport: { width: 640, height: 360 },
      init: `(${workersWithoutWebGL})(); (${init})(); (${watchPosts})(${onPost});`,
    });
    try {
      const done = () => host.logs().find((l) => /^\[lite\] warm-up 80 laps in \d+ ms over \d+ frames$/.test(l));
      assert.ok(await waitFor(() => !!done(), 360000), 'the warm-up ends');
      const [, ms, frames] = done().match(/in (\d+) ms over (\d+) frames/).map(Number);
      const ended = host.messages.find((m) => m.msg === `__calyvane:log:${done()}`).t;
      const timer = await host.page.evaluate(() => window.__timerBeats);
      const during = timer.filter((t) => t > ended - ms && t <= ended).length;
      // A warm-up held in one task lets no timer in; sliced, the 1 s timer fires about once a second.
      assert.ok(ms < 3000 || during >= Math.floor(ms / 1000 / 2), `${during} timer beats in a warm-up of ${ms} ms`);
      assert.ok(frames > 1, 'the warm-up spread over frames');
      const alive = host.of('__calyvane:alive:').filter((m) => m.t > ended - ms && m.t <= ended).length;
      assert.ok(ms < 3000 || alive >= Math.floor(ms / 1000 / 2), `${alive} liveness beats during the warm-up`);
      // The warm-up compiled what the canvas draws: the flight's first frame
      // (one render of the scene as it stands) makes no program of its own.
      const warmWall = await host.page.evaluate(() => window.__warmWall);
      assert.ok(warmWall.onPage && warmWall.chunks >= 1, `the page's tile baker drew its first chunk before the flight: ${JSON.stringify(warmWall)}`);
      const warmPrograms = await host.page.evaluate(() => window.__warmPrograms);
      assert.ok(warmPrograms > 0, `programs counted at the warm-up's end: ${warmPrograms}`);
      await host.page.evaluate(() => window.__engine.api.ff(0));
      assert.equal((await probe(host)).programs, warmPrograms, 'programs made by the first frame after the warm-up');
      await host.page.evaluate(() => window.__engine.setPaused(false));
      // The flight runs after it, 80 simulated seconds in, with every deferred body bake drawn or under way.
      assert.ok(await waitFor(async () => (await probe(host)).simT > 80, 30000), 'the flight starts');
      const p = await probe(host);
      assert.equal(p.warming, false);
      assert.ok(p.running);
    } finally {
      await host.page.close();
    }
  });
});
