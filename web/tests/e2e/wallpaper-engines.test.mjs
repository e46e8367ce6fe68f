// The mesh and demo engines on the wallpaper page (headless Chromium, WebGL 2
// on a software rasteriser): each draws lit, moving frames that differ per seed, beats,
// answers a capture request, stops drawing while paused, and reseeds to what
// a fresh boot with the new seed shows. Screenshots go to test-artifacts.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { boots, frameStats, meanDiff, openWithFakeHost, sleep, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const ART = join(ROOT, 'test-artifacts');
const env = useWallpaper();
// Small windows: a software rasteriser draws the full scenes at a few frames a second.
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
        // The demo draws its baked sky while the intro fades in, and only then the heavy main pass.
        if (engine === 'demo') assert.ok(a.logs().some((l) => /^\[demo\] main pass in after [1-9]\d* sky frames$/.test(l)), a.logs().join('\n'));
        await a.page.screenshot({ path: join(ART, `wallpaper-${engine}-calyvane.png`) });
        const f1 = await frameStats(a.page);
        assert.ok(f1.lit >= 0.02 * f1.total, `lit ${f1.lit}/${f1.total}`);
        // A second and a half of flight, and frames drawn in it (a loaded machine may draw none that soon).
        const drawn = (await probe(a)).frames;
        await sleep(1500);
        assert.ok(await waitFor(async () => (await probe(a)).frames >= drawn + 3, 60000), 'frames drawn after the first picture');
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

          // Frames seconds apart (a software GPU at a large size): the rate is frames per
          // second of wall time, and the demo's intro, restarted by a reseed, has faded in
          // by the second frame instead of after thirty.
          const slow = await a.page.evaluate(() => {
            const e = window.__engine.engine;
            e.stop();
            e.setPaused(false);
            e.setSeed('slow-frames');
            const out = [];
            let t = performance.now() + 1000;
            for (let i = 0; i < 3; i++) {
              e.frame(t);
              out.push({ fps: e.fps, intro: e.intro ?? null, frames: e.api.probe().frames });
              t += 4000;
            }
            return out;
          });
          assert.deepEqual(slow.map((f) => f.frames - slow[0].frames), [0, 1, 2], JSON.stringify(slow));
          assert.ok(slow[2].fps <= 1, `a frame every 4 s reads as at most 1 fps: ${JSON.stringify(slow)}`);
          if (engine === 'demo') assert.equal(slow[1].intro, 1, JSON.stringify(slow));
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
        // The user asks for more than tier 0 gave: the full scene takes the sky's place, without a reload.
        await a.page.evaluate(() => window.__engine.engine.setPaused(false));
        a.settings = { scene: { ...a.settings.scene, quality: 'high' } };
        await a.burst(3);
        assert.ok(await waitFor(async () => !(await probe(a)).tier0, 60000), a.logs().join('\n'));
        assert.ok(a.logs().some((l) => /\] quality high: the full scene replaces the tier-0 sky$/.test(l)), a.logs().join('\n'));
        const drawn = (await probe(a)).frames;
        await sleep(1500);
        assert.ok(await waitFor(async () => (await probe(a)).frames >= drawn + 3, 60000), 'the full scene draws');
        const g = await frameStats(a.page);
        assert.ok(g.lit >= 0.02 * g.total, `full scene lit ${g.lit}/${g.total}`);
        assert.equal(boots(a), 1, 'no reload');
      } finally {
        await a.page.close();
      }
    });
  });
}

