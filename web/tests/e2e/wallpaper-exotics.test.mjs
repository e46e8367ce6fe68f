// The rare sights in flight: with the encounter type forced, a black hole, an
// exotic, a comet and a hyperjump are each drawn (non-blank), where the engine
// says they are; keeps screenshots in test-artifacts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { frameStats, openWithFakeHost, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const ART = join(ROOT, 'test-artifacts');
const env = useWallpaper();
// Small frames: software GL draws every test page.
const W = 480;
const H = 270;

async function open(query, seed) {
  env.browser.context.setDefaultNavigationTimeout(120000);
  const host = await openWithFakeHost(
    env.browser.context,
    env.srv.pageUrl(`seed=${seed}&warmlaps=0&quality=low&keyin=0&${query}`),
    { viewport: { width: W, height: H }, settings: { scene: { seed, quality: 'low' } } },
  );
  assert.ok(await waitFor(() => host.of('__calyvane:alive:').length >= 1, 90000), 'page alive');
  return host;
}

const bodies = (host) => host.page.evaluate(() => window.__engine.api.bodies());

/** Steps the flight until a body of the kind is shown in front of the camera and on the canvas. */
async function until(host, kind, { step = 2, tries = 90, settle = null } = {}) {
  for (let i = 0; i < tries; i++) {
    const list = await bodies(host);
    const b = list.find((x) => x.kind === kind && x.visible && x.px.front && x.px.x > 0 && x.px.x < W && x.px.y > 0 && x.px.y < H);
    if (b && (!settle || (await settle(b)))) return b;
    await host.page.evaluate((s) => window.__engine.api.ff(s), step);
  }
  return null;
}

/** Mean and brightest grey level of a square of the screenshot around (x, y) in CSS pixels. */
async function patch(page, x, y, r) {
  const b64 = (await page.screenshot({ type: 'png' })).toString('base64');
  return page.evaluate(async ({ data, x, y, r }) => {
    const img = await createImageBitmap(await (await fetch('data:image/png;base64,' + data)).blob());
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const x0 = Math.max(0, Math.round(x - r));
    const y0 = Math.max(0, Math.round(y - r));
    const px = g.getImageData(x0, y0, Math.max(1, Math.min(img.width - x0, 2 * r)), Math.max(1, Math.min(img.height - y0, 2 * r))).data;
    let max = 0;
    let sum = 0;
    for (let i = 0; i < px.length; i += 4) {
      const v = (px[i] + px[i + 1] + px[i + 2]) / 3;
      max = Math.max(max, v);
      sum += v;
    }
    return { max, mean: sum / (px.length / 4) };
  }, { data: b64, x, y, r });
}

async function shoot(host, name) {
  mkdirSync(ART, { recursive: true });
  await host.page.evaluate(() => window.__engine.api.ff(0.1));
  await host.page.screenshot({ path: join(ART, name) });
  const f = await frameStats(host.page);
  assert.ok(f.lit >= 0.01 * f.total, `${name}: lit ${f.lit}/${f.total}`);
  return f;
}

