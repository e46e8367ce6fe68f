import { describe, expect, test } from 'vitest';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { echoScale, exoticFade, planExotic } from '../../../src/js/space/lite/exotics';

const forced = (type: string, seed = 'calyvane') => {
  const pl = new SectorPlanner(new Regions(seedFromText(seed)), { urlForce: type });
  return { pl, plans: [1, 2, 3, 4, 5, 6].map((i) => pl.plan(i)) };
};

describe('stellar and nebular exotics', () => {
  test.each([
    ['wolfrayet', 'WR', 620, 940, 310],
    ['lightecho', '—', 560, 860, 340],
    ['einstein', '—', 560, 820, 300],
    ['herbig', 'young', 640, 960, 320],
  ])('%s: placed to one side of the flight at its size law', (type, label, lo, hi, A) => {
    const { pl, plans } = forced(type);
    const sides = new Set<number>();
    for (const plan of plans) {
      expect(plan.headline).toBe(type);
      const p = planExotic(pl.s, plan)!;
      expect(p.classLabel).toBe(label);
      expect(p.S).toBeGreaterThanOrEqual(lo);
      expect(p.S).toBeLessThan(hi);
      expect(Math.abs(p.xP)).toBeGreaterThanOrEqual((A * plan.system!.dwellD) / 750 - 1e-9);
      sides.add(Math.sign(p.xP));
      expect(planExotic(pl.s, plan)).toEqual(p);
    }
    expect(sides.size).toBe(2);
  });

  test('an Einstein ring bends the sky without capturing it, its lens half the painted ring', () => {
    const { pl, plans } = forced('einstein');
    for (const plan of plans) {
      const p = planExotic(pl.s, plan)!;
      expect(p.lensR).toBeCloseTo(0.12 * p.S, 9);
      expect(p.ringR).toBeGreaterThanOrEqual(0.34);
      expect(p.ringR).toBeLessThan(0.62);
      expect(p.lensGal).toBeLessThan(p.ringR);
    }
  });

  test('a palette pin changes the palette and nothing else', () => {
    const { pl, plans } = forced('wolfrayet');
    for (const plan of plans) {
      const a = planExotic(pl.s, plan)!;
      const b = planExotic(pl.s, plan, { forcewrpal: 2 })!;
      expect(b.pal).toBe(2);
      expect({ ...b, pal: a.pal, primary: a.primary, secondary: a.secondary }).toEqual(a);
    }
  });

  test('bodies fade in over 3 s and the light echo grows to at most 1.55 times its size', () => {
    expect(exoticFade(10, 10)).toBe(0);
    expect(exoticFade(11.5, 10)).toBe(0.5);
    expect(exoticFade(100, 10)).toBe(1);
    expect(echoScale(600, 0, 0.01)).toBe(600);
    expect(echoScale(600, 10, 0.01)).toBeCloseTo(660, 9);
    expect(echoScale(600, 36000, 0.018)).toBeCloseTo(930, 9);
  });

  test('a headline with a module of its own gets no plan here', () => {
    const { pl, plans } = forced('pillars');
    expect(planExotic(pl.s, plans[0])).toBeNull();
  });
});
