import { describe, expect, test } from 'vitest';
import { Streams, seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import {
  Cinematics, DIVE_SKIP, GS_MAX, diveCover, findTrigger, gsDrawN, jumpEnvelope, jumpFov, planSparks, planStreaks,
} from '../../../src/js/space/lite/cinematics';

describe('hyperjump envelope', () => {
  test('ignites and ends with zero slope, holds at 1, and is continuous at its joints', () => {
    const h = 1e-5;
    const slope = (x: number) => (jumpEnvelope(x + h) - jumpEnvelope(x - h)) / (2 * h);
    expect(jumpEnvelope(0)).toBe(0);
    expect(jumpEnvelope(1)).toBe(0);
    // The slope falls to zero as the ends are approached.
    expect(Math.abs(slope(1e-4))).toBeLessThan(0.02);
    expect(Math.abs(slope(1 - 1e-4))).toBeLessThan(0.02);
    expect(Math.abs(slope(1e-4))).toBeLessThan(Math.abs(slope(1e-2)) / 50);
    expect(Math.abs(slope(1 - 1e-4))).toBeLessThan(Math.abs(slope(1 - 1e-2)) / 50);
    for (const x of [0.32, 0.8]) {
      expect(Math.abs(jumpEnvelope(x - h) - jumpEnvelope(x + h))).toBeLessThan(1e-4);
      expect(Math.abs(slope(x - 2 * h))).toBeLessThan(1e-2);
    }
    expect(jumpEnvelope(0.5)).toBe(1);
    for (let x = 0; x <= 1; x += 0.01) {
      expect(jumpEnvelope(x)).toBeGreaterThanOrEqual(0);
      expect(jumpEnvelope(x)).toBeLessThanOrEqual(1);
    }
  });

  test('the field of view widens by 13/60 at the peak and is exactly the base at both ends', () => {
    expect(jumpFov(60, jumpEnvelope(0))).toBe(60);
    expect(jumpFov(60, jumpEnvelope(1))).toBe(60);
    expect(jumpFov(40, 1)).toBeCloseTo(40 * (73 / 60), 9);
  });

  test('a jump run ignites without a step in speed and hands the base view back', () => {
    const cine = new Cinematics(new Streams(7));
    const plan = { idx: 3, jump: { jumpZ: -21700, jumpGal: true, jumpDur: 5, jumpPow: 20 }, diveZ: null } as never;
    cine.start({ kind: 'jump', plan }, 100, () => {});
    const frame = (t: number) => cine.step({ simT: t, baseFov: 60, aspect: 16 / 9, cruise: 95, targetSpeed: 95, bufPixels: 1920 * 900 });
    expect(frame(100.001).speed).toBeCloseTo(95, 1);
    expect(frame(102.5).speed).toBeCloseTo(95 * 21, 6);
    expect(cine.events()).toEqual(['galjump']);
    const end = frame(105);
    expect(end.fov).toBe(60);
    expect(cine.running()).toBe(false);
    cine.dispose();
  });
});

describe('dive', () => {
  test('lands 9450 units further on, once, under a fully opaque cover', () => {
    let skipped = false;
    let total = 0;
    for (let t = 0; t <= 3.4; t += 1 / 60) {
      const c = diveCover(t, skipped);
      if (c.skip) {
        expect(c.a).toBe(1);
        skipped = true;
        total += DIVE_SKIP;
      }
    }
    expect(total).toBe(9450);
    expect(diveCover(0.5, false).a).toBe(0.5);
    expect(diveCover(2.4, true).a).toBeCloseTo(0.5, 9);
    expect(diveCover(3.2, true).done).toBe(true);
  });

  test('the cover stands 160 units ahead of the camera while a dive runs', () => {
    const cine = new Cinematics(new Streams(7));
    cine.start({ kind: 'dive', plan: { idx: 2, jump: null, diveZ: -15000 } as never }, 10, () => {});
    const r = cine.step({ simT: 11.2, baseFov: 60, aspect: 1.78, cruise: 95, targetSpeed: 95, bufPixels: 1 });
    expect(r.skip).toBe(9450);
    expect(cine.cover.visible).toBe(true);
    expect(cine.cover.material.opacity).toBe(1);
    expect(cine.cover.position.z).toBe(-160);
    expect(cine.events()).toEqual(['dive']);
    cine.dispose();
  });
});

describe('triggers and rigs', () => {
  test('a line fires when crossed; with cinematics off nothing starts but the lines stay', () => {
    const planner = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'jump' });
    const plans = [0, 1, 2, 3].map((i) => planner.plan(i));
    const j = plans[2].jump!;
    expect(findTrigger(plans, j.jumpZ + 1)).toBeNull();
    const t = findTrigger(plans, j.jumpZ - 10)!;
    expect(t.plan.idx).toBe(2);
    // The engine never asks while cinematics are off, so the plan keeps its line.
    expect(plans[2].jump).not.toBeNull();
    const cine = new Cinematics(planner.s);
    cine.start(t, 0, () => {});
    expect(plans[2].jump).toBeNull();
    expect(findTrigger(plans, j.jumpZ - 10)).toBeNull();
    cine.dispose();
  });

  test.each([
    [1920 * 900, 10],
    [3840 * 2160, 48],
    [7680 * 4320, GS_MAX],
    [640 * 360, 10],
  ])('a buffer of %s pixels flies %s galaxy sparks', (px, n) => {
    expect(gsDrawN(px)).toBe(n);
  });

  test('72 threads and 64 sparks, seeded and evenly spread', () => {
    const S = new Streams(seedFromText('calyvane'));
    const st = planStreaks(S);
    expect(st).toHaveLength(72);
    for (const s of st) {
      expect(s.rd).toBeGreaterThanOrEqual(110);
      expect(s.rd).toBeLessThan(890);
    }
    expect(planStreaks(S)).toEqual(st);
    const sp = planSparks(S);
    expect(sp).toHaveLength(64);
    // Any prefix of the golden-ratio phases is spread over the whole loop.
    const first10 = sp.slice(0, 10).map((s) => s.ph).sort();
    expect(first10[9] - first10[0]).toBeGreaterThan(0.8);
  });
});
