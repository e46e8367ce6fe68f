// The vista sky's plans and its live-element state, without a GPU: weather
// fill and wrap, the drawn-count clamp, curtain looks, the resolution rule and
// the cloud sheets' heights.
import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { hash2, mulberry32 } from '../../src/js/space/lite/seed';
import {
  CLD_N,
  WX_MAX,
  createVistaSky,
  curtainLook,
  fillWeather,
  sheetPlan,
  skyResolution,
  stepMotes,
  wxDrawCount,
} from '../../src/js/space/lite/vista/sky';
import type { Tier } from '../../src/js/space/lite/quality';

/** Standard deviation of every third value from offset o over motes [a, b). */
function spread(pos: Float32Array, o: number, a: number, b: number): number {
  let s = 0;
  let s2 = 0;
  for (let k = a; k < b; k++) {
    s += pos[3 * k + o];
    s2 += pos[3 * k + o] ** 2;
  }
  const n = b - a;
  return Math.sqrt(s2 / n - (s / n) ** 2);
}

describe('weather motes', () => {
  it('fills the whole allocation inside the box, spread alike at its start and its end', () => {
    const pos = new Float32Array(WX_MAX * 3);
    fillWeather(pos, 0.4242);
    for (let k = 0; k < WX_MAX; k++) {
      expect(Math.abs(pos[3 * k])).toBeLessThanOrEqual(600);
      expect(pos[3 * k + 1]).toBeGreaterThanOrEqual(0);
      expect(pos[3 * k + 1]).toBeLessThan(440);
      expect(Math.abs(pos[3 * k + 2])).toBeLessThanOrEqual(600);
    }
    // Uniform over ±600 has a deviation of about 346; the tail is as spread as the head.
    for (const [a, b] of [[0, 600], [8600, WX_MAX]]) {
      expect(spread(pos, 0, a, b)).toBeGreaterThan(300);
      expect(spread(pos, 2, a, b)).toBeGreaterThan(300);
    }
    // The generator is the one named by the seed.
    const r = mulberry32(hash2(Math.floor(0.4242 * 1048576), 0x3eed));
    expect(pos[0]).toBeCloseTo((r() * 2 - 1) * 600, 3);
    const other = new Float32Array(WX_MAX * 3);
    fillWeather(other, 0.4243);
    expect(other[0]).not.toBe(pos[0]);
  });

  it('a wider draw range after a resize puts every mote around a far camera in one step', () => {
    const pos = new Float32Array(WX_MAX * 3);
    fillWeather(pos, 7.5);
    stepMotes(pos, 600, [15, -26, 7], 0.016, 0, 0);
    const n = wxDrawCount(3840, 2160);
    stepMotes(pos, n, [15, -26, 7], 0.016, 12000, -9000);
    for (let k = 0; k < n; k++) {
      expect(Math.abs(pos[3 * k] - 12000)).toBeLessThanOrEqual(620);
      expect(Math.abs(pos[3 * k + 2] + 9000)).toBeLessThanOrEqual(620);
      expect(pos[3 * k + 1]).toBeGreaterThanOrEqual(-40);
      expect(pos[3 * k + 1]).toBeLessThanOrEqual(460);
    }
    expect(spread(pos, 0, 0, n)).toBeGreaterThan(300);
    expect(spread(pos, 2, 0, n)).toBeGreaterThan(300);
    // Motes beyond the drawn range are left alone.
    expect(Math.abs(pos[3 * n])).toBeLessThanOrEqual(600);
  });

  it.each([
    // [x, y, z, vel, dt, camX, camZ] → [x, y, z]
    [[0, -30, 0], [0, -26, 0], 1, 0, 0, [0, 424, 0]],
    [[0, 455, 0], [0, 9, 0], 1, 0, 0, [0, -16, 0]],
    [[615, 100, 0], [15, 0, 0], 1, 0, 0, [-610, 100, 0]],
    [[0, 100, -615], [0, 0, -7], 1, 0, 0, [0, 100, 618]],
    [[100, 100, 100], [0, 0, 0], 1, 5000, 0, [5060, 100, 100]],
    [[10, 20, 30], [15, -26, 7], 0.5, 0, 0, [17.5, 7, 33.5]],
  ])('wraps %j moving %j for %ss (camera %s, %s)', (p, vel, dt, cx, cz, want) => {
    const pos = new Float32Array(p);
    stepMotes(pos, 1, vel, dt, cx, cz);
    expect(Array.from(pos).map((v) => Math.round(v * 10) / 10)).toEqual(want);
  });

  it.each([
    [1920, 900, 600],
    [640, 360, 120],
    [0, 0, 120],
    [3840, 2160, 2880],
    [15360, 4320, 9600],
  ])('draws %sx%s → %s motes', (w, h, n) => {
    expect(wxDrawCount(w, h)).toBe(n);
  });
});

