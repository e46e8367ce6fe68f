// The far wall in Chromium (software WebGL): the 2D nebula renderer prints
// exact strips, the tile baker worker answers, caches, cancels and fails with
// its texts on small jobs, and the wallpaper shows the wall and crossfades it
// across a region border without ever restarting the fade; where the worker
// gets no WebGL (as in some web views) the wall is baked on the page.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openWithFakeHost, sleep, useWallpaper, waitFor, workersWithoutWebGL } from './wallpaper/harness.mjs';

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), '../../../test-artifacts');
const env = useWallpaper();

async function plainPage() {
  const page = await env.browser.context.newPage();
  await page.setViewportSize({ width: 320, height: 180 });
  // A page without a script of its own: only the modules under test run.
  await page.goto(`${env.srv.base}/index.html`);
  return page;
}

describe('2D nebula renderer', () => {
  test('strips whose offsets advance by their width give the whole picture exactly', { timeout: 240000 }, async () => {
    const page = await plainPage();
    try {
      const r = await page.evaluate(async () => {
        const m = await import('/src/js/space/lite/space-scene-2d.umd.ts');
        const { buildParams } = await import('/src/js/space/lite/SkyboxGenerator.ts');
        const W = 192;
        const H = 108;
        const p = { ...buildParams(W, H, { seed: 'lite_5_crimson_night_1', presetId: 'crimson_night' }).params, nebulaLayers: 24 };
        const ctx = new m.Space2DContext();
        const s = new m.Space2D('carpet_lite_5_crimson_night_1', ctx);
        const px = (c) => c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const whole = px(s.render(W, H, p));
        const out = {};
        for (const n of [4, 8]) {
          const big = new OffscreenCanvas(W, H);
          const g = big.getContext('2d');
          const sw = W / n;
          for (let i = 0; i < n; i++) g.drawImage(s.render(sw, H, { ...p, offset: [p.offset[0] + i * sw, p.offset[1]] }), i * sw, 0);
          const b = px(big);
          let diff = 0;
          for (let i = 0; i < b.length; i++) diff += b[i] !== whole[i];
          out[n] = diff;
        }
        let lit = 0;
        for (let i = 0; i < whole.length; i += 4) lit += whole[i] + whole[i + 1] + whole[i + 2] > 60;
        // No stars at all and a star of zero spike length: nothing divides by zero.
        const empty = px(s.render(64, 36, { ...p, stars: [] }));
        const ray0 = px(s.render(64, 36, { ...p, stars: [{ ...p.stars[0], diffractionSpikeScale: 0 }] }));
        const finite = (a) => a.every((v) => v >= 0 && v <= 255);
        s.dispose();
        ctx.destroy();
        return { out, lit: lit / (W * H), finite: finite(empty) && finite(ray0), emptyMax: Math.max(...empty.filter((_, i) => i % 4 !== 3)) };
      });
      assert.deepEqual(r.out, { 4: 0, 8: 0 }, 'strips differ from the whole picture');
      assert.ok(r.lit > 0.02, `the picture holds gas and stars (${r.lit})`);
      assert.ok(r.finite && r.emptyMax > 0, 'a render without bright stars still paints its background');
    } finally {
      await page.close();
    }
  });
});

