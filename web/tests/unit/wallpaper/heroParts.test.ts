import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { Streams, seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { planHeroSystem, type HeroFlags, type HeroSystemPlan } from '../../../src/js/space/lite/heroSystem';
import { planDebris, buildDebris } from '../../../src/js/space/lite/moonDebris';
import { moteFade, planMotes } from '../../../src/js/space/lite/ringMotes';
import { Rebake, rebakeDue, HERO_REBAKE } from '../../../src/js/space/lite/heroRebake';
import { MOTE_CELLS, radialAlpha } from '../../../src/js/space/lite/smallMaps';
import { SHARED_MAPS, disposeTree } from '../../../src/js/space/lite/glow';
import { raySphere, shellScatter } from '../../../src/js/space/lite/atmoMarch';
import { detailHeight } from '../../../src/js/space/lite/detailMap';

function heroes(seed: string, n: number, forcetype: string | null, flags: HeroFlags = {}) {
  const planner = new SectorPlanner(new Regions(seedFromText(seed)), { urlForce: forcetype });
  const out: HeroSystemPlan[] = [];
  for (let i = 0; i < n; i++) {
    const h = planHeroSystem(planner.s, planner.plan(i), 1, flags);
    if (h) out.push(h);
  }
  return out;
}

describe('progressive re-bake', () => {
  test.each([
    // camZ, zP, dwellD, nearest, due
    [-10000 + 2500, -10000, 2500, true, true],
    [-10000 + 2500 + 1400, -10000, 2500, true, true],
    [-10000 + 2500 + 1401, -10000, 2500, true, false],
    [-10000 + 2500 - 1400, -10000, 2500, true, true],
    [-10000 + 2500, -10000, 2500, false, false],
  ])('camera at %d, hero at %d, dwell %d, nearest %s: due %s', (camZ, zP, d, near, due) => {
    expect(rebakeDue(camZ, zP, d, near)).toBe(due);
  });

  test('three stages, one per frame, then nothing', () => {
    const r = new Rebake(HERO_REBAKE[0]);
    expect([r.next(), r.next(), r.next(), r.next(), r.next()]).toEqual(['surf', 'norm', 'swap', null, null]);
    expect(r.done).toBe(true);
  });
});

describe('shattered moon debris', () => {
  const s = new Streams(seedFromText('calyvane'));
  test('the wound faces the star side; rubble and chunks sit just outside the moon', () => {
    for (let idx = 1; idx < 60; idx++) {
      const az = idx * 0.7;
      const star: [number, number, number] = [Math.cos(az) * 0.8, 0.6 * Math.sin(3 * idx), Math.sin(az) * 0.8];
      const n = Math.hypot(...star);
      const sd = star.map((v) => v / n) as [number, number, number];
      const mr = 12 + idx % 7;
      const d = planDebris(s, idx, mr, sd);
      expect(d.wound[0] * sd[0] + d.wound[1] * sd[1] + d.wound[2] * sd[2]).toBeGreaterThan(0.2);
      const nD = d.points.length / 3;
      expect(nD).toBeGreaterThanOrEqual(90);
      expect(nD).toBeLessThan(220);
      let lo = Infinity;
      let hi = 0;
      for (let i = 0; i < nD; i++) {
        const r = Math.hypot(d.points[3 * i], d.points[3 * i + 1], d.points[3 * i + 2]);
        lo = Math.min(lo, r);
        hi = Math.max(hi, r);
      }
      expect(lo).toBeGreaterThanOrEqual(1.06 * mr - 1e-3);
      expect(hi).toBeLessThanOrEqual(2.76 * mr + 1e-3);
      d.chunks.forEach((c, k) => {
        expect(Math.hypot(...c.tax)).toBeCloseTo(1, 6);
        expect(c.r).toBeGreaterThanOrEqual(0.09 * mr);
        expect(c.r).toBeLessThanOrEqual(0.16 * mr);
        const along = c.pos[0] * d.wound[0] + c.pos[1] * d.wound[1] + c.pos[2] * d.wound[2];
        expect(Math.abs(along - [1.18, 1.42][k] * mr)).toBeLessThanOrEqual(0.26 * mr);
      });
    }
  });

  test('a forced shattered moon carries debris, never spins, and its rubble is freed with it', () => {
    const hs = heroes('calyvane', 20, 'terran', { forcemoon: 'shat' }).filter((h) => h.moons[0]?.shattered);
    expect(hs.length).toBeGreaterThan(0);
    for (const h of hs) {
      expect(h.moons[0].debris).not.toBeNull();
      expect(h.moons[0].spin).toBe(0);
      expect(h.moons.slice(1).every((m) => m.debris === null)).toBe(true);
    }
    const u = { uLight: { value: new THREE.Vector3(1, 0, 0) }, uLightCol: { value: new THREE.Vector3(1, 1, 1) }, uAmbient: { value: new THREE.Vector3() }, uAppear: { value: 1 } };
    const v = buildDebris(s, hs[0].moons[0].debris!, u);
    v.update(12.5);
    const pebble = (v.grp.children[0] as THREE.Points).material as THREE.PointsMaterial;
    expect(SHARED_MAPS.has(pebble.map!)).toBe(true);
    disposeTree(v.grp);
    expect(SHARED_MAPS.has(pebble.map!)).toBe(true);
  });
});

describe('near ring particle belt', () => {
  test('only when forced; motes stay inside the ring band', () => {
    expect(heroes('calyvane', 30, 'gas').some((h) => h.ring?.motes)).toBe(false);
    const h = heroes('calyvane', 30, 'gas', { forceringfly: true }).find((x) => x.ring)!;
    expect(h.ring!.motes).toBe(true);
    const m = planMotes(new Streams(seedFromText('calyvane')), h.idx, h.ring!.inner, h.ring!.outer, h.pr);
    expect(m.count).toBeGreaterThanOrEqual(3200);
    expect(m.count).toBeLessThan(5200);
    expect(Math.min(...m.r)).toBeGreaterThanOrEqual(h.ring!.inner);
    expect(Math.max(...m.r)).toBeLessThanOrEqual(h.ring!.outer);
    expect(Math.max(...m.h.map(Math.abs))).toBeLessThanOrEqual(0.065 * h.pr);
    expect(new Set(m.cell)).toEqual(new Set([0, 1, 2]));
  });

  test.each([[0, 1], [300, 1], [-750, 0.5], [1200, 0], [5000, 0]])('fade %d units from the plane: %f', (d, k) => {
    expect(moteFade(d)).toBeCloseTo(k, 9);
  });

  test('every atlas cell fades to nothing at its rim', () => {
    for (const [mid, a0, a1] of MOTE_CELLS) {
      expect(radialAlpha(0, mid, a0, a1)).toBeCloseTo(a0, 9);
      expect(radialAlpha(mid, mid, a0, a1)).toBeCloseTo(a1, 9);
      expect(radialAlpha(0.999, mid, a0, a1)).toBeLessThan(0.01);
      expect(radialAlpha(1, mid, a0, a1)).toBe(0);
    }
  });
});

describe('marched air shell', () => {
  test.each([
    // origin, direction, hit
    [[0, 0, 500], [0, 0, -1], [400, 600]],
    [[0, 0, 0], [0, 0, -1], [-100, 100]],
    [[0, 150, 500], [0, 0, -1], null],
    [[0, 0, 500], [0, 0, 1], [-600, -400]],
  ])('a ray from %j along %j meets a sphere of radius 100 at %j', (ro, rd, hit) => {
    const r = raySphere(ro, rd, [0, 0, 0], 100);
    if (hit === null) expect(r).toBeNull();
    else r!.forEach((v, i) => expect(v).toBeCloseTo(hit[i], 9));
  });

  test('scattering coefficients stay finite for a shell that has no depth', () => {
    const s = shellScatter(120, 1);
    for (const v of [...s.betaR, s.betaM, s.hR, s.hM]) expect(Number.isFinite(v) && v > 0).toBe(true);
    const t = shellScatter(120, 1.16);
    expect(t.rOut).toBeCloseTo(139.2, 9);
    expect(t.betaR[2] / t.betaR[0]).toBeCloseTo(1 / 0.166, 6);
  });
});

describe('micro-detail map', () => {
  test('tiles without a seam: opposite edges of the height field match', () => {
    const n = 64;
    let edge = 0;
    let inner = 0;
    for (let i = 0; i < n; i++) {
      edge = Math.max(edge, Math.abs(detailHeight(n, 0, i) - detailHeight(n, n, i)), Math.abs(detailHeight(n, i, 0) - detailHeight(n, i, n)));
      inner = Math.max(inner, Math.abs(detailHeight(n, 20, i) - detailHeight(n, 40, i)));
    }
    expect(edge).toBeLessThan(1e-9);
    expect(inner).toBeGreaterThan(0.05);
  });
});
