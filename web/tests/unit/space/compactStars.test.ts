import { describe, expect, test } from 'vitest';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { beamPixels, buildNeutron, buildPulsar, planNeutron, planPulsar, pulsarPulse } from '../../../src/js/space/lite/compactStars';

const forced = (type: string) => {
  const pl = new SectorPlanner(new Regions(seedFromText('calyvane')), { urlForce: type });
  return { pl, plans: [1, 2, 3, 4].map((i) => pl.plan(i)) };
};

describe('pulsar', () => {
  test('the beam is brightest on its axis at the star and gone at the tip', () => {
    const px = beamPixels([240, 245, 255], 256, 64);
    const alpha = (x: number, y: number) => px[(y * 256 + x) * 4 + 3];
    expect(alpha(0, 32)).toBeGreaterThan(240);
    expect(alpha(255, 32)).toBe(0);
    expect(alpha(0, 0)).toBeLessThan(5);
    expect(alpha(128, 32)).toBeLessThan(alpha(20, 32));
  });

  test('plans are seeded, lens the sky without a horizon, and pulse between 0.44 and 1', () => {
    const { pl, plans } = forced('pulsar');
    for (const plan of plans) {
      expect(plan.headline).toBe('pulsar');
      const p = planPulsar(pl.s, plan);
      expect(planPulsar(pl.s, plan)).toEqual(p);
      expect(p.lensR).toBeCloseTo(36 * p.scale, 9);
      expect(Math.abs(p.xP)).toBeGreaterThan(0);
      const body = buildPulsar(p);
      expect(body.lens!.bhR).toBeNull();
      body.dispose();
    }
    for (let t = 0; t < 20; t += 0.37) {
      const k = pulsarPulse(t, 1.3);
      expect(k).toBeGreaterThanOrEqual(0.44 - 1e-9);
      expect(k).toBeLessThanOrEqual(1 + 1e-9);
    }
    // A pulse a day into the flight is still well defined.
    expect(Number.isFinite(pulsarPulse(86400.5, 1.3))).toBe(true);
  });
});

describe('neutron star', () => {
  test('its lensing ring lies inside its quad and the collar beats around 0.75', () => {
    const { pl, plans } = forced('neutron');
    for (const plan of plans) {
      expect(plan.headline).toBe('neutron');
      const p = planNeutron(pl.s, plan);
      expect(p.ring.r).toBeGreaterThanOrEqual(40 / 64);
      expect(p.ring.r + p.ring.g).toBeLessThan(1);
      const body = buildNeutron(p);
      body.update({ originZ: 0, cam: { x: 0, y: 0, z: 0 }, camera: null as never, simT: 5, animT: 5, uTime: 5, appear: 1 });
      const collar = body.group!.children[1] as unknown as { material: { opacity: number } };
      expect(collar.material.opacity).toBeGreaterThanOrEqual(0.6 - 1e-9);
      expect(collar.material.opacity).toBeLessThanOrEqual(0.9 + 1e-9);
      body.dispose();
    }
  });
});