describe('tile baker worker', () => {
  test('bakes, answers from its cache, cancels silently and fails with its texts', { timeout: 240000 }, async () => {
    const page = await plainPage();
    try {
      const r = await page.evaluate(async () => {
        for (const k of await caches.keys()) await caches.delete(k);
        await caches.open('calyvane-tile-stale');
        const w = new Worker('/tests/e2e/wallpaper/tile-worker-testcache01.js', { type: 'module' });
        const msgs = [];
        const waiters = [];
        w.onmessage = (e) => {
          const { bitmap, ...rest } = e.data;
          msgs.push({ ...rest, bmp: bitmap ? [bitmap.width, bitmap.height] : null });
          bitmap?.close();
          waiters.splice(0).forEach((f) => f());
        };
        const result = async (id) => {
          for (;;) {
            const m = msgs.find((x) => x.id === id && !x.started);
            if (m) return m;
            await new Promise((res) => waiters.push(res));
          }
        };
        const job = (id, extra = {}) => ({ id, presetId: 'golden_dust', seed: '4242', w: 256, h: 144, scoreW: 64, ...extra });
        w.postMessage(job(1));
        const first = await result(1);
        // The cache write follows the answer without being awaited.
        await new Promise((res) => setTimeout(res, 1500));
        w.postMessage(job(2));
        const second = await result(2);
        w.postMessage(job(3, { presetId: 'crimson_night#1' }));
        const unknown = await result(3);
        // A job cancelled while still queued acknowledges its start and then says nothing.
        w.postMessage(job(4, { seed: '99', w: 128, h: 72, stripMp: 2304 }));
        w.postMessage(job(5, { seed: '98' }));
        w.postMessage({ cancel: 5 });
        const pinned = await result(4);
        // The worker goes on after a cancelled job (a cache hit keeps this cheap).
        w.postMessage(job(6));
        await result(6);
        const stores = (await caches.keys()).filter((k) => k.startsWith('calyvane-tile-'));
        w.terminate();
        return { first, second, unknown, pinned, msgs, stores };
      });
      const { first, second, unknown, pinned, msgs, stores } = r;
      assert.deepEqual(first.bmp, [256, 144]);
      assert.equal(first.col.length, 3);
      assert.ok(first.col.some((v) => v > 0.05), `a lit tile has a colour: ${JSON.stringify(first.col)}`);
      assert.ok(first.peak >= 12 && first.peak <= 255, String(first.peak));
      assert.ok(first.gain === 1 || (first.gain > 1.05 && first.gain <= 2.5), String(first.gain));
      assert.equal(first.ms.strips, 1);
      assert.equal(first.ms.cache, undefined);
      assert.equal(first.unscored, false);
      // The cache answers the same request with the first bake's fields and a decode time.
      assert.deepEqual(second.bmp, [256, 144]);
      assert.equal(typeof second.ms.cache, 'number');
      assert.deepEqual({ ...second.ms, cache: undefined }, { ...first.ms, cache: undefined });
      assert.deepEqual([second.col, second.gain, second.peak, second.holes], [first.col, first.gain, first.peak, first.holes]);
      assert.deepEqual(stores, ['calyvane-tile-testcache01'], 'stores of other versions are deleted');
      assert.equal(unknown.error, 'unknown skybox preset: crimson_night#1');
      assert.equal(pinned.ms.strips, 4, 'the strip pin sets the strip count');
      const five = msgs.filter((m) => m.id === 5);
      assert.deepEqual(five, [{ id: 5, started: true, bmp: null }], 'a cancelled job only acknowledges its start');
      for (const id of [1, 2, 3, 4, 6]) assert.equal(msgs.filter((m) => m.id === id && m.started).length, 1);
    } finally {
      await page.close();
    }
  });
});

