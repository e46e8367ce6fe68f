// The vertical-line detector on the live page: a seeded flight logs no seam
// owned by a lasting object, and a planted hard-edged plane fires it and is
// named as the owner.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openWithFakeHost, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const env = useWallpaper();
const LASTING = /owner=(backdrop|galaxy|gaslayers|cloud|skydome|stars|dust|flares|halos|planets|debris) /;

describe('vertical-line detector', () => {
  test('a seeded run logs no seam from a lasting object; a planted plane fires and is named', { timeout: 240000 }, async () => {
    env.browser.context.setDefaultNavigationTimeout(120000);
    const host = await openWithFakeHost(
      env.browser.context,
      env.srv.pageUrl('seed=vscan-1&warmlaps=0&quality=low&vscan=5&vsdump=1'),
      // The render scale held at full size: the lines are looked for in a buffer of known width.
      { viewport: { width: 640, height: 360 }, settings: { scene: { seed: 'vscan-1', quality: 'low', autoDegrade: false } } },
    );
    try {
      assert.ok(await waitFor(() => host.of('__calyvane:alive:').length >= 1, 90000), 'page alive');
      const scans = () => host.logs().filter((l) => l.includes('vscan STAT')).length;
      // Several scans over a stretch of the flight.
      for (let i = 0; i < 4; i++) {
        const before = scans();
        await host.page.evaluate((k) => window.__engine.api.ff(6 + 4 * k), i);
        await host.page.evaluate(() => window.__engine.api.vscanForce());
        assert.ok(await waitFor(() => scans() > before, 30000), `scan ${i} ran`);
      }
      const seams = host.logs().filter((l) => LASTING.test(l));
      assert.deepEqual(seams, [], 'no seam owned by a lasting object');

      await host.page.evaluate(() => window.__engine.api.vscanPlant(true));
      await host.page.evaluate(() => window.__engine.api.vscanForce());
      assert.ok(await waitFor(() => host.logs().some((l) => l.includes('vscan LINE') && l.includes('owner=planets')), 60000),
        'the planted plane fires and is named: ' + host.logs().filter((l) => l.includes('vscan')).slice(-4).join(' | '));
      const line = host.logs().find((l) => l.includes('owner=planets'));
      assert.match(line, /vscan LINE x=\d+ agree=[\d.]+ step=[\d.]+\/255 rel=[\d.]+ sharp=[\d.]+ buf=640x360 rows=\d+ owner=planets drops planets 100%/);
      // The profile is its own log line, right after: it may reach the host a moment later.
      assert.ok(await waitFor(() => host.logs().some((l) => l.startsWith('[lite] vscan PROF x=')), 30000), 'profile logged');
    } finally {
      await host.page.close();
    }
  });
});
