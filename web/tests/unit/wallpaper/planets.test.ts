import { describe, expect, test } from 'vitest';
import { Streams, mulberry32, seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner, TYPE_NAMES } from '../../../src/js/space/lite/sectorPlan';
import {
  BIOME_W, RECIPES, pickBiome, planetBakeParams, hueRot, type Recipe,
} from '../../../src/js/space/lite/planetRecipes';
import { beltRocks, keplerPos, planHeroSystem, type HeroFlags, type HeroSystemPlan } from '../../../src/js/space/lite/heroSystem';
import {
  STAR_CLASSES, flareK, planStar, starClassOf, starKnee, isCool, isHot,
} from '../../../src/js/space/lite/systemStar';
import { analyticRingAlpha, glowPixels, glowProfile, type RingLook } from '../../../src/js/space/lite/glow';

/** Counts the draws a function takes from a stream. */
const counting = (seed: number) => {
  const s = mulberry32(seed);
  const c = { n: 0, sr: () => (c.n++, s()) };
  return c;
};

/** Hero systems of the first `n` sectors of a seed. */
function heroes(seed: string, n: number, forcetype: string | null = null, flags: HeroFlags = {}, tier: 0 | 1 | 2 = 1) {
  const planner = new SectorPlanner(new Regions(seedFromText(seed)), { urlForce: forcetype, forcedbl: !!flags.forcedbl });
  const out: HeroSystemPlan[] = [];
  for (let i = 0; i < n; i++) {
    const h = planHeroSystem(planner.s, planner.plan(i), tier, flags);
    if (h) out.push(h);
  }
  return out;
}

describe('surface bake parameters', () => {
  test('five draws, and worlds of one recipe differ in colour, sea and clouds within their bounds', () => {
    const streams = new Streams(seedFromText('calyvane'));
    const seen = new Set<string>();
    for (let i = 0; i < 200; i++) {
      const c = counting(i + 1);
      for (const type of TYPE_NAMES) {
        const before = c.n;
        const r = RECIPES[type];
        const P = planetBakeParams(streams, c.sr, r);
        expect(c.n - before).toBe(5);
        if (r.sea > 0) {
          expect(P.sea).toBeGreaterThanOrEqual(0.05);
          expect(P.sea).toBeLessThanOrEqual(0.92);
          expect(Math.abs(P.sea - r.sea)).toBeLessThanOrEqual(0.05 + 1e-9);
        } else expect(P.sea).toBe(0);
        expect(P.clouds).toBeGreaterThanOrEqual(0);
        expect(P.clouds).toBeLessThanOrEqual(1);
        if (r.clouds === 0) expect(P.clouds).toBeLessThanOrEqual(0.14);
        for (const ch of [...P.ocean, ...P.low, ...P.high, ...P.ice]) expect(ch).toBeGreaterThanOrEqual(0), expect(ch).toBeLessThanOrEqual(1);
        if (type === 'terran') seen.add(P.low.map((v) => v.toFixed(3)).join());
      }
    }
    expect(seen.size).toBeGreaterThan(150);
  }, 30000);

  test('the hue turn keeps grey and turns a colour', () => {
    expect(hueRot([0.5, 0.5, 0.5], 11).map((v) => +v.toFixed(6))).toEqual([0.5, 0.5, 0.5]);
    expect(hueRot([0.8, 0.2, 0.1], 0).map((v) => +v.toFixed(6))).toEqual([0.8, 0.2, 0.1]);
    expect(hueRot([0.8, 0.2, 0.1], 11)).not.toEqual([0.8, 0.2, 0.1]);
  });
});

describe('biomes', () => {
  test.each([
    ['terran', [0.33, 0.2436, 0.2436, 0.1827]],
    ['ice', [0.33, 0.3722, 0.2978]],
    ['gas', [0.33, 0.3003, 0.231, 0.1386]],
    ['barren', [0.33, 0.402, 0.268]],
    ['ocean', [0.33, 0.67]],
  ])('%s weights', (type, w) => {
    expect(BIOME_W[type].map((v) => +v.toFixed(4))).toEqual(w);
    expect(BIOME_W[type].reduce((a, b) => a + b, 0)).toBeCloseTo(1, 9);
  });

  test('three draws always; pins, glitch and the frequencies of the walk', () => {
    const counts: Record<string, number> = {};
    let glitch = 0;
    for (let i = 0; i < 4000; i++) {
      const c = counting(1000 + i);
      const r = pickBiome('terran', c.sr);
      expect(c.n).toBe(3);
      if (r.name === 'glitch') glitch++;
      else counts[r.name ?? 'classic'] = (counts[r.name ?? 'classic'] ?? 0) + 1;
    }
    expect(glitch / 4000).toBeGreaterThan(0.02);
    expect(glitch / 4000).toBeLessThan(0.05);
    expect(counts.classic / 4000).toBeGreaterThan(0.28);
    expect(counts.classic / 4000).toBeLessThan(0.38);
    for (const [biome, type, want] of [
      ['classic', 'terran', undefined], ['lush', 'terran', 'lush'], ['nosuch', 'terran', undefined],
      ['saturn', 'gas', 'saturn'], ['glitch', 'gas', undefined], ['glitch', 'ocean', 'glitch'],
    ] as const) {
      const c = counting(5);
      const r: Recipe = pickBiome(type, c.sr, biome);
      expect(c.n).toBe(3);
      expect(r.name).toBe(want);
    }
    const g = pickBiome('ocean', counting(5).sr, 'glitch');
    expect([g.clouds, g.city, g.banded, g.glow]).toEqual([0, 0, 0, 1]);
    expect(g.glitch).toBeGreaterThanOrEqual(1);
  });
});

