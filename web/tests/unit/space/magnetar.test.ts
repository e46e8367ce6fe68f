import { describe, expect, test } from 'vitest';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { magnetarFlare, planMagnetar } from '../../../src/js/space/lite/magnetar';

describe('magnetar', () => {
  test('one sharp flare per period, decaying within the period', () => {
    const at = (t: number) => magnetarFlare(t, 0, 10, 0, 1);
    expect(at(0)).toBeCloseTo(0.9, 9);
    expect(at(10)).toBeCloseTo(0.9, 9);
    expect(at(3)).toBeLessThan(0.01);
    expect(at(9.99)).toBeLessThan(0.01);
    // Days into the flight the burst still comes once per period.
    expect(magnetarFlare(864000 + 5, 5, 10, 0, 1)).toBeCloseTo(0.9, 6);
  });

  test('seeded plans with a lens that scales with its size; a palette pin changes only the palette', () => {
    const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'magnetar' });
    for (let i = 1; i < 6; i++) {
      const p = planMagnetar(pl.s, pl.plan(i))!;
      expect(p.lensR).toBeCloseTo((38 * p.S) / 690, 9);
      expect(p.period).toBeGreaterThanOrEqual(7);
      expect(p.period).toBeLessThan(16);
      expect({ ...planMagnetar(pl.s, pl.plan(i), 1)!, pal: p.pal }).toEqual(p);
    }
  });
});
