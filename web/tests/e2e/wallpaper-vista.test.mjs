// A planet-side vista in the lite engine: with the encounter pinned to vistas,
// the hold is drawn below and above the horizon on the vista's own layer, the
// camera leaves the hold without a jump, and the flight takes the view back.
// Screenshots are kept in test-artifacts.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openWithFakeHost, useWallpaper, waitFor } from './wallpaper/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const ART = join(ROOT, 'test-artifacts');
// SwiftShader: Mesa's software rasteriser takes minutes to build the vista's
// bake programs, and the scene keeps vistas off there unless asked.
const env = useWallpaper({ gl: 'swiftshader' });
const W = 320;
const H = 180;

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

const timings = (host) => host.page.evaluate(() => window.__engine.api.vistaTimings());
const ff = (host, s) => host.page.evaluate((x) => window.__engine.api.ff(x), s);

/** Mean grey level of the top and bottom fifths of the screenshot, and how far their colours differ. */
async function bands(host, name) {
  mkdirSync(ART, { recursive: true });
  const png = await host.page.screenshot({ path: join(ART, name), type: 'png' });
  return host.page.evaluate(async (data) => {
    const img = await createImageBitmap(await (await fetch('data:image/png;base64,' + data)).blob());
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const band = (y0, y1) => {
      const px = g.getImageData(0, y0, img.width, y1 - y0).data;
      const m = [0, 0, 0];
      for (let i = 0; i < px.length; i += 4) for (let k = 0; k < 3; k++) m[k] += px[i + k];
      return m.map((v) => v / (px.length / 4));
    };
    const top = band(0, Math.round(img.height * 0.2));
    const bottom = band(Math.round(img.height * 0.8), img.height);
    const grey = (m) => (m[0] + m[1] + m[2]) / 3;
    return { top: grey(top), bottom: grey(bottom), diff: top.reduce((s, v, k) => s + Math.abs(v - bottom[k]), 0) / 3 };
  }, png.toString('base64'));
}

const angle = (a, b) => {
  const dot = Math.abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
  return 2 * Math.acos(Math.min(1, dot));
};
const dist = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