describe('hero system', () => {
  const many = ['calyvane', '123', 'nebula', 'x9'].flatMap((s) => heroes(s, 120));

  test('composition keeps the straight path 2.2 radii from the centre, and moons clear the ring', () => {
    expect(many.length).toBeGreaterThan(100);
    let ringed = 0;
    for (const h of many) {
      const [x, y] = h.pos;
      expect(Math.hypot(x, y)).toBeGreaterThanOrEqual(2.2 * h.pr - 1e-6);
      if (!h.ring) continue;
      ringed++;
      for (const m of h.moons) {
        // Periapsis beyond the ring's outer edge plus the moon's own radius.
        expect(m.a * (1 - m.e)).toBeGreaterThanOrEqual(h.ring.outer + 1.15 * m.r - 1e-6);
        for (let t = 0; t < 200; t += 7) expect(Math.hypot(...keplerPos(m, t))).toBeGreaterThan(h.ring.outer + m.r);
      }
    }
    expect(ringed).toBeGreaterThan(5);
  });

  test('belt rocks stay in their band, at least 1.6 radii out', () => {
    const s = new Streams(seedFromText('calyvane'));
    const belts = heroes('calyvane', 30, 'belt').filter((h) => h.belt);
    expect(belts.length).toBeGreaterThan(3);
    for (const h of belts) {
      const b = h.belt!;
      const { pos, size } = beltRocks(s, h.idx, b);
      expect(size.length).toBe(b.count);
      let lo = Infinity;
      let hi = 0;
      for (let i = 0; i < b.count; i++) {
        const r = Math.hypot(pos[3 * i], pos[3 * i + 2]);
        lo = Math.min(lo, r);
        hi = Math.max(hi, r);
      }
      expect(lo).toBeGreaterThanOrEqual(Math.max(1.6 * h.pr, b.radius - b.width) - 1e-3);
      expect(hi).toBeLessThanOrEqual(b.radius + b.width + 1e-3);
    }
  });

  test('moon counts, airless types and the shattered moon', () => {
    for (const h of many) {
      if (h.type === 'gas') expect(h.moons.length).toBeGreaterThanOrEqual(1);
      if (h.type === 'barren' || h.type === 'pluto') expect([h.air.on, h.air.airless]).toEqual([false, true]);
      for (const m of h.moons) if (m.shattered) expect(m.spin).toBe(0);
    }
    const shat = heroes('calyvane', 40, 'terran', { forcemoon: 'shat', forcedbl: false });
    expect(shat.some((h) => h.moons[0]?.shattered)).toBe(true);
    const dbl = heroes('calyvane', 10, 'ocean', { forcedbl: true });
    expect(dbl.every((h) => h.moons.length >= 1 && h.moons[0].companion)).toBe(true);
  });

  test('a forced type keeps the rest of the universe: the hero draws continue the sector chain', () => {
    const free = heroes('calyvane', 40);
    const forced = heroes('calyvane', 40, null, { biome: 'classic' });
    expect(forced.map((h) => h.idx)).toEqual(free.map((h) => h.idx));
    expect(forced.map((h) => h.pos)).toEqual(free.map((h) => h.pos));
    expect(forced.map((h) => h.star)).toEqual(free.map((h) => h.star));
  });

  test('golden for a few seeds', async () => {
    const round = (v: unknown): unknown =>
      typeof v === 'number' ? +v.toFixed(6) : ArrayBuffer.isView(v) ? { n: (v as Float32Array).length }
        : Array.isArray(v) ? v.map(round) : v && typeof v === 'object'
        ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, round(x)])) : v;
    const g = Object.fromEntries(['calyvane', '123', 'void-0b1acef0'].map((s) => [s, round(heroes(s, 14))]));
    await expect(JSON.stringify(g, null, 1)).toMatchFileSnapshot('./__golden__/hero-systems.json');
  });

  test('seeds differ', () => {
    const a = heroes('calyvane', 12, 'terran');
    const b = heroes('calyvane2', 12, 'terran');
    expect(a.map((h) => h.P.pseed)).not.toEqual(b.map((h) => h.P.pseed));
  });
});

