import { describe, expect, test } from 'vitest';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { planShower, showerAnchor, showerZone, streakAt } from '../../../src/js/space/lite/meteors';

const showers = (seed = 'calyvane') => {
  const pl = new SectorPlanner(new Regions(seedFromText(seed)), { urlForce: 'meteors' });
  return { pl, list: [1, 2, 3, 4, 5, 6].map((i) => planShower(pl.s, pl.plan(i))!) };
};

describe('meteor shower', () => {
  test('8 to 17 parallel streaks with one or two fireballs, seeded', () => {
    const { pl, list } = showers();
    for (const p of list) {
      expect(p.list.length).toBeGreaterThanOrEqual(8);
      expect(p.list.length).toBeLessThanOrEqual(17);
      const fire = p.list.filter((s) => s.fire).length;
      expect([1, 2]).toContain(fire);
      expect(p.T).toBeGreaterThanOrEqual(5);
      expect(p.T).toBeLessThanOrEqual(9);
      expect(planShower(pl.s, pl.plan(p.idx))).toEqual(p);
    }
  });

  test('the meteors setting wins over a forced type; a tint pin changes only the tint', () => {
    const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'meteors', settings: { meteorsOn: false } });
    expect(planShower(pl.s, pl.plan(2))).toBeNull();
    const { pl: on } = showers();
    const a = planShower(on.s, on.plan(2))!;
    expect({ ...planShower(on.s, on.plan(2), 4)!, tint: a.tint }).toEqual(a);
  });

  test('on a 16:9 window the anchor is the authored one; a wider span widens it', () => {
    const cam = { x: 10, y: -5, z: -1000 };
    expect(showerAnchor(cam, [0.2, -0.1], 16 / 9)).toEqual([10 + 480, -5 - 240, -3600]);
    expect(showerAnchor(cam, [0.2, -0.1], 1.2)).toEqual([10 + 480, -5 - 240, -3600]);
    const wide = showerAnchor(cam, [0.2, -0.1], 3 * 1.78);
    expect(wide[0]).toBeCloseTo(10 + 3 * 480, 9);
    expect(wide[1]).toBe(-245);
  });

  test('a streak flies during the first 16 % of its cycle only, along the shower direction', () => {
    const s = { a: 1, ph: 0, spd: 1, len: 150, off: 0, br: 0.8, fire: false };
    expect(streakAt(s, 0, 5, 0.3, 1.78, 1).opacity).toBe(0);
    const mid = streakAt(s, 0.4, 5, 0.3, 1.78, 1);
    expect(mid.opacity).toBeCloseTo(0.8, 9);
    expect(Math.atan2(mid.y, mid.x)).toBeCloseTo(0.3, 9);
    expect(streakAt(s, 1, 5, 0.3, 1.78, 1).opacity).toBe(0);
    expect(showerZone(-5000, -5000)).toBe(1);
    expect(showerZone(-5900, -5000)).toBe(0);
    expect(showerZone(-5540, -5000)).toBeCloseTo(1, 9);
  });
});