describe('the wallpaper with its wall', () => {
  // Software rendering leaves wall and gas out; the tile pin turns them on,
  // with a tile small enough for a software GPU to bake in moments. The
  // sectors hold no comets, exotics or meteors: their bakes would only slow
  // the flight across the border.
  const url = (seed) =>
    env.srv.pageUrl(`seed=${seed}&warmlaps=0&quality=low&tile=128&forcesky=galaxy&flygas=always`);
  const open = (seed, init = null) =>
    openWithFakeHost(env.browser.context, url(seed), {
      settings: { scene: { seed, quality: 'low', cinematics: false, comets: false, exotic: false, meteors: false } },
      viewport: { width: 256, height: 144 },
      init,
    });
  const frame = async (page) => {
    const data = await page.evaluate(() => new Promise((res) => {
      window.__calyvane_captureNextFrame = (c) => res(c.toDataURL('image/png'));
    }));
    return Buffer.from(data.split(',')[1], 'base64');
  };
  const signature = (page, png) =>
    page.evaluate(async (b64) => {
      const img = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
      const c = new OffscreenCanvas(64, 36);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0, 64, 36);
      const px = g.getImageData(0, 0, 64, 36).data;
      const sig = [];
      let lit = 0;
      for (let i = 0; i < px.length; i += 4) {
        sig.push(px[i], px[i + 1], px[i + 2]);
        if (px[i] + px[i + 1] + px[i + 2] > 45) lit++;
      }
      return { sig, lit: lit / (64 * 36) };
    }, png.toString('base64'));
  const diff = (a, b) => a.reduce((s, v, i) => s + Math.abs(v - b[i]), 0) / a.length;
  const probe = (host) => host.page.evaluate(() => window.__engine.api.probe());
  const ff = (host, s) => host.page.evaluate((n) => window.__engine.api.ff(n), s);
  /** Moves the camera into `sector` at once (a jump), then steps a second there. */
  const jumpTo = async (host, sector) => {
    const camZ = (await probe(host)).camZ;
    await host.page.evaluate((u) => window.__engine.api.jump(u), camZ + (sector + 0.5) * 7000);
    await ff(host, 1);
  };
  /**
   * The page's own frames wait while the worker bakes (paused: no frame
   * competes with the baker); a page that bakes its tiles itself needs them.
   */
  const tilesFor = async (host, pred, { pause = true } = {}) => {
    if (pause) await host.page.evaluate(() => window.__engine.setPaused(true));
    const ok = await waitFor(async () => pred((await probe(host)).wall), 120000, 250);
    if (pause) await host.page.evaluate(() => window.__engine.setPaused(false));
    return ok;
  };
  const runs = (host) => waitFor(() => probe(host).then(() => true, () => false), 240000);

  test('shows wall, gas and a galaxy, differs by seed, moves, and crossfades once across a border', { timeout: 600000 }, async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    // Both seeds boot side by side, once each; the second page's workers have no WebGL.
    const [host, other0] = await Promise.all([open('calyvane'), open('backdrop-7', workersWithoutWebGL)]);
    let other = other0;
    try {
      const [ran, ranOther] = await Promise.all([runs(host), runs(other)]);
      assert.ok(ran, 'the engine runs');
      assert.ok(ranOther, 'the second engine runs');
      // The first tile is asked for once the wall plane is 3 s old.
      for (const h of [host, other]) await ff(h, 4);
      const [got, gotOther] = await Promise.all([tilesFor(host, (w) => w.cur), tilesFor(other, (w) => w.cur, { pause: false })]);
      assert.ok(got, `the first tile arrives: ${JSON.stringify((await probe(host)).wall)}`);
      assert.ok(gotOther, `the page without worker WebGL gets its tile: ${JSON.stringify((await probe(other)).wall)}`);
      // The worker bakes where it can; where it cannot, the page does, a few slices per frame.
      assert.equal((await probe(host)).wall.onPage, false);
      const ow = (await probe(other)).wall;
      assert.ok(ow.onPage && ow.grants >= 4, `baked on the page over many frames: ${JSON.stringify(ow)}`);
      const ol = other.logs();
      assert.ok(ol.includes('[lite] backdrop tile worker has no WebGL; tiles bake on the page between frames'), ol.join('\n'));
      assert.ok(ol.some((l) => /^\[lite\] backdrop tile \w+#0: 128x72 peak=/.test(l)), ol.join('\n'));
      assert.ok(ol.some((l) => l.startsWith('[lite] backdrop wall shows ')), ol.join('\n'));
      assert.ok(!ol.some((l) => l.includes('WebGL is not available')), ol.join('\n'));
      // A short jump leaves the first gas planes behind: they recycle ahead and light up.
      for (const h of [host, other]) {
        await h.page.evaluate(() => window.__engine.api.jump(3000));
        await ff(h, 3);
      }
      const p = await probe(host);
      assert.equal(p.region, 0);
      assert.ok(p.gas.visible > 0, `gas planes are drawn: ${JSON.stringify(p.gas)}`);
      // Camera-facing planes are sampled without anisotropic filtering (on a software
      // rasterizer it left dark and bright dashes in the gas).
      assert.equal(p.gas.aniso, 1, JSON.stringify(p.gas));
      // Nor is any baked map on a software rasteriser: there each sample cost
      // up to sixteen taps, and a near planet's first frame held the page.
      assert.equal(p.mipAniso, 1, `mip-mapped maps sampled with anisotropy ${p.mipAniso}`);
      assert.ok(p.bill.visible && /^galaxy\//.test(p.bill.cur), `a galaxy billboard is drawn: ${JSON.stringify(p.bill)}`);
      assert.ok(p.wall.visible && p.wall.opacity > 0.1, `the wall is drawn: ${JSON.stringify(p.wall)}`);
      assert.equal(p.cloud, null, 'the lowest tier has no near-field cloud');
      const a1 = await frame(host.page);
      writeFileSync(join(ARTIFACTS, 'backdrop-wall-a.png'), a1);
      await ff(host, 2);
      const a2 = await frame(host.page);
      const [s1, s2] = [await signature(host.page, a1), await signature(host.page, a2)];
      assert.ok(s1.lit > 0.05, `the frame is not blank (lit ${s1.lit})`);
      assert.ok(diff(s1.sig, s2.sig) > 0.5, `the picture changes over time (${diff(s1.sig, s2.sig)})`);

      const po = await probe(other);
      assert.ok(po.wall.visible && po.wall.opacity > 0.1, `the page-baked wall is drawn: ${JSON.stringify(po.wall)}`);
      const b1 = await frame(other.page);
      writeFileSync(join(ARTIFACTS, 'backdrop-wall-b.png'), b1);
      const s3 = await signature(other.page, b1);
      assert.ok(diff(s1.sig, s3.sig) > 2, `seeds differ (${diff(s1.sig, s3.sig)})`);
      await other.page.close();
      other = null;

      // The region's fourth sector pre-warms region 1's tile; once it is
      // pooled the wall crossfades at the border.
      await jumpTo(host, 3);
      assert.ok(await tilesFor(host, (w) => w.pool.some((k) => k.endsWith('#1'))), `region 1's tile arrives: ${JSON.stringify((await probe(host)).wall)}`);
      const first = (await probe(host)).wall.cur;
      // From here the fade runs on fast-forwarded time alone: the page's own
      // frames stand still, so a slow machine's long frames cannot add
      // journey time between the samples.
      await host.page.evaluate(() => window.__engine.setPaused(true));
      await jumpTo(host, 5);
      // The 25 s fade sampled every 3 s.
      const samples = [];
      for (let i = 0; i < 10; i++) {
        // A palette lock mid-fade restarts the region sequence, never the wall's fade.
        if (i === 3) await host.page.evaluate(() => window.__engine.setPaletteLock('lava_ocean'));
        const w = (await probe(host)).wall;
        samples.push({ mix: +w.mix.toFixed(4), t0: w.t0, mixing: w.mixing, cur: w.cur });
        await ff(host, 3);
      }
      const w = (await probe(host)).wall;
      samples.push({ mix: w.mix, t0: w.t0, mixing: w.mixing, cur: w.cur });
      await host.page.evaluate(() => window.__engine.setPaused(false));
      const during = samples.filter((s) => s.mixing);
      assert.ok(during.length >= 6, JSON.stringify(samples));
      assert.equal(new Set(during.map((s) => s.t0)).size, 1, `the fade keeps its clock: ${JSON.stringify(samples)}`);
      for (let i = 1; i < during.length; i++) assert.ok(during[i].mix > during[i - 1].mix, JSON.stringify(samples));
      const done = samples.at(-1);
      assert.ok(!done.mixing && done.cur !== first && /#1$/.test(done.cur), `the fade completes on region 1's tile: ${JSON.stringify(samples)}`);
      writeFileSync(join(ARTIFACTS, 'backdrop-wall-region1.png'), await frame(host.page));
    } finally {
      await host.page.close().catch(() => {});
      await other?.page.close().catch(() => {});
    }
  });
});
