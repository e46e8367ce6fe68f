// Hero planetary systems in flight: with the type forced and the body framed,
// a lit planet disc is drawn where the plan puts it, with its star; keeps screenshots.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { frameStats, meanDiff, openWithFakeHost, probe, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const env = useWallpaper();

/** Flies to the first hero and stops in its dwell; returns the probe there. */
async function framed(host) {
  let p = await probe(host);
  let last = 0;
  for (let i = 0; i < 90; i++) {
    await host.page.evaluate(() => window.__engine.api.ff(2));
    p = await probe(host);
    const r = p.hero && p.hero.planet.front ? p.hero.radiusPx : 0;
    // Settled in the dwell: the disc has stopped growing.
    if (r > 8 && r < last * 1.01) return p;
    last = r;
  }
  return p;
}

/** Brightest pixel of a small square of the screenshot around (x, y) in CSS pixels. */
async function patch(page, x, y, r) {
  const b64 = (await page.screenshot({ type: 'png' })).toString('base64');
  return page.evaluate(async ({ data, x, y, r }) => {
    const img = await createImageBitmap(await (await fetch('data:image/png;base64,' + data)).blob());
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const k = img.width / innerWidth;
    const x0 = Math.max(0, Math.round((x - r) * k));
    const y0 = Math.max(0, Math.round((y - r) * k));
    const w = Math.max(1, Math.min(img.width - x0, Math.round(2 * r * k)));
    const h = Math.max(1, Math.min(img.height - y0, Math.round(2 * r * k)));
    const px = g.getImageData(x0, y0, w, h).data;
    let s = 0;
    for (let i = 0; i < px.length; i += 4) s = Math.max(s, (px[i] + px[i + 1] + px[i + 2]) / 3);
    return s;
  }, { data: b64, x, y, r });
}

describe('hero planetary system', () => {
  test('terran and gas heroes are drawn framed, with their star; seeds differ', { timeout: 420000 }, async () => {
    const dir = join(ROOT, 'test-artifacts');
    mkdirSync(dir, { recursive: true });
    const sigs = [];
    // Software GL bakes a system in seconds: allow a slow first load.
    env.browser.context.setDefaultNavigationTimeout(120000);
    // The gas giant also wears the rarer parts: a shattered moon, the ring's near motes,
    // a third sun and the reflection veil.
    const rare = '&forcemoon=shat&forceringfly=1&forcebinary=tri&forcerefl=1';
    for (const [type, seed, extra] of [['terran', 'calyvane', ''], ['gas', 'nebula-7', rare]]) {
      const host = await openWithFakeHost(
        env.browser.context,
        env.srv.pageUrl(`seed=${seed}&warmlaps=0&forcetype=${type}&flyto=1&keyin=0&quality=low${extra}`),
        { settings: { scene: { seed, quality: 'low' } }, viewport: { width: 640, height: 360 } },
      );
      try {
        assert.ok(await waitFor(() => host.of('__calyvane:alive:').length >= 1, 150000), 'page alive');
        const p = await framed(host);
        assert.ok(p.hero, `a hero system is near (${type})`);
        assert.equal(p.hero.type, type);
        if (extra) assert.equal(p.hero.kind, 'trinary');
        // Software rendering flies without the backdrop wall and the gas planes.
        assert.deepEqual([p.wall.visible, p.wall.baking, p.gas.built], [false, false, false]);
        assert.ok(p.hero.radiusPx > 8, `disc radius ${p.hero.radiusPx}`);
        await host.page.screenshot({ path: join(dir, `hero-${type}-${seed}.png`) });
        const f = await frameStats(host.page);
        assert.ok(f.lit >= 0.02 * f.total, `lit ${f.lit}/${f.total}`);
        // The disc is where the plan puts it: brighter at its centre than the sky far off it.
        const { x, y } = p.hero.planet;
        const vw = await host.page.evaluate(() => [innerWidth, innerHeight]);
        if (x > 0 && y > 0 && x < vw[0] && y < vw[1]) {
          const onDisc = await patch(host.page, x, y, Math.max(2, p.hero.radiusPx * 0.6));
          assert.ok(onDisc > 60, `planet disc at (${Math.round(x)}, ${Math.round(y)}) is lit: ${onDisc.toFixed(1)}`);
        }
        sigs.push(f.sig);
      } finally {
        await host.page.close();
      }
    }
    assert.ok(meanDiff(sigs[0], sigs[1]) > 1, 'different seeds give different systems');
  });
});
