import { describe, expect, test } from 'vitest';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { bhSignature, planBlackHole, rollLook, type BHPlan } from '../../../src/js/space/lite/blackHole';
import { lensDrive } from '../../../src/js/space/lite/bodies';

/** The black holes of a flight with every sector forced to one, in spawn order. */
function flight(seed: string, n: number): BHPlan[] {
  const planner = new SectorPlanner(new Regions(seedFromText(seed)), { urlForce: 'blackhole' });
  const out: BHPlan[] = [];
  let prev: number | null = null;
  for (let i = 1; i <= n; i++) {
    const plan = planner.plan(i);
    if (plan.headline !== 'blackhole') continue;
    const p = planBlackHole(planner.s, plan, prev);
    prev = p.look.sig;
    out.push(p);
  }
  return out;
}

const seeds = ['calyvane', 'nebula-7', '42', 'horizon'];
const all = seeds.flatMap((s) => flight(s, 40));

describe('black hole look', () => {
  test('consecutive black holes never share a signature unless four rolls collided', () => {
    expect(all.length).toBeGreaterThan(100);
    for (const s of seeds) {
      const f = flight(s, 40);
      for (let i = 1; i < f.length; i++) {
        if (f[i].look.rolls < 4) expect(f[i].look.sig).not.toBe(f[i - 1].look.sig);
      }
    }
  });

  test('a colliding roll is repeated on the continuing stream, at most four times', () => {
    const same = () => 0.1; // every roll alike: the same signature forever
    const first = rollLook(same, null);
    expect(first.rolls).toBe(1);
    expect(rollLook(same, first.sig).rolls).toBe(4);
    // A stream whose second roll differs stops there.
    const seq = [0.1, 0.1, 0.1, 0.1, 0.1, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9];
    let i = 0;
    const r = rollLook(() => seq[i++], first.sig);
    expect(r.rolls).toBe(2);
    expect(r.sig).not.toBe(first.sig);
    expect(r.sig).toBe(bhSignature(r));
  });

  test('the photon ring always lies outside the horizon, at 1.08 to 1.18 R', () => {
    for (const p of all) {
      const k = p.ringRadius / p.R;
      expect(k).toBeGreaterThan(1.08);
      expect(k).toBeLessThan(1.18);
      expect(p.R).toBeGreaterThanOrEqual(30);
      expect(p.R).toBeLessThan(110);
      // The disc starts beyond the ring's radius.
      expect(p.disc.inner).toBeGreaterThan(p.ringRadius);
    }
  });

  test('the bright side of the disc lies on the line of nodes, never on the near or far edge', () => {
    for (const p of all) expect(Math.abs(p.bright[2])).toBeLessThan(1e-6);
    const edgeOn = all.filter((p) => p.look.bucket === 0);
    expect(edgeOn.length).toBeGreaterThan(10);
  });

  test('a disc seen face-on has no over-and-under arcs, one seen edge-on has them in full', () => {
    for (const p of all) {
      const nz = Math.abs(p.normal[2]);
      expect(p.nimbus.base).toBeCloseTo(0.95 * Math.sqrt(1 - nz * nz), 9);
      if (nz > 0.97) expect(p.nimbus.base).toBeLessThan(0.25);
      if (nz < 0.2) expect(p.nimbus.base).toBeGreaterThan(0.9);
    }
    expect(all.some((p) => Math.abs(p.normal[2]) > 0.97)).toBe(true);
  });

  test('jets are planned only when forced', () => {
    const planner = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'blackhole' });
    const plan = planner.plan(3);
    expect(planBlackHole(planner.s, plan, null).jets).toBeNull();
    const j = planBlackHole(planner.s, plan, null, true).jets!;
    expect(j.length).toBeGreaterThan(0);
    expect(j.knots).toHaveLength(4);
    // Forcing jets leaves every other draw alone.
    const { jets: _a, ...a } = planBlackHole(planner.s, plan, null);
    const { jets: _b, ...b } = planBlackHole(planner.s, plan, null, true);
    expect(a).toEqual(b);
  });
});

describe('sky lens', () => {
  test('full strength close by, none beyond 3200 units, capture only with a horizon', () => {
    const cam = { x: 0, y: 0, z: 0 };
    const near = lensDrive({ x: 0, y: 0, z: -1000, bhR: 50, lensR: null }, cam);
    expect(near.on).toBe(1);
    expect(near.cut).toBe(1);
    expect(near.ang).toBeCloseTo(Math.asin(0.05), 6);
    expect(lensDrive({ x: 0, y: 0, z: -3300, bhR: 50, lensR: null }, cam).on).toBe(0);
    expect(lensDrive({ x: 0, y: 0, z: -1000, bhR: null, lensR: 40 }, cam).cut).toBe(0);
  });
});
