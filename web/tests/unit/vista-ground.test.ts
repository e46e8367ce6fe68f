import { describe, expect, test } from 'vitest';
import {
  BOULDER_N,
  CORRIDOR_HALF,
  CORRIDOR_Z1,
  boulderSurvives,
  corridorZ0,
  makeRockGeo,
  planBoulders,
  worldToUv,
} from '../../src/js/space/lite/vista/ground';
import { TER_SEA_H } from '../../src/js/space/lite/vista/terrain';

const camRef = { x: 0, z: 1000 };

describe('boulder placement', () => {
  test('the walked corridor stays clear for every walk speed; the draws and the count do not change', () => {
    for (const walk of [0, 6, 14]) {
      for (const seed of [1, 2.37, 9.5]) {
        const plan = planBoulders(seed, walk, BOULDER_N[2]);
        expect(plan).toHaveLength(900);
        const z0 = corridorZ0(walk);
        for (const b of plan) expect(Math.abs(b.x) < CORRIDOR_HALF && b.z > z0 && b.z < CORRIDOR_Z1).toBe(false);
        // Same rocks for the same seed; the corridor push moves x only.
        expect(planBoulders(seed, walk, 900)).toEqual(plan);
        const other = planBoulders(seed, walk + 40, 900);
        expect(other.map((b) => [b.z, b.size, b.rotY])).toEqual(plan.map((b) => [b.z, b.size, b.rotY]));
      }
    }
  });

  test('many small rocks and a few large ones, scattered ahead of the camera', () => {
    const plan = planBoulders(4.2, 8, 900);
    const sizes = plan.map((b) => b.size).sort((a, b) => a - b);
    expect(sizes[0]).toBeGreaterThanOrEqual(3);
    expect(sizes[899]).toBeLessThanOrEqual(26);
    expect(sizes[450]).toBeLessThan(8);
    expect(sizes[899]).toBeGreaterThan(15);
    for (const b of plan) {
      expect(Math.abs(b.x)).toBeLessThanOrEqual(1700 + CORRIDOR_HALF);
      expect(b.z).toBeLessThanOrEqual(1250);
      expect(b.z).toBeGreaterThanOrEqual(-1850);
      expect(b.scale[1]).toBeLessThanOrEqual(1.1 * b.size);
    }
  });

  // A field with a sea to the west (x < -600), a steep wall to the east (x > 600)
  // and rough dry ground between.
  const field = (u: number, v: number) => {
    const x = (u - 0.5) * 9000;
    const rough = 0.004 * Math.sin(u * 4000) * Math.sin(v * 3700);
    if (x < -600) return 0.12 + rough;
    if (x > 600) return 0.3 + (x - 600) * 0.002;
    return 0.3 + rough;
  };

  test('no boulder survives in the sea, on slopes steeper than 0.5, off the map or far from the settled camera', () => {
    const plan = planBoulders(2.37, 8, 900);
    const kept = plan.filter((b) => boulderSurvives(b.x, b.z, field, TER_SEA_H, camRef));
    expect(kept.length).toBeGreaterThan(20);
    for (const b of kept) {
      expect(b.x).toBeGreaterThanOrEqual(-600);
      expect(b.x).toBeLessThanOrEqual(600);
      expect(Math.hypot(b.x - camRef.x, b.z - camRef.z)).toBeLessThan(1900);
    }
    // The same dry ground is kept once the sea is gone, so it is the water that removed them.
    const dry = plan.filter((b) => boulderSurvives(b.x, b.z, field, 0, camRef));
    expect(dry.some((b) => b.x < -600)).toBe(true);
    expect(dry.every((b) => b.x <= 600)).toBe(true);
    const [u] = worldToUv(4480, 0);
    expect(u).toBeGreaterThan(0.99);
    expect(boulderSurvives(4480, 0, () => 0.3, 0, { x: 4480, z: 0 })).toBe(false);
  });
});

describe('rock geometry', () => {
  test('radii are shared within a direction cell (flat joints) and the base is flattened', () => {
    const g = makeRockGeo(3.7, 2);
    const p = g.getAttribute('position');
    let minY = 0;
    let maxY = 0;
    for (let i = 0; i < p.count; i++) {
      minY = Math.min(minY, p.getY(i));
      maxY = Math.max(maxY, p.getY(i));
    }
    // The flattened base bulges only 0.35 as far as the top.
    expect(maxY).toBeGreaterThan(0.55);
    expect(minY).toBeGreaterThan(-0.25 - 0.35 * (1.3 - 0.25) - 1e-6);
    const radii = new Set<string>();
    for (let i = 0; i < p.count; i++) if (p.getY(i) > -0.25) radii.add(Math.hypot(p.getX(i), p.getY(i), p.getZ(i)).toFixed(5));
    // Far fewer distinct radii than vertices: whole faces share one.
    expect(radii.size).toBeLessThan(p.count / 4);
    expect(radii.size).toBeGreaterThan(8);
    expect(makeRockGeo(3.7, 1).getAttribute('position').count).toBeLessThan(p.count);
    expect(Array.from(makeRockGeo(3.7, 2).getAttribute('position').array)).toEqual(Array.from(p.array));
  });
});