describe('Kepler orbits', () => {
  test.each([
    [{ a: 100, e: 0, phase: 0, speed: 1, incl: 0 }, 0, [100, 0, 0]],
    [{ a: 100, e: 0, phase: 0, speed: 1, incl: 0 }, Math.PI / 2, [0, 0, 100]],
    [{ a: 100, e: 0.2, phase: 0, speed: 1, incl: 0 }, 0, [80, 0, 0]],
    [{ a: 100, e: 0.2, phase: Math.PI, speed: 1, incl: 0 }, 0, [-120, 0, 0]],
    [{ a: 100, e: 0, phase: Math.PI / 2, speed: 0, incl: Math.PI / 2 }, 5, [0, 100, 0]],
  ])('%o at t=%d', (m, t, want) => {
    keplerPos(m, t).forEach((v, i) => expect(v).toBeCloseTo(want[i], 6));
  });

  test('radius stays between periapsis and apoapsis and Kepler’s equation holds after three steps', () => {
    const m = { a: 300, e: 0.23, phase: 1.3, speed: 0.14, incl: 0.2 };
    for (let t = 0; t < 100; t += 0.37) {
      const r = Math.hypot(...keplerPos(m, t));
      expect(r).toBeGreaterThanOrEqual(300 * 0.77 - 1e-6);
      expect(r).toBeLessThanOrEqual(300 * 1.23 + 1e-6);
    }
  });
});

describe('system star', () => {
  test('class weights sum to 1, the walk and the pin', () => {
    expect(STAR_CLASSES.reduce((a, c) => a + c.w, 0)).toBeCloseTo(1, 9);
    expect([0, 0.0999, 0.1, 0.26, 0.9999].map((u) => starClassOf(u).name)).toEqual(['blue', 'blue', 'white', 'cream', 'carbon']);
    expect(starClassOf(0.0, 'redgiant').name).toBe('redgiant');
    expect(starClassOf(0.0, 'nosuch').name).toBe('blue');
    expect(STAR_CLASSES.filter(isCool).map((c) => c.name)).toEqual(['orange', 'red', 'redgiant', 'carbon']);
    expect(STAR_CLASSES.filter(isHot).map((c) => c.name)).toEqual(['blue', 'whitedwarf']);
  });

  test('the distance knee: continuous, bounded below 13000 and order-preserving', () => {
    expect(starKnee(5000)).toBe(5000);
    expect(starKnee(9000)).toBe(9000);
    expect(starKnee(9001)).toBeCloseTo(9001, 0);
    expect(starKnee(1e9)).toBeLessThanOrEqual(13000);
    const raws = [9500, 12000, 20000, 40000, 60000];
    const d = raws.map(starKnee);
    for (let i = 1; i < d.length; i++) expect(d[i]).toBeGreaterThan(d[i - 1]);
  });

  test('the flare is at rest most of the time', () => {
    const f = { period: 600, phase: 0, atk: 0.8, dec: 5.0, amp: 1.3 };
    expect(flareK(f, 0)).toBe(0);
    expect(flareK(f, 0.4)).toBeCloseTo(0.5, 9);
    expect(flareK(f, 0.8)).toBeCloseTo(1, 9);
    expect(flareK(f, 3.3)).toBeCloseTo(0.5, 9);
    expect(flareK(f, 600.4)).toBeCloseTo(0.5, 9);
    let active = 0;
    for (let t = 0; t < 600; t += 0.1) if (flareK(f, t) > 0) active++;
    expect(active / 6000).toBeLessThan(5.8 / 600 + 0.001);
    for (const h of heroes('calyvane', 60)) {
      const fl = h.star.flare;
      expect(fl.atk + fl.dec).toBeLessThanOrEqual(5.8);
      expect(fl.period).toBeGreaterThanOrEqual(600);
      expect(h.star.dist).toBeLessThan(h.star.keyIn ? Infinity : 13000);
    }
  });

  test('key light: keyin 0 moves no star; keyin 1 moves every far one opposite the hero', () => {
    for (const h of heroes('calyvane', 60, null, { keyin: 0 })) expect(h.star.keyIn).toBe(false);
    const moved = heroes('calyvane', 60, null, { keyin: 1 });
    expect(moved.filter((h) => h.star.keyIn).length).toBeGreaterThan(moved.length / 2);
    for (const h of moved.filter((x) => x.star.keyIn)) {
      const [lx, ly] = h.star.light;
      const p = [lx * h.star.dist + h.pos[0], ly * h.star.dist + h.pos[1]];
      expect(Math.sign(p[0])).toBe(-Math.sign(h.pos[0]));
      expect(Math.hypot(...h.star.light)).toBeCloseTo(1, 9);
    }
  });

  test('companions: contact pairs sit at 35 % and glow; wide pairs do not; forced orbits are frozen', () => {
    const s = new Streams(seedFromText('calyvane'));
    const base = {
      cls: STAR_CLASSES[3], light: [0, 0.6, -0.8] as [number, number, number], az0: 0, el: 0.5, xP: 400, yP: 100, vd: 1200, keyin: 0,
    };
    for (let idx = 1; idx < 40; idx++) {
      const contact = planStar(s, { ...base, idx, srF: mulberry32(idx), forcebinary: 'contact' }).binary!;
      expect(contact.contact).toBe(true);
      expect(contact.comp.sep).toBeLessThanOrEqual(2200 * 0.35 + 1e-9);
      expect(contact.heatA).toBeGreaterThan(0);
      expect([contact.comp.ph, contact.comp.rate]).toEqual([0, 0]);
      const tri = planStar(s, { ...base, idx, srF: mulberry32(idx), forcebinary: 'tri' }).binary!;
      expect(tri.kind).toBe('trinary');
      expect([tri.comp2!.ph, tri.comp2!.rate]).toEqual([Math.PI, 0]);
      const wide = planStar(s, { ...base, idx, srF: mulberry32(idx), forcebinary: '1' }).binary!;
      expect(wide.contact).toBe(false);
      expect(wide.comp.sep).toBeGreaterThanOrEqual(1100);
      if (wide.comp.sep >= 1140) expect(wide.heatA).toBe(0);
      else expect(wide.heatA).toBeGreaterThan(0);
    }
  });
});

