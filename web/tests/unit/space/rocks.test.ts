import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { mulberry32, seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { planRock, rockAmp, rockCraters, rockFade, roughenRock } from '../../../src/js/space/lite/rocks';

const radii = (g: THREE.BufferGeometry) => {
  const p = g.getAttribute('position');
  return Array.from({ length: p.count }, (_, i) => Math.hypot(p.getX(i), p.getY(i), p.getZ(i)));
};

describe('rock carving', () => {
  test('small bodies are carved hard, large ones nearly round, with more craters', () => {
    expect(rockAmp(5)).toBeCloseTo(0.21, 9);
    expect(rockAmp(440)).toBeCloseTo(0.055, 9);
    expect(rockCraters(5)).toBe(4);
    expect(rockCraters(420)).toBe(13);
  });

  test('carving is irregular, never folds a vertex inward past a quarter radius, and can be redone from the pristine sphere', () => {
    const g = new THREE.SphereGeometry(4, 40, 28);
    const base = roughenRock(g, 4, mulberry32(3));
    const r1 = radii(g);
    expect(Math.max(...r1) - Math.min(...r1)).toBeGreaterThan(0.5);
    expect(Math.min(...r1)).toBeGreaterThan(0.25 * 4 * 0.8);
    expect(g.boundingSphere!.radius).toBeGreaterThan(3);
    // Same stream from the pristine sphere: the same rock.
    roughenRock(g, 4, mulberry32(3), base);
    expect(radii(g)).toEqual(r1);
    // A large body from the same sphere stays nearly round.
    roughenRock(g, 4, mulberry32(3), base, 430);
    const r2 = radii(g);
    expect((Math.max(...r2) - Math.min(...r2)) / 4).toBeLessThan((Math.max(...r1) - Math.min(...r1)) / 4);
  });
});

describe('foreground rock', () => {
  test('placed a few dozen units off the flight path and faded in over its last 1500 units of approach', () => {
    const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'rock' });
    for (let i = 1; i < 8; i++) {
      const p = planRock(pl.s, pl.plan(i))!;
      expect(Math.abs(p.x)).toBeGreaterThanOrEqual(26);
      expect(Math.abs(p.x)).toBeLessThan(52);
      expect(Math.abs(p.y)).toBeLessThanOrEqual(18);
      expect(p.rr).toBeGreaterThanOrEqual(2.6);
      expect(p.rr).toBeLessThan(6);
    }
    // A rock in a sector with a star system takes the star's light; without one it keeps its own.
    const sys = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'terran' });
    const withStar = sys.plan(2);
    withStar.rock = true;
    expect(planRock(sys.s, withStar)!.key).toEqual(withStar.hero!.light);
    const empty = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'rogue' });
    for (let i = 1; i < 6; i++) {
      const bare = empty.plan(i);
      expect(bare.hero).toBeNull();
      bare.rock = true;
      const key = planRock(empty.s, bare)!.key;
      // Its own key: back-lit to front-lit, squashed vertically.
      expect(key[2]).toBeGreaterThanOrEqual(-0.88);
      expect(key[2]).toBeLessThan(0.74);
      expect(Math.hypot(key[0], key[1] / 0.7, key[2])).toBeCloseTo(1, 9);
    }
    expect(rockFade(-1000 + 2100, -1000)).toBe(0);
    expect(rockFade(-1000 + 600, -1000)).toBeCloseTo(0.96, 9);
    expect(rockFade(-1000 + 1350, -1000)).toBeCloseTo(0.48, 9);
  });
});
