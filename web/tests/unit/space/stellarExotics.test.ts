import { describe, expect, test } from 'vitest';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner, type SectorPlan } from '../../../src/js/space/lite/sectorPlan';
import type { Streams } from '../../../src/js/space/lite/seed';
import { planPlanetaryNebula } from '../../../src/js/space/lite/planetaryNebula';
import { discEdgeFade, jetColours, planProtoDisc } from '../../../src/js/space/lite/protoDisc';
import { brownCoronae, planBrownDwarf } from '../../../src/js/space/lite/brownDwarf';
import { planSupernovaRemnant, snrAt } from '../../../src/js/space/lite/supernovaRemnant';
import { hyperColours, planHypergiant, prominenceAt } from '../../../src/js/space/lite/hypergiant';
import { planButterfly } from '../../../src/js/space/lite/butterflyNebula';
import { planPillars } from '../../../src/js/space/lite/pillars';
import { nebNear, nebSteps, planNebulaPlanet } from '../../../src/js/space/lite/nebulaPlanet';
import { planRogue, trailPixels } from '../../../src/js/space/lite/roguePlanet';

const forced = (type: string, seed = 'calyvane', n = 6) => {
  const pl = new SectorPlanner(new Regions(seedFromText(seed)), { urlForce: type });
  return { pl, plans: Array.from({ length: n }, (_, i) => pl.plan(i + 1)) };
};

type Planned = { xP: number; yP: number; zP: number; classLabel: string; S?: number; R?: number };
const PLANNERS: Record<string, (S: Streams, p: SectorPlan) => Planned | null> = {
  planeb: (S, p) => planPlanetaryNebula(S, p),
  protodisc: (S, p) => planProtoDisc(S, p),
  browndwarf: (S, p) => planBrownDwarf(S, p),
  snr: (S, p) => planSupernovaRemnant(S, p),
  hypergiant: (S, p) => planHypergiant(S, p),
  butterfly: (S, p) => planButterfly(S, p),
  pillars: (S, p) => planPillars(S, p),
  nebplanet: (S, p) => planNebulaPlanet(S, p),
};

