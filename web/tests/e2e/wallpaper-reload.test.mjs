// The wallpaper page reloads itself only when the store asks for a different tier or seed.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { boots, frameStats, meanDiff, openWithFakeHost, probe, sleep, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const env = useWallpaper();

describe('wallpaper page with a fake host', () => {
  test('reload rules: a tier change and a salted reseed reload once each, then the page holds', { timeout: 240000 }, async () => {
    const settings = { scene: { seed: 'abc', quality: 'high', engine: 'auto' } };
    const host = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane&seedsalt=m1&warmlaps=0'), {
      settings,
      shape: 'webkit',
      viewport: { width: 640, height: 360 },
    });
    try {
      assert.ok(await waitFor(() => boots(host) >= 3, 180000), 'tier reload then reseed reload');
      assert.ok(await waitFor(() => host.pushes >= 45 && host.of('__calyvane:alive:').length >= 2, 90000), 'the third page beats');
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

  test('a fly-to-hero that comes with a reseed crosses the reload and starts once', { timeout: 240000 }, async () => {
    const host = await openWithFakeHost(env.browser.context, env.srv.pageUrl('seed=calyvane&warmlaps=0'), {
      settings: { scene: { seed: 'calyvane', flyToHero: 1 } },
      viewport: { width: 640, height: 360 },
    });
    try {
      assert.ok(await waitFor(() => host.pushes >= 15, 30000));
      host.settings = { scene: { seed: 'nova-1a2b3c4d', flyToHero: 2 } };
      host.burst(15);
      assert.ok(await waitFor(() => boots(host) >= 2 && host.of('__calyvane:alive:').length >= 1, 60000));
      assert.equal(new URL(host.page.url()).searchParams.get('seed'), 'nova-1a2b3c4d');
      assert.equal(await host.page.evaluate(() => localStorage.getItem('calyvane.lite.flyNext')), '1');
      const started = () => host.logs().filter((l) => l.startsWith('[lite] auto-fly to hero → '));
      // The reloaded page's engine builds over several tasks: its controls come once it is ready.
      assert.ok(await waitFor(() => host.page.evaluate(() => typeof window.__engine?.api?.ff === 'function').catch(() => false), 60000));
      for (let i = 0; i < 20 && started().length === 0; i++) {
        await host.page.evaluate(() => window.__engine.api.ff(20));
        await sleep(50);
      }
      assert.equal(started().length, 1);
      assert.match(started()[0], /^\[lite\] auto-fly to hero → [a-z]+ \(d=\d+\)$/);
      const d = Number(/d=(\d+)/.exec(started()[0])[1]);
      assert.ok(d >= 300, `approach began ${d} units out`);
      assert.equal(await host.page.evaluate(() => localStorage.getItem('calyvane.lite.flyNext')), null);
      await host.page.evaluate(() => window.__engine.api.ff(30));
      await sleep(200);
      assert.equal(started().length, 1);
      assert.ok(await waitFor(() => host.pushes >= 45, 20000));
      assert.equal(boots(host), 2);
    } finally {
      await host.page.close();
    }
  });
});
