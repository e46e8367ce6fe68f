import { describe, expect, test } from 'vitest';
import { CORRIDOR, formOf, gasGain, initialPlanes, layerSpecs, planeFade, rebakeSpecs, recyclePlane } from '../../../src/js/space/lite/gasPlan';
import { angularSize, billboardPlan, galaxyBakeSize, heroFactor, morphOf } from '../../../src/js/space/lite/galaxyPlan';
import { lensDrive, voidAxis } from '../../../src/js/space/lite/lensDrive';
import { SkyStripPace } from '../../../src/js/space/lite/engineRegions';
import { mulberry32 } from '../../../src/js/space/lite/seed';

const size = { bufW: 1920, tier: 1, maxTex: 16384, passby: 1024 };

describe('gas planes', () => {
  test('forms by their thresholds; layer seeds are seeded; re-bakes take two slots of the next region', () => {
    expect([0, 0.19, 0.2, 0.33, 0.34, 0.5, 0.65, 0.8, 0.86, 0.99].map(formOf)).toEqual([0, 0, 1, 1, 2, 3, 4, 5, 6, 6]);
    expect(layerSpecs(5)).toEqual(layerSpecs(5));
    expect(layerSpecs(5).map((l) => l.slot)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect(rebakeSpecs(5, 3).map((l) => l.slot)).toEqual([6, 7]);
    expect(rebakeSpecs(5, 4).map((l) => l.slot)).toEqual([0, 1]);
  });

  test('gain by fly-gas mode and richness', () => {
    expect(gasGain('off', 1.2, 0.9)).toBe(0);
    expect(gasGain('always', 0.5, 0)).toBeCloseTo(0.29, 9);
    expect(gasGain('always', 2, 0)).toBe(0.45);
    expect(gasGain('periodic', 0.5, 0.44)).toBe(0);
    expect(gasGain('periodic', 0.5, 0.45)).toBeCloseTo(0.37, 9);
    expect(gasGain('periodic', 0.7, 0.1)).toBeCloseTo(0.43, 9);
  });

  test('planes start dark, recycle a corridor ahead around their grid place, the mode never shifts the stream', () => {
    const camZ0 = -3420;
    const planes = initialPlanes(7, camZ0);
    expect(planes.every((p) => p.gain === 0)).toBe(true);
    const ctx = (mode: 'off' | 'always' | 'periodic') => (z: number) => ({
      SEED: 7, sector: Math.floor(-z / 7000), region: 0, density: 1, richness: 0.9, mode,
    });
    const a = { ...planes[0] };
    const b = { ...planes[0] };
    const camZ = a.z - 301;
    expect(recyclePlane({ ...planes[0] }, a.z - 299, ctx('always'), mulberry32(1))).toBe(false);
    expect(recyclePlane(a, camZ, ctx('always'), mulberry32(1))).toBe(true);
    expect(recyclePlane(b, camZ, ctx('off'), mulberry32(1))).toBe(true);
    expect({ ...a, gain: 0 }).toEqual({ ...b, gain: 0 });
    expect(a.gain).toBeGreaterThan(0);
    expect(b.gain).toBe(0);
    expect(a.gz).toBe(planes[0].gz - CORRIDOR);
    expect(Math.abs(a.z - a.gz)).toBeLessThanOrEqual(350);
    // Many recycles never let the jitter walk away from the grid.
    for (let i = 0; i < 50; i++) recyclePlane(a, a.z + 400, ctx('always'), mulberry32(i));
    expect(Math.abs(a.z - a.gz)).toBeLessThanOrEqual(350);
    expect(planeFade(300, 1)).toBe(0);
    expect(planeFade(3000, 0.4)).toBeCloseTo(0.4, 9);
    expect(planeFade(7000, 1)).toBe(0);
  });
});

describe('billboards', () => {
  test('morphology thresholds and bake sizes', () => {
    expect([0.1, 0.3, 0.4, 0.5, 0.6, 0.7, 0.85, 0.95].map(morphOf)).toEqual([
      'spiral', 'irregular', 'elliptical', 'lenticular', 'cartwheel', 'pair', 'edgeon', 'sombrero',
    ]);
    expect(galaxyBakeSize(5000, 2, 16384, 1024, false)).toBe(4096);
    expect(galaxyBakeSize(5000, 0, 16384, 512, false)).toBe(1024);
    expect(galaxyBakeSize(2200, 2, 16384, 1024, false)).toBe(2048);
    expect(galaxyBakeSize(1280, 2, 16384, 1024, false)).toBe(1024);
    expect(galaxyBakeSize(5000, 2, 2048, 1024, false)).toBe(2048);
    expect(galaxyBakeSize(5000, 2, 16384, 1024, true)).toBe(1024);
  });

  test('only galaxy regions get galaxies; quasars are rare in minimal regions; pins win', () => {
    let galaxies = 0;
    let flybys = 0;
    let quasars = 0;
    for (let r = 0; r < 400; r++) {
      const g = billboardPlan(11, r, 'galaxy', {}, size);
      expect(g.kind).toBe('galaxy');
      galaxies++;
      if (g.flyby) flybys++;
      expect(Math.hypot(g.dir[0] / -g.dir[2], g.dir[1] / -g.dir[2])).toBeLessThanOrEqual(0.7 + 1e-9);
      if (billboardPlan(11, r, 'minimal', {}, size).kind === 'quasar') quasars++;
      expect(billboardPlan(11, r, 'nebula', {}, size).kind).toBe('none');
    }
    expect(flybys / galaxies).toBeGreaterThan(0.14);
    expect(flybys / galaxies).toBeLessThan(0.3);
    expect(quasars).toBeGreaterThan(10);
    expect(quasars).toBeLessThan(60);
    expect(billboardPlan(11, 3, 'nebula', { forcetype: 'quasar' }, size).kind).toBe('quasar');
    expect(billboardPlan(11, 3, 'galaxy', { forcegalkind: 'sombrero' }, size).morph).toBe('sombrero');
    expect(billboardPlan(11, 3, 'galaxy', {}, size)).toEqual(billboardPlan(11, 3, 'galaxy', {}, size));
  });

  test('a galaxy filling the view dims the wall by at most two thirds', () => {
    const vfov = Math.PI / 3;
    expect(heroFactor([0, 0], vfov)).toBe(1);
    expect(heroFactor([0.3 * vfov], vfov)).toBe(1);
    expect(heroFactor([angularSize(1, 5200)], vfov)).toBeCloseTo(0.34, 9);
    const half = heroFactor([0.65 * vfov], vfov);
    expect(half).toBeCloseTo(0.67, 9);
  });
});

describe('lens and void', () => {
  test('a black hole lens is full 2300 units before the body and zero beyond 3200', () => {
    const bh = { hR: 60, x: 0, y: 0, z: -10000 };
    expect(lensDrive([0, 0, -10000 + 3201], bh).on).toBe(0);
    expect(lensDrive([0, 0, -10000 + 2300], bh).on).toBe(1);
    const mid = lensDrive([0, 0, -10000 + 2750], bh);
    expect(mid.on).toBeCloseTo(0.5, 9);
    expect(mid.cut).toBe(1);
    expect(mid.dir).toEqual([0, 0, -1]);
    expect(mid.ang).toBeCloseTo(Math.asin(60 / 2750), 12);
    expect(lensDrive([0, 0, -10000 + 1000], { lensR: 40, x: 0, y: 0, z: -10000 }).cut).toBe(0);
    expect(lensDrive([0, 0, 0], null).on).toBe(0);
    expect(lensDrive([0, 0, -10000 + 1000], { x: 0, y: 0, z: -10000 }).on).toBe(0);
  });

  test('the void axis is a unit vector leaning forward like the panorama wall', () => {
    for (const s of [0, 13.7, 99.99]) {
      const a = voidAxis(s);
      expect(Math.hypot(...a)).toBeCloseTo(1, 12);
      expect(a[2]).toBeGreaterThan(0);
    }
  });
});

import { cloudDue, cloudFade, cloudLimits, JerkMeter, nextSteps, pickCloud } from '../../../src/js/space/lite/nearCloudPlan';

describe('near-field cloud', () => {
  test('no cloud on tier 0; limits of tiers 1 and 2', () => {
    expect(cloudLimits(0)).toBeNull();
    expect(cloudLimits(1)).toEqual({ maxSteps: 14, budget: 6 });
    expect(cloudLimits(2)).toEqual({ maxSteps: 26, budget: 10 });
  });

  test('placed in the richest of the next six sectors, the first on a tie, inside its bounds', () => {
    const rich = [0.4, 0.9, 1.3, 1.3, 0.2, 1.1, 0.5, 2.0, 2.0];
    const c = pickCloud(3, 0, (s) => ({ richness: rich[s] ?? 0, density: 1, ridx: Math.floor(s / 5) }));
    expect(c.sector).toBe(2);
    expect(c.centre[2]).toBe(-(2 * 7000) - 3500);
    expect(c.radius).toBeGreaterThanOrEqual(700);
    expect(c.radius).toBeLessThan(1200);
    expect(Math.abs(c.centre[0])).toBeLessThanOrEqual(0.35 * c.radius);
    expect(c.density).toBeCloseTo(0.7 + 0.5 * 1.3, 9);
    expect(pickCloud(3, 0, (s) => ({ richness: rich[s] ?? 0, density: 1, ridx: 0 }))).toEqual(c);
    expect(pickCloud(3, 1, (s) => ({ richness: rich[s] ?? 0, density: 1, ridx: 0 })).sector).toBe(7);
  });

  test('swapped only once passed by three radii, where its fade is exactly zero', () => {
    const c = { sector: 2, centre: [0, 0, -17500] as [number, number, number], radius: 1000, seed: 1, density: 1, region: 0 };
    expect(cloudDue(null, 0)).toBe(true);
    expect(cloudDue(c, -20499)).toBe(false);
    expect(cloudDue(c, -20501)).toBe(true);
    expect(cloudFade(3000, 1000)).toBe(0);
    expect(cloudFade(1050, 1000)).toBe(1);
    expect(cloudFade(0, 1000)).toBe(1);
  });

  test('the step count follows the frame share within its limits', () => {
    const lim = { maxSteps: 26, budget: 10 };
    expect(nextSteps(12, 11, lim)).toBe(10);
    expect(nextSteps(8, 50, lim)).toBe(8);
    expect(nextSteps(12, 10, lim)).toBe(12);
    expect(nextSteps(12, 7.2, lim)).toBe(12);
    expect(nextSteps(12, 7.1, lim)).toBe(14);
    expect(nextSteps(26, 1, lim)).toBe(26);
    expect(nextSteps(12, null, lim)).toBe(12);
    // Headroom climbs to the tier maximum.
    let s = 12;
    for (let i = 0; i < 20; i++) s = nextSteps(s, 2, lim);
    expect(s).toBe(26);
  });

  test('the jerk meter reports the largest second difference and resets', () => {
    const j = new JerkMeter();
    for (const x of [0, 1, 2, 3, 6, 7]) j.add([x, 0]);
    expect(j.take()).toBe('2.0/2/4');
    expect(j.take()).toBe('0.0/0/0');
  });
});

describe('sky bake strips', () => {
  test("a bake starts at the speed its program last drew, whatever its width; a strip that built the program is no speed", () => {
    const pace = new SkyStripPace();
    // Nothing known: the job's own start.
    expect(pace.firstRows('sky', 4096, 2048, 4, 16)).toBe(16);
    // Its building strip (slow) does not count; its later strips do.
    pace.took('sky', 1024, 16, 400, true);
    expect(pace.firstRows('sky', 4096, 2048, 4, 16)).toBe(16);
    pace.took('sky', 1024, 8, 4, false);
    // The coarse bake's last strips drew 1024 x 8 in 4 ms: the full one, four times as wide, starts at 2 rows.
    expect(pace.firstRows('sky', 4096, 2048, 4, 16)).toBe(2);
    expect(pace.firstRows('sky', 1024, 512, 4, 16)).toBe(8);
    // Never below a row nor past the picture; other programs keep their own speed.
    pace.took('slow', 4096, 1, 40, false);
    expect(pace.firstRows('slow', 4096, 2048, 4, 16)).toBe(1);
    pace.took('fast', 64, 64, 0.1, false);
    expect(pace.firstRows('fast', 64, 32, 4, 16)).toBe(32);
  });
});
