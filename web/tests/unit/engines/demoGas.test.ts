import { describe, expect, test } from 'vitest';
import { cloudShape, distanceAdapt, heroWeight, numKit as K, SHAPE_HASHES, stepCount, stepFor } from '../../../src/js/space/demo/demoGas';

describe('demo gas: a cloud from the hash of its centre', () => {
  const HASHES = [0, 0.13, 0.5, 0.87, 0.99999];
  const shapes = HASHES.flatMap((a) => HASHES.map((b) => cloudShape(K, Array.from({ length: SHAPE_HASHES }, (_, i) => (i % 2 ? a : b)))));

  test.each([
    ['yaw', 0, Math.PI * 2],
    ['pitch', -0.55, 0.55],
    ['elong', 1.6, 5.2],
    ['taper', 0, 0.8],
    ['silExp', 0.7, 1.6],
    ['heroThr', 0.52, 0.82],
    ['darken', 0.92, 0.96],
  ] as const)('%s stays within %d..%d and reaches both ends', (key, lo, hi) => {
    const v = shapes.map((s) => s[key]);
    for (const x of v) {
      expect(x).toBeGreaterThanOrEqual(lo - 1e-9);
      expect(x).toBeLessThanOrEqual(hi + 1e-9);
    }
    expect(Math.min(...v)).toBeCloseTo(lo, 3);
    expect(Math.max(...v)).toBeCloseTo(hi, 3);
  });

  test('the embedded light sits inside the cloud and the heroes are lit from above', () => {
    for (const s of shapes) {
      expect(Math.hypot(...s.emb)).toBeLessThan(0.75);
      const [x, y, z] = s.light;
      expect(y / Math.hypot(x, y, z)).toBeGreaterThan(0.3);
    }
  });

  test.each([
    [60, 0], [180, 0], [190, 0], [290, 0.5], [390, 1], [400, 1], [560, 1],
  ])('radius %i is %d a hero', (r, w) => expect(heroWeight(K, r)).toBeCloseTo(w, 6));
});

describe('demo gas: distance adaptation', () => {
  test('a far cloud relaxes to a soft round puff', () => {
    const a = distanceAdapt(K, 220, 3000, 5.2, 0.2);
    expect(a).toMatchObject({ far: 1, inside: 0, across: 1.25, along: 0.85, threshold: 0.6, density: 0.5, clearing: 8 });
    expect(a.elong).toBeCloseTo(1.35, 9);
  });

  test('a near cloud keeps its own shape and fibres', () => {
    const a = distanceAdapt(K, 400, 700, 4, 1);
    expect(a).toMatchObject({ far: 0, inside: 0, elong: 4, across: 2.6, along: 0.6, threshold: 0.45, density: 1, clearing: 8, hero: 1 });
  });

  test('flown through, a veil thins to 0.16, opens around the camera and billows', () => {
    const a = distanceAdapt(K, 400, 120, 3, 0);
    expect(a.inside).toBe(1);
    expect(a.density).toBeCloseTo(0.16, 9);
    expect(a.clearing).toBeCloseTo(48, 9);
    expect(a.hero).toBe(1);
    // Between the edge and the core the thinning eases in, never below the core's.
    const mid = distanceAdapt(K, 400, 340, 3, 0);
    expect(mid.density).toBeGreaterThan(0.16);
    expect(mid.density).toBeLessThan(1);
  });

  test('the camera at the centre gives no division by zero', () => {
    const a = distanceAdapt(K, 300, 0, 2, 0.5);
    for (const v of Object.values(a)) expect(Number.isFinite(v)).toBe(true);
  });
});

describe('demo gas: march steps', () => {
  test('the step budget and the cap bound every march', () => {
    for (const budget of [24, 40, 48, 56]) {
      for (const span of [0.1, 1, 30, 200, 640, 1120]) {
        for (const hero of [0, 0.5, 1]) {
          expect(stepFor(K, span, budget, hero)).toBeGreaterThanOrEqual(0.6);
          expect(stepCount(span, budget, hero)).toBeLessThanOrEqual(Math.max(Math.ceil(2.8 * budget), 120));
        }
      }
    }
    // A budget beyond every preset still stops at 190 steps a cloud.
    expect(stepCount(1120, 400, 1)).toBe(190);
  });

  test('heroes are marched finer than veils on a small budget; short spans use the step floor', () => {
    expect(stepCount(800, 24, 1)).toBeGreaterThan(stepCount(800, 24, 0));
    expect(stepFor(K, 10, 56, 1)).toBe(0.6);
  });
});
