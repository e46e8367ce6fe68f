import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { buildWormhole, planWormhole, wormholeBeat } from '../../../src/js/space/lite/wormhole';

describe('wormhole', () => {
  test('an empty-sector event with a capturing lens, its throat never faded by the colour beat', () => {
    const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'wormhole' });
    const plan = pl.plan(3);
    const p = planWormhole(pl.s, plan)!;
    expect(p.R).toBeGreaterThanOrEqual(30);
    expect(p.R).toBeLessThan(56);
    expect(p.zP).toBe(-3.5 * 7000);
    expect(planWormhole(pl.s, pl.plan(3))).toEqual(p);
    const fakeRT = { texture: new THREE.Texture(), dispose: () => {} } as unknown as THREE.WebGLRenderTarget;
    const body = buildWormhole(p, { bake: () => fakeRT, shared: null as never, passbyRes: 64, passbyHdr: false });
    expect(body.lens!.bhR).toBe(p.R);
    const sprite = body.group!.children[0] as THREE.Sprite;
    expect(sprite.scale.x).toBeCloseTo(3 * p.R, 9);
    for (const t of [0, 3.1, 7.7, 86400.25]) {
      body.update({ originZ: 0, cam: { x: 0, y: 0, z: 0 }, camera: null as never, simT: t, animT: t, uTime: t, appear: 1 });
      expect(sprite.material.opacity).toBe(1);
      const k = sprite.material.color.r;
      expect(k).toBeGreaterThanOrEqual(0.93 - 1e-9);
      expect(k).toBeLessThanOrEqual(1.07 + 1e-9);
      expect(k).toBeCloseTo(wormholeBeat(t, p.ph), 9);
    }
    body.dispose();
    // A sector without the event has no wormhole.
    const plain = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: 'terran' });
    expect(planWormhole(plain.s, plain.plan(3))).toBeNull();
  });
});