describe('curtains, resolution and sheets', () => {
  it('curtain looks are the tagged hash fractions of their index', () => {
    const u = (tag: number, i: number) => (hash2(hash2(1234, tag), i) % 1000) / 1000;
    for (let i = 0; i < 3; i++) {
      const l = curtainLook(1234, i);
      expect(l.colour[0]).toBeCloseTo(0.12 + 0.06 * u(0xa0c1, i), 9);
      expect(l.colour[1]).toBeCloseTo(0.78 + 0.12 * u(0xa0c2, i), 9);
      expect(l.colour[2]).toBeCloseTo(0.42 + 0.14 * u(0xa0c3, i), 9);
      expect(l.seed).toBeCloseTo(3.1 * i + 9 * u(0xa0c4, i), 9);
      expect(l.pace).toBeCloseTo(0.8 + 0.5 * u(0xa0c5, i), 9);
      expect(l.pace).toBeGreaterThanOrEqual(0.8);
      expect(l.pace).toBeLessThan(1.3);
    }
    expect(curtainLook(1234, 0)).not.toEqual(curtainLook(1234, 1));
    expect(curtainLook(1234, 2)).toEqual(curtainLook(1234, 2));
  });

  it.each([
    [{}, [2048, 1024]],
    [{ space: true }, [4096, 2048]],
    [{ giantR: 0.34 }, [4096, 2048]],
    [{ giantR: 0.02 }, [2048, 1024]],
    [{ moonR: 0.055 }, [2048, 1024]],
    [{ moonR: 0.056 }, [4096, 2048]],
    [{ moon2R: 0.09 }, [4096, 2048]],
  ])('a sky of %j bakes at %j', (p, size) => {
    expect(skyResolution(p)).toEqual(size);
  });

  it('sheets climb evenly from 1300 to 2600 with their own jitter and opacity', () => {
    expect(CLD_N).toEqual([0, 4, 6]);
    for (const n of [4, 6]) {
      const hs = Array.from({ length: n }, (_, i) => sheetPlan(17, i, n, 0.6));
      hs.forEach((s, i) => {
        const u = mulberry32(hash2(17, 0xc1d0 + i))();
        expect(s.height).toBeCloseTo(1300 + (i * 1300) / (n - 1) + 160 * u, 9);
        expect(s.alpha).toBeCloseTo(0.6 * (0.3 + 0.3 * u), 9);
      });
      expect(hs[0].height).toBeLessThan(1460);
      expect(hs[n - 1].height).toBeGreaterThanOrEqual(2600);
    }
    expect(sheetPlan(5, 0, 1, 1).height).toBeLessThan(1460);
  });
});

describe('live elements', () => {
  const make = (tier: Tier, nowx = false) =>
    createVistaSky({ domElement: { width: 1920, height: 900 } } as unknown as THREE.WebGLRenderer, tier, 99, new THREE.Texture(), { nowx });

  it('weather rises to half opacity, fades out after null and hides at zero', () => {
    const sky = make(1);
    sky.setVisible(true);
    sky.setVistaWeather('snow', 0.3);
    const w = sky.group.getObjectByName('vistaWeather') as THREE.Points;
    const m = w.material as THREE.PointsMaterial;
    expect(w.visible).toBe(true);
    expect(m.opacity).toBe(0);
    for (let i = 0; i < 40; i++) sky.stepVistaWeather(0.1, 0, 0);
    expect(m.opacity).toBe(0.5);
    expect(m.color.getHex()).toBe(0xf0f4ff);
    expect(w.geometry.drawRange.count).toBe(600);
    sky.setVistaWeather(null, 0);
    sky.setVisible(false); // the fade outlives the vista
    sky.stepVistaWeather(0.5, 0, 0);
    expect(m.opacity).toBeCloseTo(0.25, 9);
    expect(w.visible).toBe(true);
    sky.stepVistaWeather(0.6, 0, 0);
    expect(w.visible).toBe(false);
    // Nothing showing: null hides at once.
    sky.setVistaWeather(null, 0);
    expect(w.visible).toBe(false);
    sky.resizeWx(640, 360);
    expect(w.geometry.drawRange.count).toBe(120);
    sky.dispose();
  });

  it('the nowx flag suppresses all weather', () => {
    const sky = make(2, true);
    sky.setVisible(true);
    sky.setVistaWeather('ash', 0.3);
    sky.stepVistaWeather(1, 0, 0);
    expect(sky.group.getObjectByName('vistaWeather')!.visible).toBe(false);
    sky.dispose();
  });

  it('curtains and sheets show only while the sky is shown and switched on', () => {
    const sky = make(1);
    const curtains = sky.group.children.filter((o) => o.renderOrder === 2);
    const sheets = sky.group.children.filter((o) => o.renderOrder === 1);
    expect(curtains).toHaveLength(3);
    expect(sheets).toHaveLength(4);
    expect(sky.group.children.every((o) => o.layers.mask === 2)).toBe(true);
    expect(sky.dome.visible).toBe(false);
    sky.setAuroraCurtains(true, [0.2, 0.7, 0.6]);
    sky.setCurtain(0, 1, 760, -300, 0.4);
    sky.setCurtain(1, 1, 760, -300, 0.01);
    expect(curtains[0].visible).toBe(false); // not shown yet
    sky.setVisible(true);
    expect([sky.dome.visible, curtains[0].visible, curtains[1].visible]).toEqual([true, true, false]);
    expect(curtains[0].position.z).toBe(-300);
    sky.setAuroraCurtains(false);
    expect(curtains[0].visible).toBe(false);
    sky.setCloudSheets(true, 0.02, 0.5, 3);
    expect(sheets.some((s) => s.visible)).toBe(false);
    sky.setCloudSheets(true, 0.5, 0.5, 3);
    expect(sheets.every((s) => s.visible)).toBe(true);
    expect(sheets.map((s) => s.position.y)).toEqual([0, 1, 2, 3].map((i) => sheetPlan(3, i, 4, 0.5).height));
    // Linked sheets read the ground's air by reference.
    const ground = { uCloudSeed: { value: 12.5 }, uFogK: { value: 0.0004 } };
    sky.linkGround(ground);
    const su = (sheets[2] as THREE.Mesh).material as THREE.ShaderMaterial;
    expect(su.uniforms.uCloudSeed).toBe(ground.uCloudSeed);
    expect(su.uniforms.uSeed.value).toBeCloseTo(0.74, 9);
    sky.setVisible(false);
    expect(sheets.some((s) => s.visible) || sky.dome.visible).toBe(false);
    sky.dispose();
    expect(make(0).group.children.filter((o) => o.renderOrder === 1)).toHaveLength(0);
  });
});
