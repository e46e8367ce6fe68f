// The vista's terrain bake and ground in Chromium (WebGL 2 on SwiftShader), without
// the engine: small height maps of a few landforms read back, and the ground
// drawn once from the walking camera into a small canvas; keeps a screenshot.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useWallpaper } from './wallpaper/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
// SwiftShader: Mesa's software rasteriser spends longer building the terrain's
// programs than SwiftShader spends drawing with them, and the scene keeps
// vistas off on a software rasteriser unless asked.
const env = useWallpaper({ gl: 'swiftshader' });

async function blankPage() {
  const page = await env.browser.context.newPage();
  await page.goto(`${env.srv.base}/index.html`, { timeout: 240000 });
  await page.evaluate(() => {
    document.body.innerHTML = '';
    document.body.style.margin = '0';
  });
  return page;
}

describe('vista terrain and ground', () => {
  test('landforms bake: the basin keeps each side of the waterline, crater floors sit above alpine ones, dunes take no talus passes', { timeout: 300000 }, async () => {
    const page = await blankPage();
    try {
      const r = await page.evaluate(async () => {
        const { THREE, terrain: T, makeRenderer, readHeights } = await import('/tests/e2e/wallpaper/vistaGround.ts');
        const renderer = makeRenderer(32, 32);
        const baker = T.createTerrainBaker(renderer);
        const sun = new THREE.Vector3(0.55, 0.26, -0.8).normalize();
        const N = 128;
        const take = (seed, form, sea, opts) => {
          const rt = baker.bakeHeight(seed, form, sun, 0.5, 0.5, sea, N, opts);
          const out = { floorY: rt.floorY, ...readHeights(renderer, rt) };
          rt.dispose();
          return out;
        };
        // Heights within a radius of the camera's spot.
        const around = (m, rad) => {
          const hs = [];
          for (let y = 0; y < m.n; y++)
            for (let x = 0; x < m.n; x++) {
              const u = (x + 0.5) / m.n;
              const v = (y + 0.5) / m.n;
              if (Math.hypot(u - 0.5, v - 0.388) < rad) hs.push(m.rgba[4 * (y * m.n + x)]);
            }
          return hs;
        };
        const sea = T.TER_SEA_H;
        // Hills stand above the sea everywhere near the camera; the volcano's plain lies below it.
        const hills = around(take(2.37, T.FORM.hills, sea), 0.1);
        // Near the camera the crush keeps 0.3 of the height above its anchor: the
        // waterline on an ocean landing, zero on a dry one.
        const wetV = around(take(2.37, T.FORM.volcano, sea), 0.03);
        const dryV = around(take(2.37, T.FORM.volcano, 0), 0.03);
        const lift = wetV.reduce((s, h, i) => s + h - dryV[i], 0) / wetV.length;
        const seeds = [0.61, 1.0, 2.37, 3.9, 5.13, 7.7, 11.3, 17.2];
        const floors = (form) => seeds.map((s) => baker.bakeHeight(s, form, sun, 0.5, 0.5, 0, N)).map((rt) => (rt.dispose(), rt.floorY));
        const crater = floors(T.FORM.craters);
        const alpine = floors(T.FORM.alpine);
        const dunes = take(5.13, T.FORM.dunes, 0);
        const still = take(5.13, T.FORM.dunes, 0, { thermalIters: 0 });
        let same = 0;
        for (let i = 0; i < dunes.rgba.length; i += 4) same = Math.max(same, Math.abs(dunes.rgba[i] - still.rgba[i]));
        const channels = (m) => {
          let sh = 1;
          let ao = 1;
          for (let i = 0; i < m.rgba.length; i += 4) {
            sh = Math.min(sh, m.rgba[i + 1]);
            ao = Math.min(ao, m.rgba[i + 2]);
          }
          return { sh, ao };
        };
        const alp = take(2.37, T.FORM.alpine, 0);
        baker.dispose();
        renderer.dispose();
        return {
          sea,
          hillsMin: Math.min(...hills),
          lift,
          crater,
          alpine,
          same,
          alp: channels(alp),
        };
      });
      // Land stays land and sea stays sea: the crush is anchored at the waterline.
      assert.ok(r.hillsMin > r.sea, `hills near the camera sank to ${r.hillsMin}`);
      assert.ok(Math.abs(r.lift - 0.7 * r.sea) < 0.02, `the basin is lifted by ${r.lift}, not 0.7 of the sea level`);
      const mean = (a) => a.reduce((s, v) => s + v, 0) / a.length;
      assert.ok(mean(r.crater) > mean(r.alpine), `crater floors ${r.crater} vs alpine ${r.alpine}`);
      assert.ok(r.crater.every((f) => f > 0 && f < 880));
      assert.equal(r.same, 0, 'dunes baked with talus passes');
      // The shade pass: shadows keep skylight, occlusion stays within its floor.
      assert.ok(r.alp.sh >= 0.19 && r.alp.sh < 0.9, `shadow ${r.alp.sh}`);
      assert.ok(r.alp.ao >= 0.41 && r.alp.ao < 1, `occlusion ${r.alp.ao}`);
    } finally {
      await page.close();
    }
  });

  test('the ground drawn from the walking camera: lit, with boulders, dissolving into haze at the horizon; procedural without maps', { timeout: 300000 }, async () => {
    const dir = join(ROOT, 'test-artifacts');
    mkdirSync(dir, { recursive: true });
    const page = await blankPage();
    await page.setViewportSize({ width: 240, height: 135 });
    try {
      await page.evaluate(async () => {
        const { THREE, terrain: T, makeRenderer } = await import('/tests/e2e/wallpaper/vistaGround.ts');
        const renderer = makeRenderer(240, 135);
        renderer.domElement.style.cssText = 'position:fixed;left:0;top:0;width:240px;height:135px';
        const baker = T.createTerrainBaker(renderer);
        const sun = new THREE.Vector3(0.55, 0.3, -0.8).normalize();
        window.__vg = { renderer, baker, sun, hrt: baker.bakeHeight(2.37, T.FORM.craters, sun, 0.5, 0.5, 0, 128) };
      });
      const draw = (mapBase) =>
        page.evaluate(async (mapBase) => {
          const { THREE, terrain: T, ground: G, landing, walkingCamera, SKY_LO } = await import('/tests/e2e/wallpaper/vistaGround.ts');
          const { renderer, baker, sun, hrt } = window.__vg;
          const W = 240;
          const H = 135;
          const g = G.createVistaGround(renderer, 1, baker, { mapBase });
          const maps = await g.mapsReady;
          g.setLanding(landing(hrt, baker.detail[T.DETAIL_FOR_FORM[T.FORM.craters]], baker.detail[0], sun, false));
          g.placeBoulders(2.37, new THREE.Vector3(0, 0, 1000), 8);
          g.bakeBoulderShadows();
          g.setVisible(true);
          const scene = new THREE.Scene();
          scene.add(g.group);
          const cam = walkingCamera(hrt.floorY, W / H);
          g.update(10, cam, 1);
          renderer.setClearColor(0x000000, 1);
          renderer.render(scene, cam);
          const gl = renderer.getContext();
          const px = new Uint8Array(W * H * 4);
          gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
          // Rows top-down; per column the horizon is the first ground pixel.
          const at = (x, y) => 4 * ((H - 1 - y) * W + x);
          const haze = SKY_LO.map((c) => c * 255);
          let lit = 0;
          let nearHaze = 0;
          let farHaze = 0;
          let cols = 0;
          for (let x = 0; x < W; x++) {
            let top = -1;
            for (let y = 0; y < H; y++) {
              const i = at(x, y);
              if (px[i] + px[i + 1] + px[i + 2] > 6) {
                top = top < 0 ? y : top;
                lit++;
              }
            }
            if (top < 0 || top > H - 12) continue;
            const d = (y) => {
              const i = at(x, y);
              return Math.hypot(px[i] - haze[0], px[i + 1] - haze[1], px[i + 2] - haze[2]);
            };
            nearHaze += d(top + 1);
            farHaze += d(H - 2);
            cols++;
          }
          const out = { maps, texK: g.uniforms.uTexK.value, lit: lit / (W * H), nearHaze: nearHaze / cols, farHaze: farHaze / cols, cols, boulders: g.placements.length };
          g.dispose();
          return out;
        }, mapBase);
      const withMaps = await draw('');
      writeFileSync(join(dir, 'vista-ground.png'), await page.screenshot({ type: 'png' }));
      const bare = await draw('/missing');
      writeFileSync(join(dir, 'vista-ground-procedural.png'), await page.screenshot({ type: 'png' }));
      assert.deepEqual([withMaps.maps, withMaps.texK, bare.maps, bare.texK], [true, 1, false, 0]);
      for (const r of [withMaps, bare]) {
        // The ground fills the lower frame and is never black.
        assert.ok(r.lit > 0.4, `lit share ${r.lit}`);
        assert.ok(r.cols > 100, `horizon found in ${r.cols} columns`);
        // The horizon is haze, the foreground is ground.
        assert.ok(r.nearHaze < 0.6 * r.farHaze, `haze at the horizon ${r.nearHaze} vs foreground ${r.farHaze}`);
        assert.equal(r.boulders, 900);
      }
    } finally {
      await page.close();
    }
  });
});