describe('planet-side vista', () => {
  test('the hold is drawn, the exit is continuous and the flight resumes', { timeout: 240000 }, async () => {
    const host = await open('forcetype=vista&forceorbital=0&forcevista=1&nowx=1', 'vista-1');
    try {
      const tv = await host.page.evaluate(() => window.__engine.api.showVistaHold());
      assert.ok(typeof tv === 'number' && tv > 1.15, `pinned inside the hold: ${tv}`);
      await ff(host, 0.1);
      const t = await timings(host);
      assert.equal(t.running, true, 'a vista runs');
      assert.equal(t.landing, true, 'the vista owns the camera');
      assert.ok(typeof t.lastBakeMs === 'number' && t.lastBakeMs >= 0, `bake time exposed: ${t.lastBakeMs}`);
      assert.equal(t.layers & 1, 0, 'the flight layer is off during the hold');
      assert.ok(t.layers & 2, 'the vista layer is on');
      assert.ok(t.cam.pos[1] > t.floorY, `the eye stands above the floor: ${t.cam.pos[1]} > ${t.floorY}`);
      const ev = await host.page.evaluate(() => window.__engine.state().activeEvents);
      assert.ok(ev.includes('vista'), `reported: ${ev}`);
      assert.ok(host.logs().some((l) => /vista bake \d+ ms/.test(l)), 'bake logged');

      const held = await bands(host, 'vista-hold.png');
      assert.ok(held.top > 8, `sky drawn above the horizon: ${held.top}`);
      assert.ok(held.bottom > 8, `ground drawn below the horizon: ${held.bottom}`);
      assert.ok(held.diff > 4, `sky and ground differ: ${held.diff}`);

      // Step across the end of the hold one frame at a time, the page's own
      // frames stopped so that every step is 1/60 s: no step is a jump.
      await host.page.evaluate(() => window.__engine.stop());
      await host.page.evaluate((h) => window.__engine.api.showVistaHold(h - 3 / 60), t.hold);
      await ff(host, 1 / 60);
      await host.page.evaluate(() => window.__engine.api.releaseVista());
      const poses = [];
      for (let i = 0; i < 7; i++) {
        await ff(host, 1 / 60);
        poses.push(await timings(host));
      }
      assert.ok(poses[0].tv < poses[0].hold && poses.at(-1).tv > poses.at(-1).hold, 'the steps cross into the exit');
      for (let i = 1; i < poses.length; i++) {
        const dp = dist(poses[i].cam.pos, poses[i - 1].cam.pos);
        const dq = angle(poses[i].cam.quat, poses[i - 1].cam.quat);
        assert.ok(dp < 2, `position step ${i}: ${dp}`);
        assert.ok(dq < 0.01, `orientation step ${i}: ${dq}`);
      }

      await host.page.evaluate(() => window.__engine.start());
      // Through the veil and back to the flight.
      await ff(host, 4.5);
      const swap = await timings(host);
      assert.equal(swap.landing, false, 'the camera is handed back at the veil');
      assert.ok(swap.layers & 1, 'the flight layer is back');
      await bands(host, 'vista-exit.png');
      await ff(host, 4);
      const done = await timings(host);
      // With every sector pinned to a vista, the flight may already be in the next one.
      assert.ok(!done.running || done.sec !== t.sec, 'the vista has ended');
      const s0 = await host.page.evaluate(() => window.__engine.state());
      if (!done.running) assert.ok(!s0.activeEvents.includes('vista'), `no longer reported: ${s0.activeEvents}`);
      await ff(host, 1);
      const s1 = await host.page.evaluate(() => window.__engine.state());
      assert.ok(s1.camZ < s0.camZ, `the flight flies on: ${s0.camZ} → ${s1.camZ}`);
      const back = await bands(host, 'vista-after.png');
      assert.ok(back.top + back.bottom > 2, 'the flight is drawn');
      assert.ok(host.logs().some((l) => /vista end/.test(l)), 'end logged');
      assert.ok(!host.logs().some((l) => /vista dropped/.test(l)), 'never dropped');
    } finally {
      await host.page.close();
    }
  });

  test('an orbital vista holds a drawn view and hands the flight back', { timeout: 240000 }, async () => {
    const host = await open('forcetype=vista&forceorbital=1&nowx=1', 'vista-3');
    try {
      await host.page.evaluate(() => window.__engine.api.showVistaHold());
      await ff(host, 0.1);
      const t = await timings(host);
      assert.equal(t.orbital, true, 'the orbital pin holds');
      assert.equal(t.landing, true, 'the vista owns the camera');
      const held = await bands(host, 'vista-orbital-hold.png');
      assert.ok(held.top + held.bottom > 8, `the hold is drawn: ${held.top} / ${held.bottom}`);
      await host.page.evaluate(() => window.__engine.api.releaseVista());
      await ff(host, t.hold - t.tv + t.ORB_X_END + 0.3);
      const done = await timings(host);
      // With every sector pinned to a vista, the flight may already be in the next one.
      assert.ok(!done.running || done.sec !== t.sec, 'the vista has ended');
      assert.ok(host.logs().some((l) => l.includes(`vista end (sec ${t.sec})`)), 'end logged');
      if (!done.running) assert.ok(done.layers & 1, 'the flight layer is on');
      assert.ok(!host.logs().some((l) => /vista dropped/.test(l)), 'never dropped');
    } finally {
      await host.page.close();
    }
  });

  test('a vista line crossed in flight starts the vista by itself', { timeout: 240000 }, async () => {
    const host = await open('forcetype=vista&forceorbital=0', 'vista-2');
    try {
      await host.page.evaluate(() => window.__engine.setSpeed(3));
      let ev = [];
      for (let i = 0; i < 120 && !ev.includes('vista'); i++) {
        await ff(host, 0.5);
        ev = await host.page.evaluate(() => window.__engine.state().activeEvents);
      }
      assert.ok(ev.includes('vista'), `a vista runs: ${ev}`);
      assert.ok(host.logs().some((l) => /vista start \(sec \d+, hold \d+\.\d s\)/.test(l)), 'start logged');
      await ff(host, 1);
      const t = await timings(host);
      assert.equal(t.baked, true, 'baked under the cover');
      assert.ok(t.hold >= 22 && t.hold < 42, `hold ${t.hold}`);
    } finally {
      await host.page.close();
    }
  });
});
