import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { birthAt, buildStarBirth, planStarBirth } from '../../../src/js/space/lite/starBirth';

describe('star birth', () => {
  test('the timeline: contraction and ember, one flash, then a steady star with its blue neighbours', () => {
    const before = birthAt(-1, 0);
    expect(before).toMatchObject({ globuleAlpha: 1, ember: 0, star: 0, flash: 0 });
    expect(birthAt(9.99, 0).ember).toBeCloseTo(0.5, 2);
    const peak = birthAt(10 + 0.18 * 3, 0);
    expect(peak.flash).toBeCloseTo(1, 6);
    expect(peak.flashScale).toBeCloseTo(640, 6);
    expect(birthAt(12.2, 0).globuleAlpha).toBe(0);
    const late = birthAt(40, 0);
    expect(late.star).toBeGreaterThan(0.85);
    expect(late.blue).toBeGreaterThan(0.75);
    expect(late.flash).toBe(0);
  });

  test('a star birth never approached stays a dark globule however long the sector lives', () => {
    const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'starbirth' });
    const p = planStarBirth(pl.s, pl.plan(3))!;
    expect(Math.abs(p.x)).toBeGreaterThanOrEqual(520);
    const body = buildStarBirth(p);
    const frame = (t: number, camZ: number) =>
      body.update({ originZ: 0, cam: { x: 0, y: 0, z: camZ }, camera: null as never, simT: t, animT: t, uTime: t, appear: 1 });
    const sprites = body.group!.children as THREE.Sprite[];
    const star = sprites[5];
    for (const t of [0, 100, 10000]) {
      frame(t, p.z + 5000);
      expect(star.material.opacity).toBe(0);
      expect(sprites[1].material.opacity).toBe(1);
    }
    frame(20000, p.z + 3000);
    frame(20030, p.z + 2000);
    expect(star.material.opacity).toBeGreaterThan(0.8);
    body.dispose();
  });
});