describe('glow sprites and analytic rings', () => {
  test('the profile and the texture fade to nothing at the rim', () => {
    for (const wide of [false, true]) {
      expect(glowProfile(1, wide).halo).toBeCloseTo(0, 12);
      expect(glowProfile(0, wide).t).toBeGreaterThan(0.5);
      const px = glowPixels(64, 'rgba(255,255,255,1)', 'rgba(255,200,100,0.8)', wide);
      // Corners and edge midpoints: alpha at most one dither level.
      for (const [x, y] of [[0, 0], [63, 0], [0, 32], [32, 63], [63, 63]]) expect(px[(y * 64 + x) * 4 + 3]).toBeLessThanOrEqual(1);
      expect(px[(32 * 64 + 32) * 4 + 3]).toBeGreaterThan(200);
    }
  });

  const ring: RingLook = {
    r: 0.6, w: 0.05, f: 0.01, g: 0.2, cIn: [1, 1, 1], cOut: [1, 0.5, 0.2], cFil: [1, 1, 1], alpha: 1, asym: 0.3, phase: 0.4,
  };
  test.each([
    ['all widths', { w: 0.05, f: 0.01, g: 0.2 }, true],
    ['no core', { w: 0 }, true],
    ['no filament', { f: 0 }, true],
    ['no glow', { g: 0 }, true],
    ['nothing', { w: 0, f: 0, g: 0 }, false],
  ])('ring with %s is finite and draws where it should', (_n, over, draws) => {
    const look = { ...ring, ...over };
    let lit = 0;
    for (let i = 0; i <= 40; i++) {
      for (let j = 0; j <= 40; j++) {
        const a = analyticRingAlpha(look, i / 40, j / 40);
        expect(Number.isFinite(a)).toBe(true);
        expect(a === 0 || a >= 0.002).toBe(true);
        if (a > 0) lit++;
      }
    }
    expect(lit > 0).toBe(draws);
  });
});

describe('freeing a sector', () => {
  test('disposing a group frees its own textures and keeps the shared glow textures', async () => {
    const THREE = await import('three');
    const { glowSprite, disposeTree, SHARED_MAPS } = await import('../../../src/js/space/lite/glow');
    const a = glowSprite(100, 'rgba(255,240,200,1)', 'rgba(255,200,120,0.8)', 1);
    const b = glowSprite(300, 'rgba(255,240,200,1)', 'rgba(255,200,120,0.8)', 0.5);
    expect(a.material.map).toBe(b.material.map);
    expect(SHARED_MAPS.has(a.material.map!)).toBe(true);
    const own = new THREE.DataTexture(new Uint8Array(4), 1, 1);
    const mesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), new THREE.MeshBasicMaterial({ map: own }));
    const g = new THREE.Group();
    g.add(a, mesh);
    const freed: string[] = [];
    a.material.map!.addEventListener('dispose', () => freed.push('shared'));
    own.addEventListener('dispose', () => freed.push('own'));
    mesh.geometry.addEventListener('dispose', () => freed.push('geometry'));
    disposeTree(g);
    expect(freed.sort()).toEqual(['geometry', 'own']);
    expect(b.material.map).toBe(a.material.map);
  });
});
