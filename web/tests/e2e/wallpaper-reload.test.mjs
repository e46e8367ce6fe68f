// The wallpaper page reloads itself only when the store asks for a different tier or seed.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { boots, frameStats, meanDiff, openWithFakeHost, probe, sleep, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const env = useWallpaper();

describe('wallpaper page with a fake host', () => {
  test('reload rules: a tier change and a salted reseed reload once each, then the page holds', { timeout: 120000 }, async () => {
    const settings = { scene: { seed: 'abc', quality: 'high', engine: 'auto' } };
    const host = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane&seedsalt=m1&warmlaps=0'), {
      settings,
      shape: 'webkit',
      viewport: { width: 640, height: 360 },
    });
    try {
      assert.ok(await waitFor(() => boots(host) >= 3, 90000), 'tier reload then reseed reload');
      assert.ok(await waitFor(() => host.pushes >= 45 && host.of('__calyvane:alive:').length >= 2, 30000));
      await sleep(800);
      assert.equal(boots(host), 3);
      const url = new URL(host.page.url());
      assert.equal(url.searchParams.get('seed'), 'abc');
      assert.equal(url.searchParams.get('seedsalt'), 'm1');
      assert.equal(url.searchParams.get('quality'), 'high');
      const logs = host.logs();
      assert.ok(logs.some((l) => l.startsWith('[lite] quality tier 1→2 → reload (')));
      assert.ok(logs.some((l) => l.startsWith('[lite] reseed → reload (want=abc-m1 cur=calyvane-m1 ')));
      assert.ok(logs.some((l) => l.startsWith('boot engine=lite seed=abc-m1 ')));
      // A salted page sends no thumbnail and saves no frame, but freezes its own.
      assert.ok(!logs.some((l) => l.startsWith('[seed-thumb] scheduled')));
      host.settings = { scene: { ...settings.scene, captureFrame: 1, freezeFrame: 1 } };
      await host.burst(6);
      assert.ok(await waitFor(() => host.of('__calyvane:frozen-frame:').length === 1, 5000));
      assert.equal(host.of('__calyvane:save-frame:').length, 0);
      assert.equal(boots(host), 3);
    } finally {
      await host.page.close();
    }
  });
});
