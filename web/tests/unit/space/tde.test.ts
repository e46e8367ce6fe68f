import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { buildTde, planTde } from '../../../src/js/space/lite/tde';

describe('tidal disruption', () => {
  test('a horizon that captures light inside a wider lens, its donor circling the stream edge', () => {
    const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'tde' });
    const windings = new Set<number>();
    for (let i = 1; i < 7; i++) {
      const p = planTde(pl.s, pl.plan(i))!;
      windings.add(p.winding);
      expect(p.R).toBeGreaterThanOrEqual(30);
      expect(p.R).toBeLessThan(46);
      expect(Math.sign(p.rate)).toBe(p.winding);
      expect(planTde(pl.s, pl.plan(i))).toEqual(p);
    }
    expect(windings.size).toBe(2);
    const p = planTde(pl.s, pl.plan(2))!;
    const rt = { texture: new THREE.Texture(), dispose: () => {} } as unknown as THREE.WebGLRenderTarget;
    const body = buildTde(p, { bake: () => rt, shared: null as never, passbyRes: 64, passbyHdr: false });
    expect(body.lens).toMatchObject({ bhR: p.R, lensR: 0.9 * p.R });
    body.update({ originZ: 0, cam: { x: 0, y: 0, z: 0 }, camera: null as never, simT: 10, animT: 10, uTime: 10, appear: 1 });
    body.update({ originZ: 0, cam: { x: 0, y: 0, z: 0 }, camera: null as never, simT: 11.5, animT: 11.5, uTime: 11.5, appear: 1 });
    const donor = body.group!.children[2] as THREE.Sprite;
    expect(Math.hypot(donor.position.x, donor.position.y)).toBeCloseTo(0.44 * p.S, 6);
    expect((body.group!.children[1] as THREE.Sprite).material.opacity).toBeCloseTo(0.95 * 0.5, 9);
    body.dispose();
  });
});
