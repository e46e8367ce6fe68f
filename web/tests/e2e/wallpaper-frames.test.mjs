// What the wallpaper page shows: lit frames that move and differ per seed; keeps a screenshot.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
import { boots, frameStats, meanDiff, openWithFakeHost, probe, sleep, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const env = useWallpaper();
// Small frames: software GL draws every test page.
const VIEW = { width: 640, height: 360 };

describe('wallpaper page with a fake host', () => {
  test('frames: lit by the page rule, moving over time, different per seed', { timeout: 240000 }, async () => {
    const a = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane&warmlaps=0&flygas=sideways'), { settings: { scene: { seed: 'calyvane' } }, viewport: VIEW });
    try {
      // Ten seconds of flight, stepped by the engine's own fast-forward hook.
      assert.ok(await waitFor(() => a.of('__calyvane:alive:').length >= 1, 60000));
      // The hook steps whole 60 Hz frames, rounded: one more than needed, so
      // the ten seconds are reached without the loop's own next frame.
      await a.page.evaluate(() => window.__engine.api.ff(10 - window.__engine.api.probe().simT + 1 / 60));
      await sleep(300);
      const flown = (await probe(a)).simT;
      assert.ok(flown >= 10, `ten seconds of flight: ${flown}`);
      assert.equal((await probe(a)).flyGas, 'periodic', 'an unrecognised fly-gas pin leaves the default');
      const dir = join(ROOT, 'test-artifacts');
      mkdirSync(dir, { recursive: true });
      await a.page.screenshot({ path: join(dir, 'wallpaper-calyvane-10s.png') });
      const f1 = await frameStats(a.page);
      assert.ok(f1.lit >= 0.02 * f1.total, `lit ${f1.lit}/${f1.total}`);
      await sleep(1200);
      const f2 = await frameStats(a.page);
      assert.ok(meanDiff(f1.px, f2.px) > 0.5, 'frames change over time');

      // Frames seconds apart (a software GPU at a large size): the first one
      // moves the render-scale ladder, and the new size is taken just before
      // the next render, never after one, so no presented frame is undrawn.
      const slow = await a.page.evaluate(() => {
        const e = window.__engine;
        e.stop();
        // From full scale: the loop so far may have stepped down already.
        e.setAutoDegrade(false);
        e.setAutoDegrade(true);
        const canvas = document.getElementById('webglCanvas');
        const frames = [];
        let t = performance.now() + 1000;
        for (let i = 0; i < 3; i++) {
          t += 3000;
          let drawnAt = null;
          window.__calyvane_captureNextFrame = (c) => (drawnAt = c.width);
          e.api.frameAt(t);
          frames.push({ drawnAt, after: canvas.width, step: e.api.probe().step });
        }
        e.start();
        return frames;
      });
      assert.deepEqual(slow.map((f) => f.step), [1, 2, 3], JSON.stringify(slow));
      for (const f of slow) assert.equal(f.after, f.drawnAt, `the buffer was resized after its frame was drawn: ${JSON.stringify(slow)}`);
      assert.equal(slow[0].drawnAt, 640, JSON.stringify(slow));
      assert.ok(slow[1].drawnAt < slow[0].drawnAt && slow[2].drawnAt < slow[1].drawnAt, JSON.stringify(slow));
      assert.ok(a.logs().some((l) => l.startsWith('[lite] render-scale down → 0.85 (')), a.logs().join('\n'));

      // Far down the corridor: the next region is prepared ahead of its border,
      // crossfaded in, and the scene stays re-centred on the camera.
      await a.page.evaluate(() => window.__engine.api.ff(300));
      const p3 = await probe(a);
      assert.equal(p3.prepared, 1, 'next region pre-baked in sector 3');
      let p4 = p3;
      for (let i = 0; i < 15 && (p4.region !== 1 || p4.crossfade); i++) {
        await a.page.evaluate(() => window.__engine.api.ff(60));
        p4 = await probe(a);
      }
      assert.equal(p4.region, 1);
      assert.equal(p4.crossfade, false);
      assert.notEqual(p4.originZ, 0);
      assert.ok(Math.abs(p4.camLocalZ) <= 16384, `camera at local z ${p4.camLocalZ}`);
      const f3 = await frameStats(a.page);
      assert.ok(f3.lit >= 0.02 * f3.total, `lit after the border ${f3.lit}/${f3.total}`);

      // Teardown frees every geometry and texture the engine made, and stops the loop.
      const before = (await probe(a)).memory;
      assert.ok(before.geometries > 0 && before.textures > 0);
      await a.page.evaluate(() => window.__engine.dispose());
      const gone = await probe(a);
      assert.deepEqual({ geometries: gone.memory.geometries, textures: gone.memory.textures }, { geometries: 0, textures: 0 });
      assert.equal(gone.running, false);

      const b = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=void-0b1acef0&warmlaps=0'), { settings: null, viewport: VIEW });
      try {
        assert.ok(await waitFor(() => b.of('__calyvane:alive:').length >= 2, 60000));
        const g = await frameStats(b.page);
        assert.ok(g.lit >= 0.02 * g.total);
        assert.ok(meanDiff(f2.sig, g.sig) > 1, 'different seeds give different frames');
      } finally {
        await b.page.close();
      }
    } finally {
      await a.page.close();
    }
  });
});
