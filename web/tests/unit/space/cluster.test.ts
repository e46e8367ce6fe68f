import { describe, expect, test } from 'vitest';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { planCluster } from '../../../src/js/space/lite/cluster';

describe('star cluster', () => {
  const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'cluster' });
  test('an old globular cluster is richer and rounder than a young open one', () => {
    for (let i = 1; i < 5; i++) {
      const young = planCluster(pl.s, pl.plan(i), 'young')!;
      const old = planCluster(pl.s, pl.plan(i), 'old')!;
      expect(old.richness).toBeGreaterThan(young.richness);
      expect(old.flattening).toBeGreaterThan(young.flattening);
      expect(old.profile).toBeLessThan(young.profile);
      expect(young.stars.count).toBe(young.richness);
    }
  });

  test('stars lie within the spread, flattened in y, around a centre near the flight axis', () => {
    const p = planCluster(pl.s, pl.plan(2))!;
    expect(Math.abs(p.cx)).toBeLessThanOrEqual(120);
    expect(Math.abs(p.cy)).toBeLessThanOrEqual(80);
    let maxY = 0;
    for (let i = 0; i < p.stars.count; i++) {
      const x = p.stars.pos[i * 3];
      const y = p.stars.pos[i * 3 + 1];
      const z = p.stars.pos[i * 3 + 2];
      expect(Math.hypot(x, y / p.flattening, z)).toBeLessThanOrEqual(p.spread + 1e-3);
      maxY = Math.max(maxY, Math.abs(y));
    }
    expect(maxY).toBeLessThanOrEqual(p.spread * p.flattening + 1e-3);
    expect(planCluster(pl.s, pl.plan(2))).toEqual(p);
  });
});
