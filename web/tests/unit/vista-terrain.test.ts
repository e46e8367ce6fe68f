import { describe, expect, test } from 'vitest';
import { mulberry32 } from '../../src/js/space/lite/seed';
import {
  FORM,
  TER_SEA,
  planBedding,
  planCraters,
  planLandmarks,
  planTerrain,
  reposeThreshold,
  thermalStep,
} from '../../src/js/space/lite/vista/terrain';

const SEEDS = Array.from({ length: 200 }, (_, i) => 0.37 + i * 1.913);

describe('vista terrain inputs', () => {
  test('a crater field has twelve craters around its frame, a few large and many small; other forms none', () => {
    const seed = 3.7;
    const c = planCraters(seed, FORM.craters);
    expect(c).toHaveLength(12);
    expect(c[0].r).toBeCloseTo(0.75, 9);
    expect(c[11].r).toBeCloseTo(0.08, 9);
    for (let i = 1; i < 12; i++) expect(c[i].r).toBeLessThan(c[i - 1].r);
    for (const k of c) {
      expect(Math.abs(k.x - 0.411 * seed)).toBeLessThanOrEqual(1.5);
      expect(Math.abs(k.y - 0.411 * seed)).toBeLessThanOrEqual(1.5);
    }
    expect(planCraters(seed, FORM.craters)).toEqual(c);
    expect(planCraters(seed + 1, FORM.craters)[0].x).not.toBe(c[0].x);
    for (const f of [FORM.alpine, FORM.dunes, FORM.ice]) expect(planCraters(seed, f).every((k) => k.r === 0)).toBe(true);
  });

  test('landmarks stand ahead of the camera, never on dunes, volcano or crater fields, at most three', () => {
    const counts = [0, 0, 0, 0];
    for (const s of SEEDS) {
      for (const f of [FORM.dunes, FORM.volcano, FORM.craters]) expect(planLandmarks(s, f).every((l) => l.kind === 0)).toBe(true);
      const lm = planLandmarks(s, FORM.alpine);
      expect(lm).toHaveLength(3);
      const real = lm.filter((l) => l.kind !== 0);
      counts[real.length]++;
      for (const l of real) {
        expect(l.x).toBeGreaterThanOrEqual(0.5 - 0.25);
        expect(l.x).toBeLessThanOrEqual(0.5 + 0.25);
        // Beyond the camera's spot (v 0.388): the gaze runs toward larger v.
        expect(l.y).toBeGreaterThanOrEqual(0.42);
        expect(l.y).toBeLessThanOrEqual(0.88);
        if (l.kind === 2) expect(l.r).toBeLessThanOrEqual(0.1);
        expect(l.r).toBeGreaterThanOrEqual(0.055);
        expect(l.r).toBeLessThanOrEqual(0.13);
      }
    }
    // Bare plains, single landmarks and pairs all occur.
    expect(counts[0]).toBeGreaterThan(10);
    expect(counts[1]).toBeGreaterThan(40);
    expect(counts[2] + counts[3]).toBeGreaterThan(20);
  });

  test('bedding is a tilted unit normal with its spacing; its strength by form', () => {
    for (const s of SEEDS.slice(0, 40)) {
      const b = planBedding(s, FORM.mesa);
      expect(Math.hypot(...b.normal)).toBeCloseTo(1, 9);
      expect(b.normal[1]).toBeLessThanOrEqual(Math.cos(0.18) + 1e-9);
      expect(b.normal[1]).toBeGreaterThanOrEqual(Math.cos(0.6) - 1e-9);
      expect(b.spacing).toBeGreaterThanOrEqual(9);
      expect(b.spacing).toBeLessThan(25);
    }
    expect([FORM.dunes, FORM.ice, FORM.volcano, FORM.badlands].map((f) => planBedding(2, f).strength)).toEqual([0, 0.35, 0.3, 0.7]);
  });

  test('erosion by form: rivers on the four hydraulic forms, no slumping dunes, wind-cut dunes and ice', () => {
    const rows = Array.from({ length: 8 }, (_, f) => {
      const p = planTerrain(1.5, f);
      return [p.hydraulic, p.thermalIters, p.rill.wind, p.rill.amp];
    });
    expect(rows).toEqual([
      [true, 46, false, 0.014],
      [false, 0, true, 0.0055],
      [true, 46, false, 0.014],
      [true, 46, false, 0.014],
      [true, 46, false, 0.014],
      [false, 18, false, 0.008],
      [false, 46, false, 0.014],
      [false, 26, true, 0.0055],
    ]);
    expect(TER_SEA).toBe(168);
  });
});

describe('thermal talus', () => {
  const N = 24;
  const grid = (f: (x: number, y: number) => number) => {
    const a = new Float32Array(N * N);
    for (let y = 0; y < N; y++) for (let x = 0; x < N; x++) a[y * N + x] = f(x, y);
    return a;
  };
  const sum = (a: Float32Array) => a.reduce((s, v) => s + v, 0);

  test('slumping moves height downhill and conserves it, also against the map edge', () => {
    const u = mulberry32(77);
    // A steep spire, a cliff against the edge, and rough noise of mixed hardness.
    let h: Float32Array = grid((x, y) => 0.3 + 0.05 * u() + (x === 12 && y === 12 ? 0.5 : 0) + (x < 3 ? 0.3 : 0));
    const hard = grid(() => u());
    const before = sum(h);
    const peak = h[12 * N + 12];
    for (let i = 0; i < 46; i++) h = thermalStep(h, hard, N, 256);
    expect(sum(h)).toBeCloseTo(before, 2);
    expect(Math.abs(sum(h) - before) / before).toBeLessThan(1e-5);
    expect(h[12 * N + 12]).toBeLessThan(peak - 0.2);
    expect(h[12 * N + 13]).toBeGreaterThan(0.36);
  });

  test('a slope below the repose angle of hard rock stays put; soft rock on the same slope slumps', () => {
    const step = 0.5 * reposeThreshold(1, 1, 2048);
    const ramp = grid((x) => 0.2 + step * x);
    const hard = grid(() => 1);
    expect(thermalStep(ramp, hard, N, 2048)).toEqual(ramp);
    const steep = grid((x) => 0.2 + 4 * reposeThreshold(0, 0, 2048) * x);
    const soft = thermalStep(steep, grid(() => 0), N, 2048);
    expect(soft[5 * N]).toBeGreaterThan(steep[5 * N]);
    expect(soft[5 * N + N - 1]).toBeLessThan(steep[5 * N + N - 1]);
  });
});