describe('stellar and nebular exotics with a body of their own', () => {
  test.each([
    // type, star class label, size lo/hi (S or R), lateral A
    ['planeb', 'whitedwarf', 760, 1040 * 1.75, 320],
    ['protodisc', 'young', null, null, 280],
    ['browndwarf', 'brown', 70, 130, 280],
    ['snr', '—', 1.7 * 680, 1.7 * 1000, 430],
    ['hypergiant', 'M-hyper', 170, 260, 360],
    ['butterfly', '—', 410, 780, 300],
    ['pillars', '—', 620, 1000, 360],
    ['nebplanet', '—', 150, 220, 240],
  ] as const)('%s: placed to one side at its size law, the same from the same seed', (type, label, lo, hi, A) => {
    const { pl, plans } = forced(type, 'calyvane', 10);
    const sides = new Set<number>();
    for (const plan of plans) {
      expect(plan.headline).toBe(type);
      const p = PLANNERS[type](pl.s, plan)!;
      expect(p.classLabel).toBe(label);
      expect(p.zP).toBe(plan.system!.zP);
      const size = p.S ?? p.R;
      if (lo !== null) {
        expect(size).toBeGreaterThanOrEqual(lo);
        expect(size).toBeLessThan(hi!);
      }
      expect(Math.abs(p.xP)).toBeGreaterThanOrEqual((A * plan.system!.dwellD) / 750 - 1e-9);
      sides.add(Math.sign(p.xP));
      expect(PLANNERS[type](pl.s, plan)).toEqual(p);
      // Another headline's plan is no business of this module.
      for (const other of Object.keys(PLANNERS)) if (other !== type) expect(PLANNERS[other](pl.s, plan)).toBeNull();
    }
    expect(sides.size).toBe(2);
  });

  test('planetary nebulae come in seven shapes drawn evenly; the trisected cloud is 1.75 times larger', () => {
    const { pl, plans } = forced('planeb', 'shapes', 1400);
    const counts = new Array(7).fill(0);
    for (const plan of plans) {
      const p = planPlanetaryNebula(pl.s, plan)!;
      counts[p.shape]++;
      const pinned = planPlanetaryNebula(pl.s, plan, 6)!;
      const base = p.shape === 6 ? p.S / 1.75 : p.S;
      expect(pinned.S).toBeCloseTo(base * 1.75, 9);
      // The pin moves no other draw.
      expect({ ...pinned, shape: p.shape, S: p.S }).toEqual(p);
      expect(Math.abs(p.hue)).toBeLessThanOrEqual(0.245);
      expect(Math.abs(p.rate)).toBeGreaterThanOrEqual(0.004);
      expect(Math.abs(p.rate)).toBeLessThan(0.01);
    }
    for (const c of counts) {
      expect(c).toBeGreaterThan(140);
      expect(c).toBeLessThan(260);
    }
  });

  test.each([
    ['snr', (S: Streams, p: SectorPlan, v: number) => planSupernovaRemnant(S, p, v)],
    ['butterfly', (S: Streams, p: SectorPlan, v: number) => planButterfly(S, p, v)],
    ['pillars', (S: Streams, p: SectorPlan, v: number) => planPillars(S, p, v)],
  ] as const)('%s: a palette pin changes the palette and nothing else', (type, plan) => {
    const { pl, plans } = forced(type);
    for (const sp of plans) {
      const a = plan(pl.s, sp, NaN)!;
      const b = plan(pl.s, sp, 2)!;
      expect(b.pal).toBe(2);
      expect({ ...b, pal: a.pal }).toEqual(a);
      expect(plan(pl.s, sp, 99)!.pal).toBe(type === 'butterfly' ? 4 : 2);
    }
  });

  test('a protoplanetary disc seen edge-on disappears instead of drawing a line', () => {
    expect(discEdgeFade(0)).toBe(0);
    expect(discEdgeFade(0.01)).toBeLessThan(0.1);
    expect(discEdgeFade(-0.06)).toBe(1);
    expect(discEdgeFade(0.7)).toBe(1);
    expect(jetColours(0)).toEqual(['rgba(170,215,255,0.85)', 'rgba(90,140,240,0.35)']);
    expect(jetColours(1)).toEqual(['rgba(255,155,165,0.85)', 'rgba(210,120,100,0.35)']);
    const { pl, plans } = forced('protodisc');
    for (const plan of plans) {
      const p = planProtoDisc(pl.s, plan)!;
      // Tilted away from a face-on view, leaning toward the flight path.
      const lean = Math.PI / 2 - p.tilt;
      expect(Math.sign(lean)).toBe(Math.sign(p.xP));
      expect(Math.abs(lean)).toBeGreaterThanOrEqual(0.5);
      expect(Math.abs(lean)).toBeLessThan(0.8);
      expect(plan.diveZ === null || plan.diveZ > p.zP).toBe(true);
    }
  });

  test("a hypergiant's prominences keep their range over hours (absolute, never accumulated)", () => {
    const { pl, plans } = forced('hypergiant');
    for (const plan of plans) {
      const p = planHypergiant(pl.s, plan)!;
      expect(p.proms.length).toBeGreaterThanOrEqual(2);
      expect(p.proms.length).toBeLessThanOrEqual(4);
      for (const q of p.proms) {
        for (const t of [0, 7.3, 3600, 5 * 3600 + 0.37, 24 * 3600]) {
          const k = prominenceAt(t, p.rk, q.ph);
          expect(k.opacity).toBeGreaterThanOrEqual(0.35 + 0.5 * 0.2 - 1e-9);
          expect(k.opacity).toBeLessThanOrEqual(0.35 + 0.5 * 0.9 + 1e-9);
          expect(k.scale).toBeGreaterThanOrEqual(0.94 - 1e-9);
          expect(k.scale).toBeLessThanOrEqual(1.06 + 1e-9);
        }
      }
    }
    expect(hyperColours(0).inner[0]).toBe('rgba(255,145,65,0.55)');
    expect(hyperColours(1).outer[0]).toBe('rgba(55,105,198,0.30)');
  });

  test('brown dwarf coronae run from warm L to cool T/Y', () => {
    expect(brownCoronae(0)).toEqual([
      ['rgba(255,120,45,0.5)', 'rgba(150,35,12,0.14)'],
      ['rgba(185,52,20,0.26)', 'rgba(50,12,6,0.0)'],
    ]);
    expect(brownCoronae(1)[0][0]).toBe('rgba(255,40,125,0.35)');
    const { pl, plans } = forced('browndwarf');
    for (const plan of plans) {
      const p = planBrownDwarf(pl.s, plan)!;
      expect(p.c).toBeGreaterThanOrEqual(0);
      expect(p.c).toBeLessThan(1);
      expect(p.rate).toBeGreaterThanOrEqual(0.02);
      expect(p.rate).toBeLessThan(0.05);
    }
  });

  test('a supernova remnant holds a newborn cluster of 170 stars and breathes within 5 %', () => {
    const { pl, plans } = forced('snr');
    for (const plan of plans) {
      const p = planSupernovaRemnant(pl.s, plan)!;
      expect(p.stars.count).toBe(170);
      for (let i = 0; i < p.stars.count; i++) {
        const x = p.stars.pos[i * 3];
        const y = p.stars.pos[i * 3 + 1];
        expect(Math.hypot(x, y / 0.8)).toBeLessThanOrEqual(0.16 * p.S + 1e-6);
      }
    }
    expect(snrAt(10, 10, 1).opacity).toBe(0);
    for (const t of [20, 500, 86400]) {
      const s = snrAt(t, 10, 1.1);
      expect(s.opacity).toBeGreaterThanOrEqual(0.78 - 1e-9);
      expect(s.opacity).toBeLessThanOrEqual(0.98 + 1e-9);
      expect(Math.abs(s.scale - 1)).toBeLessThanOrEqual(0.05 + 1e-9);
    }
  });

  test('the nebula planet marches fewer steps as it fills the screen and vanishes on a close pass', () => {
    const vfov = (50 * Math.PI) / 180;
    expect(nebSteps(24, 200, 1e6, vfov)).toBe(24);
    expect(nebSteps(10, 200, 1e6, vfov)).toBe(10);
    const mid = nebSteps(24, 200, 600, vfov);
    expect(mid).toBeLessThan(24);
    expect(mid).toBeGreaterThan(6);
    expect(nebSteps(24, 200, 250, vfov)).toBe(6);
    expect(nebNear(1.6 * 200, 200)).toBe(0);
    expect(nebNear(100, 200)).toBe(0);
    expect(nebNear(3.4 * 200, 200)).toBe(1);
    expect(nebNear(2.5 * 200, 200)).toBeCloseTo(0.5, 9);
    const { pl, plans } = forced('nebplanet');
    for (const plan of plans) {
      const p = planNebulaPlanet(pl.s, plan)!;
      expect(p.oblate).toBeGreaterThanOrEqual(1.12);
      expect(p.oblate).toBeLessThan(1.46);
    }
  });

  test('a rogue planet drifts beside the flight path of an empty sector, its trail fading to the tip', () => {
    const { pl, plans } = forced('rogue');
    for (const plan of plans) {
      expect(plan.event).toBe('rogue');
      const p = planRogue(pl.s, plan)!;
      expect(Math.abs(p.x)).toBeGreaterThanOrEqual(430);
      expect(Math.abs(p.x)).toBeLessThan(690);
      expect(p.z).toBeLessThan(-(plan.idx + 0.45) * 7000 + 1e-9);
      expect(p.z).toBeGreaterThan(-(plan.idx + 0.65) * 7000);
      expect(p.R).toBeGreaterThanOrEqual(84);
      expect(p.R).toBeLessThan(144);
      expect(p.recipe.clouds).toBeLessThanOrEqual(0.25);
      expect(planRogue(pl.s, plan)).toEqual(p);
    }
    // Not a rogue sector: no rogue.
    const { pl: bh, plans: bhPlans } = forced('blackhole', 'calyvane', 1);
    expect(planRogue(bh.s, bhPlans[0])).toBeNull();

    const px = trailPixels(pl.s, 3, [1, 1, 1]);
    const alpha = (x: number, y: number) => px[(y * 128 + x) * 4 + 3];
    // The tip (first rows) and the side borders are clear; the wide end (last rows) is lit at its centre.
    for (let x = 0; x < 128; x++) expect(alpha(x, 0)).toBe(0);
    for (let y = 0; y < 256; y++) expect(Math.max(alpha(0, y), alpha(127, y))).toBeLessThanOrEqual(1);
    let best = 0;
    for (let y = 200; y < 256; y++) best = Math.max(best, alpha(64, y));
    expect(best).toBeGreaterThan(60);
    expect(alpha(64, 255)).toBeLessThan(best);
  });
});
