// The mesh and demo engines on the wallpaper page (headless Chromium, WebGL 2
// on SwiftShader): each draws lit, moving frames that differ per seed, beats,
// answers a capture request, stops drawing while paused, and reseeds to what
// a fresh boot with the new seed shows. Screenshots go to test-artifacts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { boots, frameStats, meanDiff, openWithFakeHost, sleep, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const ART = join(ROOT, 'test-artifacts');
const env = useWallpaper();
// Small windows: SwiftShader draws the full scenes at a few frames a second.
const VIEWS = { mesh: { width: 320, height: 180 }, demo: { width: 256, height: 144 } };
const VIEW = VIEWS.mesh;
const probe = (h) => h.page.evaluate(() => window.__engine.engine.api.probe());
const alive = (h) => h.of('__calyvane:alive:').length;
/** Seeded state, rounded past float noise; the frame count is the page's own. */
const seeded = (p) =>
  JSON.parse(JSON.stringify({ ...p, frames: 0, gasMarches: 0, running: true, paused: true }, (_k, v) => (typeof v === 'number' ? Math.round(v * 1000) / 1000 : v)));
/** Pauses both pages at the same journey time and reads their seeded state. */
const atSameTime = (pages, t) =>
  Promise.all(
    pages.map((h) =>
      h.page.evaluate((t) => {
        const e = window.__engine.engine;
        e.setPaused(true);
        e.api.ff(t - e.t);
        return e.api.probe();
      }, t),
    ),
  );

async function open(engine, seed, scene = {}, query = '') {
  const settings = { scene: { seed, engine, quality: 'high', ...scene } };
  const h = await openWithFakeHost(env.browser.context, env.srv.pageUrl(`engine=${engine}&seed=${seed}${query}`), { settings, viewport: VIEWS[engine] });
  assert.ok(await waitFor(() => alive(h) >= 2, 90000), `${engine} beats`);
  return h;
}