describe("demo engine's main node", () => {
  // One page for the group; each case pins its own bodies in the camera's frame
  // (x right, y up, z ahead) and draws stills of the main node alone.
  let h = null;
  const page = async () => {
    if (!h) h = await open('demo', 'calyvane');
    return h;
  };
  after(async () => {
    await h?.page.close();
    h = null;
  });
  const TAN = Math.tan((31 * Math.PI) / 180);
  /** One still with these bodies pinned, as { w, h, px } (RGBA rows), saved as a PNG artefact when named. */
  const still = async (bodies, inputs = {}, name = null, clock = 42) => {
    const a = await page();
    const r = await a.page.evaluate(
      ({ bodies, inputs, name, clock }) => {
        const e = window.__engine.engine;
        e.setPaused(true);
        e.api.pin(bodies);
        const px = e.api.still(170, clock, inputs);
        e.api.pin(null);
        const c = e.renderer.domElement;
        let png = null;
        if (name) {
          const cv = document.createElement('canvas');
          cv.width = c.width;
          cv.height = c.height;
          const g = cv.getContext('2d');
          const im = g.createImageData(c.width, c.height);
          im.data.set(px);
          g.putImageData(im, 0, 0);
          png = cv.toDataURL('image/png').split(',')[1];
        }
        return { w: c.width, h: c.height, px, png };
      },
      { bodies, inputs, name, clock },
    );
    if (name) {
      mkdirSync(ART, { recursive: true });
      writeFileSync(join(ART, `demo-main-${name}.png`), Buffer.from(r.png, 'base64'));
    }
    return r;
  };
  /** Largest and summed channel difference of two stills between r0 and r1 radii of a body at (x, y, z) on screen. */
  const compare = (a, b, at, radius, [r0, r1]) => {
    const cx = a.w / 2 + ((at[0] / at[2]) / (TAN * (a.w / a.h))) * (a.w / 2);
    const cy = a.h / 2 - ((at[1] / at[2]) / TAN) * (a.h / 2);
    const rpx = ((radius / at[2]) / TAN) * (a.h / 2);
    let max = 0;
    let sum = 0;
    let n = 0;
    for (let y = 0; y < a.h; y++) {
      for (let x = 0; x < a.w; x++) {
        const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy) / rpx;
        if (d < r0 || d > r1) continue;
        n++;
        for (let k = 0; k < 3; k++) {
          const v = Math.abs(a.px[(y * a.w + x) * 4 + k] - b.px[(y * a.w + x) * 4 + k]);
          max = Math.max(max, v);
          sum += v;
        }
      }
    }
    return { max, sum, n };
  };
  const PLANET = { type: 0, at: [0, 0, 60], radius: 10, light: [0.5, 0.4, -0.7], seed: 3.3 };

  test('a baked panorama joins its left and right edges without a seam', { timeout: 240000 }, async (t) => {
    const a = await page();
    const edges = await a.page.evaluate(() => window.__engine.engine.api.skyEdges(0));
    assert.ok(edges && edges.width > 4, 'the first sky slot is baked');
    // Columns 0, 1 and width-2, width-1 as per-row luma.
    const col = (data, c) => Array.from({ length: edges.height }, (_, y) => {
      const o = (y * 2 + c) * 4;
      return 0.2126 * data[o] + 0.7152 * data[o + 1] + 0.0722 * data[o + 2];
    });
    const [l0, l1, r0, r1] = [col(edges.left, 0), col(edges.left, 1), col(edges.right, 0), col(edges.right, 1)];
    const diff = (p, q) => p.reduce((s, v, i) => s + Math.abs(v - q[i]), 0) / p.length;
    const seam = diff(r1, l0);
    const neighbours = (diff(l0, l1) + diff(r0, r1)) / 2;
    t.diagnostic(`luma step across the seam ${seam.toExponential(3)}, between neighbouring columns ${neighbours.toExponential(3)}`);
    assert.ok(neighbours > 0, 'the panorama has structure at its edges');
    assert.ok(seam <= 1.6 * neighbours, `across the seam ${seam.toExponential(3)} vs between neighbours ${neighbours.toExponential(3)}`);
  });

  test('quality 0 draws no meteors, jets, galaxies or galactic band', { timeout: 240000 }, async () => {
    // A neutron star whose beams sweep across the view; the same star with the beams
    // turned elsewhere, meteors off and the band's factor zero must look the same at quality 0.
    const star = (light) => [{ type: 6, at: [0, 0, 70], radius: 1.6, tint: [0.7, 0.85, 1], light, seed: 4.2 }];
    const on = { meteors: 1, bandFactor: 1 };
    const off = { meteors: 0, bandFactor: 0 };
    // A shader clock at which the first meteor is in flight.
    const clock = 4.5 * 9.15;
    const lo = [await still(star([1, 0.2, 0]), { ...on, quality: 0 }, 'quality0', clock), await still(star([0, 0, 1]), { ...off, quality: 0 }, null, clock)];
    const differing = lo[0].px.reduce((n, v, i) => n + (v !== lo[1].px[i] ? 1 : 0), 0);
    assert.equal(differing, 0, 'quality 0 ignores meteors, jets and the band');
    // The same inputs do show at quality 1, so the frames above had something to hide.
    const hi = [await still(star([1, 0.2, 0]), { ...on, quality: 1 }, 'quality1', clock), await still(star([0, 0, 1]), { ...off, quality: 1 }, null, clock)];
    const shown = hi[0].px.reduce((n, v, i) => n + (i % 4 !== 3 && Math.abs(v - hi[1].px[i]) > 8 ? 1 : 0), 0);
    assert.ok(shown > 100, `jets, meteors and band change ${shown} channels at quality 1`);
  });

  test("a body in front of a star hides the star's glare", { timeout: 240000 }, async () => {
    const sun = { type: 4, at: [0, 0, 300], radius: 30, tint: [1, 0.9, 0.75], light: [0, 1, 0], seed: 1.5 };
    const withStar = await still([PLANET, sun], {}, 'glare-behind-planet');
    const without = await still([PLANET]);
    const inner = compare(withStar, without, PLANET.at, PLANET.radius, [0, 0.85]);
    assert.ok(inner.n > 100, 'the planet covers the star');
    assert.ok(inner.max <= 2, `the glare shows through the planet (largest difference ${inner.max})`);
    const around = compare(withStar, without, PLANET.at, PLANET.radius, [1.15, 3]);
    assert.ok(around.sum / around.n > 3, 'the glare shows around the planet');
  });

  test('a comet passing behind a planet does not shine through it', { timeout: 240000 }, async () => {
    const cases = [
      // The head straight behind the planet, the tail reaching out past its limb.
      { name: 'head-behind', comet: { type: 8, at: [0, 0, 120], radius: 3, tint: [0.8, 0.85, 1], light: [1, 0.3, 0.2], seed: 6 } },
      // The head beside and nearer than the planet, the tail swept back behind it.
      { name: 'tail-behind', comet: { type: 8, at: [20, 0, 45], radius: 2, tint: [0.8, 0.85, 1], light: [-0.59, 0, 0.81], seed: 6 } },
    ];
    const without = await still([PLANET]);
    for (const c of cases) {
      const withComet = await still([PLANET, c.comet], {}, `comet-${c.name}`);
      const inner = compare(withComet, without, PLANET.at, PLANET.radius, [0, 0.5]);
      assert.ok(inner.max <= 2, `${c.name}: the comet shows through the planet (largest difference ${inner.max})`);
      const outside = compare(withComet, without, PLANET.at, PLANET.radius, [1.1, 6]);
      assert.ok(outside.sum > 2000, `${c.name}: the comet shows beside the planet (${outside.sum})`);
    }
  });
});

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
