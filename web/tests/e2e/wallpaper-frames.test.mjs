// What the wallpaper page shows: lit frames that move and differ per seed; keeps a screenshot.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
import { boots, frameStats, meanDiff, openWithFakeHost, probe, sleep, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const env = useWallpaper();

describe('wallpaper page with a fake host', () => {
  test('frames: lit by the page rule, moving over time, different per seed', { timeout: 120000 }, async () => {
    const a = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane&warmlaps=0'), { settings: { scene: { seed: 'calyvane' } } });
    try {
      // Ten seconds of flight, stepped by the engine's own fast-forward hook.
      assert.ok(await waitFor(() => a.of('__calyvane:alive:').length >= 1, 60000));
      await a.page.evaluate(() => window.__engine.api.ff(10 - window.__engine.api.probe().simT));
      await sleep(300);
      assert.ok((await probe(a)).simT >= 10, 'ten seconds of flight');
      const dir = join(ROOT, 'test-artifacts');
      mkdirSync(dir, { recursive: true });
      await a.page.screenshot({ path: join(dir, 'wallpaper-calyvane-10s.png') });
      const f1 = await frameStats(a.page);
      assert.ok(f1.lit >= 0.02 * f1.total, `lit ${f1.lit}/${f1.total}`);
      await sleep(1200);
      const f2 = await frameStats(a.page);
      assert.ok(meanDiff(f1.px, f2.px) > 0.5, 'frames change over time');

      const b = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=void-0b1acef0&warmlaps=0'), { settings: null });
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