for (const engine of ['mesh', 'demo']) {
  describe(`${engine} engine`, () => {
    test('draws lit frames that move and differ per seed, beats, and answers a capture', { timeout: 240000 }, async () => {
      mkdirSync(ART, { recursive: true });
      const a = await open(engine, 'calyvane');
      try {
        await a.page.evaluate(() => window.__engine.engine.api.ff(150));
        await sleep(1500);
        assert.equal((await probe(a)).tier0, false, 'the full scene at quality high');
        await a.page.screenshot({ path: join(ART, `wallpaper-${engine}-calyvane.png`) });
        const f1 = await frameStats(a.page);
        assert.ok(f1.lit >= 0.02 * f1.total, `lit ${f1.lit}/${f1.total}`);
        await sleep(1500);
        const f2 = await frameStats(a.page);
        assert.ok(meanDiff(f1.px, f2.px) > 0.2, 'frames change over time');

        // A capture request from the settings: one saved frame, a real PNG.
        a.settings = { scene: { ...a.settings.scene, captureFrame: 1 } };
        await a.burst(3);
        assert.ok(await waitFor(() => a.of('__calyvane:save-frame:').length === 1, 20000), 'a saved frame');
        assert.match(a.of('__calyvane:save-frame:')[0].msg, /^__calyvane:save-frame:data:image\/png;base64,/);

        // Paused: no frame is drawn, the beat goes on.
        await a.push('__calyvane:pause');
        await sleep(500);
        const p0 = await probe(a);
        const beats = alive(a);
        await sleep(2500);
        const p1 = await probe(a);
        assert.equal(p1.frames, p0.frames, 'no frames while paused');
        assert.equal(p1.t, p0.t, 'the journey stands still');
        assert.ok(alive(a) > beats, 'beats while paused');
        await a.push('__calyvane:resume');
        assert.ok(await waitFor(async () => (await probe(a)).frames > p1.frames, 20000), 'draws again on resume');

        const b = await open(engine, 'nova-1a2b3c4d');
        try {
          await b.page.evaluate(() => window.__engine.engine.api.ff(150));
          await sleep(1500);
          const g = await frameStats(b.page);
          assert.ok(g.lit >= 0.02 * g.total);
          assert.ok(meanDiff(f2.sig, g.sig) > 1, 'different seeds give different frames');

          // A live reseed of the first page lands on what the fresh boot shows.
          await a.push('__calyvane:resume');
          a.settings = { scene: { ...a.settings.scene, seed: 'nova-1a2b3c4d' } };
          await a.burst(3);
          assert.equal(boots(a), 1, 'reseeds without a reload');
          const [x, y] = await atSameTime([a, b], 170);
          assert.deepEqual(seeded(x), seeded(y));
          if (engine === 'demo') {
            // Pixel for pixel: the same journey time under the same shader clock.
            const [pa, pb] = await Promise.all([a, b].map((h) => h.page.evaluate(() => window.__engine.engine.api.still(170, 42))));
            assert.ok(pa && pb && pa.length === pb.length && pa.length > 0, 'both pages draw the full scene');
            const lit = pa.filter((v, i) => i % 4 !== 3 && v > 24).length;
            assert.ok(lit > pa.length / 400, `a lit frame (${lit} lit channels)`);
            const differing = pa.reduce((n, v, i) => n + (v !== pb[i] ? 1 : 0), 0);
            assert.equal(differing, 0, 'the reseeded page draws the fresh boot byte for byte');

            // The gas target, marched with a cloud straight ahead: with the gas factor 0 exactly
            // (0, 0, 0, 1) everywhere; with gas on, lit gas that dims what lies behind it.
            const gas = (factor) => a.page.evaluate((f) => window.__engine.engine.api.gas(f, { ahead: 700, radius: 450 }), factor);
            const off = await gas(0);
            assert.ok(off && off.w > 1 && off.px.length === off.w * off.h * 4, 'the gas target reads back');
            const stray = off.px.findIndex((v, i) => v !== (i % 4 === 3 ? 1 : 0));
            assert.equal(stray, -1, `no gas output at factor 0 (texel ${stray >> 2}: ${off.px.slice(stray & ~3, (stray & ~3) + 4)})`);
            const on = await gas(1);
            const texels = on.px.length / 4;
            let glowing = 0;
            let dimming = 0;
            for (let i = 0; i < on.px.length; i += 4) {
              if (Math.max(on.px[i], on.px[i + 1], on.px[i + 2]) > 0.02) glowing++;
              if (on.px[i + 3] < 0.9) dimming++;
            }
            assert.ok(glowing > 0.01 * texels && dimming > 0.01 * texels, `gas shows (${glowing} glowing, ${dimming} dimming of ${texels})`);
            assert.ok(on.px.every(Number.isFinite), 'no NaN or infinity in the gas');
          }
        } finally {
          await b.page.close();
        }
      } finally {
        await a.page.close();
      }
    });

    test('the tier-0 sky draws, beats and reseeds like a fresh boot', { timeout: 240000 }, async () => {
      const a = await open(engine, 'calyvane', { quality: 'low' });
      try {
        assert.equal((await probe(a)).tier0, true, 'low on WebGL 2 is the tier-0 sky');
        await a.page.screenshot({ path: join(ART, `wallpaper-${engine}-tier0.png`) });
        const f = await frameStats(a.page);
        assert.ok(f.lit >= 0.02 * f.total, `tier 0 lit ${f.lit}/${f.total}`);
        a.settings = { scene: { ...a.settings.scene, seed: 'orbit-77' } };
        await a.burst(3);
        assert.equal(boots(a), 1, 'reseeds without a reload');
        const fresh = await open(engine, 'orbit-77', { quality: 'low' });
        try {
          const same = async (t) => {
            const [x, y] = await Promise.all([a, fresh].map((h) => h.page.evaluate((t) => {
              const e = window.__engine.engine;
              e.setPaused(true);
              e.api.ff(t - e.t);
              return e.api.probe();
            }, t)));
            return [x, y];
          };
          const [x, y] = await same(200);
          assert.deepEqual(seeded(x), seeded(y));
        } finally {
          await fresh.page.close();
        }
      } finally {
        await a.page.close();
      }
    });
  });
}

test('the engine switch from the settings reloads once and then holds', { timeout: 240000 }, async () => {
  const h = await openWithFakeHost(env.browser.context, env.srv.pageUrl('engine=mesh&seed=calyvane&warmlaps=0'), {
    settings: { scene: { seed: 'calyvane', engine: 'mesh' } },
    viewport: VIEW,
  });
  try {
    assert.ok(await waitFor(() => alive(h) >= 1, 90000));
    h.settings = { scene: { ...h.settings.scene, engine: SWITCH_TO } };
    h.burst(15);
    assert.ok(await waitFor(() => boots(h) >= 2 && alive(h) >= 2, 90000), 'reloaded into the new engine');
    await h.burst(15);
    await sleep(500);
    assert.equal(boots(h), 2);
    assert.equal(new URL(h.page.url()).searchParams.get('engine'), SWITCH_TO);
    assert.ok(h.logs().some((l) => l.startsWith(`boot engine=${SWITCH_TO} `)));
  } finally {
    await h.page.close();
  }
});
const SWITCH_TO = 'demo';