describe('rare sights', () => {
  test('a forced black hole is drawn with its disc and ring', { timeout: 240000 }, async () => {
    const host = await open('forcetype=blackhole&flyto=1', 'bh-1');
    try {
      const b = await until(host, 'blackhole', {
        settle: async () => (await host.page.evaluate(() => window.__engine.state().approach)) === false ||
          (await host.page.evaluate(() => window.__engine.state().speed)) < 20,
      });
      assert.ok(b, 'a black hole in view');
      // The page's own frames stand still from here: the position read below
      // is that of the frame the screenshots show, however long a frame takes.
      await host.page.evaluate(() => window.__engine.setPaused(true));
      await shoot(host, 'exotic-blackhole.png');
      const [now] = (await bodies(host)).filter((x) => x.kind === 'blackhole' && x.visible);
      // An opaque horizon at the centre, light around it (ring and disc).
      const centre = await patch(host.page, now.px.x, now.px.y, 2);
      const around = await patch(host.page, now.px.x, now.px.y, 60);
      assert.ok(centre.mean < 30, `horizon dark: ${centre.mean}`);
      assert.ok(around.max > 120, `ring and disc bright: ${around.max}`);
      // Teardown frees everything the black holes, comets, showers and rigs made.
      await host.page.evaluate(() => window.__engine.dispose());
      const mem = (await host.page.evaluate(() => window.__engine.api.probe())).memory;
      assert.deepEqual({ geometries: mem.geometries, textures: mem.textures }, { geometries: 0, textures: 0 });
      assert.ok(host.logs().some((l) => /bake \d+ ms \(blackhole\)/.test(l)), 'baked');
    } finally {
      await host.page.close();
    }
  });

  test('a forced comet is drawn with its tail', { timeout: 240000 }, async () => {
    const host = await open('forcetype=comet', 'comet-1');
    try {
      // Fly until a comet is in view and lit around where the engine puts it.
      const b = await until(host, 'comet', {
        step: 1,
        tries: 120,
        settle: async (c) => c.dist < 2500 && (await patch(host.page, c.px.x, c.px.y, 16)).max > 80,
      });
      assert.ok(b, 'a lit comet in view');
      await shoot(host, 'exotic-comet.png');
    } finally {
      await host.page.close();
    }
  });

  test('a hyperjump draws its tunnel of threads and hands the view back', { timeout: 240000 }, async () => {
    const host = await open('forcetype=jump', 'jump-1');
    try {
      const events = () => host.page.evaluate(() => window.__engine.state().activeEvents);
      const fov0 = await host.page.evaluate(() => window.__engine.api.probe().fov);
      let ev = [];
      await host.page.evaluate(() => window.__engine.setSpeed(3));
      for (let i = 0; i < 200 && !ev.some((e) => e === 'hyperjump' || e === 'galjump'); i++) {
        await host.page.evaluate(() => window.__engine.api.ff(0.5));
        ev = await events();
      }
      assert.ok(ev.some((e) => e === 'hyperjump' || e === 'galjump'), `a jump runs: ${ev}`);
      // Into the held corridor (a jump lasts 2.6 s at the least).
      await host.page.evaluate(() => window.__engine.api.ff(0.6));
      const mid = await host.page.evaluate(() => window.__engine.api.probe());
      assert.ok(mid.fov > fov0 * 1.01, `the view widens: ${mid.fov} vs ${fov0}`);
      await shoot(host, 'exotic-hyperjump.png');
      assert.ok(host.logs().some((l) => /(hyper|gal)jump start/.test(l)), 'logged');
      await host.page.evaluate(() => window.__engine.api.ff(8));
      const after = await host.page.evaluate(() => window.__engine.api.probe());
      assert.equal(after.fov, fov0, 'the base view is back');
    } finally {
      await host.page.close();
    }
  });

  test('a forced wind-blown bubble is drawn where the engine puts it', { timeout: 240000 }, async () => {
    const host = await open('forcetype=wolfrayet&flyto=1', 'wr-1');
    try {
      const b = await until(host, 'wolfrayet', {
        settle: async (x) => x.dist < 3500 && (await patch(host.page, x.px.x, x.px.y, 40)).max > 60,
      });
      assert.ok(b, 'a lit bubble in view');
      await shoot(host, 'exotic-wolfrayet.png');
      assert.ok(host.logs().some((l) => /bake \d+ ms \(wolfrayet\)/.test(l)), 'baked');
    } finally {
      await host.page.close();
    }
  });

  // The stellar and nebular exotics with a body of their own, forced in turn:
  // flown to, drawn lit around where the engine puts it, its bake logged. By
  // default one of each build path (a baked sprite map, a lit sphere, the
  // marched volume, an empty-sector event); CALYVANE_EXOTICS lists others
  // (planeb,protodisc,browndwarf,snr,hypergiant,butterfly,pillars,nebplanet,rogue).
  const NEW_SIGHTS = (process.env.CALYVANE_EXOTICS ?? 'planeb,hypergiant,nebplanet,rogue').split(',');
  for (const kind of NEW_SIGHTS) {
    test(`a forced ${kind} is drawn where the engine puts it`, { timeout: 240000 }, async () => {
      const host = await open(`forcetype=${kind}&flyto=1`, `${kind}-1`);
      try {
        const b = await until(host, kind, {
          settle: async (x) => x.dist < 4000 && (await patch(host.page, x.px.x, x.px.y, 40)).max > 40,
        });
        assert.ok(b, `a lit ${kind} in view`);
        await shoot(host, `exotic-${kind}.png`);
        assert.ok(host.logs().some((l) => l.includes(`ms (${kind})`)), 'baked');
        // Teardown frees every map, mesh and render target the body made.
        await host.page.evaluate(() => window.__engine.dispose());
        const mem = (await host.page.evaluate(() => window.__engine.api.probe())).memory;
        assert.deepEqual({ geometries: mem.geometries, textures: mem.textures }, { geometries: 0, textures: 0 });
      } finally {
        await host.page.close();
      }
    });
  }
});
