import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { mulberry32, seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import {
  COMA_N, DUST_N, ION_N, buildComet, cometLoopTime, cometProximity, cometShape, cometVisibility, createCometLayers,
  disposeComet, planComet, updateCometFrame,
} from '../../../src/js/space/lite/CometVisuals';

const planner = (seed = 'calyvane', forcecomet = true) => new SectorPlanner(new Regions(seedFromText(seed)), { forcecomet });

describe('comet loop', () => {
  test('opacity is zero at both ends of the loop, so the teleport never pops', () => {
    for (const per of [34, 41.7, 52]) {
      expect(cometVisibility(0, per)).toBe(0);
      expect(cometVisibility(per, per)).toBe(0);
      expect(cometVisibility(per / 2, per)).toBe(1);
      expect(cometVisibility(2, per)).toBeCloseTo(0.5, 9);
      expect(cometVisibility(per - 1, per)).toBeCloseTo(0.25, 9);
    }
  });

  test('the loop time wraps into [0, per) from any simulation time', () => {
    const c = { t0: 12.5, per: 40 };
    expect(cometLoopTime(c, 0)).toBe(12.5);
    expect(cometLoopTime(c, 27.5)).toBe(0);
    expect(cometLoopTime(c, 1e7 + 27.5)).toBeCloseTo(0, 6);
  });

  test.each([
    [0, 0], [150, 0], [250, 0.5], [350, 1], [5000, 1],
  ])('a comet %s units from the camera shows at %s', (d, k) => {
    expect(cometProximity(d)).toBeCloseTo(k, 9);
  });
});

describe('comet spawn', () => {
  test('takes exactly its eight chain draws and flies both ways', () => {
    const pl = planner();
    const mirrors = new Set<number>();
    let n = 0;
    for (let i = 0; i < 40; i++) {
      const plan = pl.plan(i);
      if (!plan.comet) continue;
      n++;
      expect(plan.comet.draws).toHaveLength(8);
      const c = planComet(pl.s, plan)!;
      mirrors.add(c.mirror);
      expect(c.per).toBeGreaterThanOrEqual(34);
      expect(c.per).toBeLessThan(52);
      expect(c.zC).toBeLessThanOrEqual(-(i + 0.3) * 7000);
      expect(Math.sign(c.vel[0])).toBe(c.mirror);
      expect(c.style).toBeGreaterThanOrEqual(0);
      expect(c.style).toBeLessThan(5);
      // Same draws, same comet.
      expect(planComet(pl.s, plan)).toEqual(c);
    }
    expect(n).toBe(40);
    expect(mirrors).toEqual(new Set([1, -1]));
  });

  test('the comets setting wins over a forced type', () => {
    const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'comet', settings: { cometsOn: false } });
    for (let i = 0; i < 10; i++) expect(pl.plan(i).comet).toBeNull();
  });
});

describe('comet particles', () => {
  test('2650 particles: coma, ion and dust with about 2 % sparks', () => {
    const s = cometShape(mulberry32(7));
    const kinds = [0, 1, 2, 3].map((k) => s.kind.filter((x) => x === k).length);
    expect(kinds[0]).toBe(COMA_N);
    expect(kinds[1]).toBe(ION_N);
    expect(kinds[2] + kinds[3]).toBe(DUST_N);
    expect(kinds[3]).toBeGreaterThan(3);
    expect(kinds[3]).toBeLessThan(40);
    // A gassy comet has a bright ion jet and a weak fan; the strengths always sum to 2.3.
    expect(s.ionK + s.dustK).toBeCloseTo(2.3, 9);
  });

  test('the tail points away from the virtual star and the comet fades on a point-blank pass', () => {
    const pl = planner();
    const plan = pl.plan(2);
    const body = buildComet(pl.s, plan)!;
    const spawn = planComet(pl.s, plan)!;
    const rec = Object.assign(createCometLayers(spawn.style, mulberry32(1)), spawn);
    const t = 10;
    const far = updateCometFrame(rec, t, 1, t, { x: 0, y: 0, z: spawn.zC + 5000 });
    rec.group.updateMatrixWorld();
    const tail = new THREE.Vector3(-1, 0, 0).applyQuaternion(rec.group.quaternion);
    const away = new THREE.Vector3(...far.pos).sub(new THREE.Vector3(...spawn.sunPos)).normalize();
    expect(tail.dot(away)).toBeCloseTo(1, 6);
    expect(far.opacity).toBeGreaterThan(0.5);
    const close = updateCometFrame(rec, t, 1, t, { x: far.pos[0] + 100, y: far.pos[1], z: far.pos[2] });
    expect(close.opacity).toBe(0);
    disposeComet(rec);
    expect(rec.group.children).toHaveLength(0);
    body.dispose();
  });
});
