// The hero planetary system as a plain record: biome, surface parameters,
// tilt, rings, moons on Kepler orbits, belt, air shell and star. It continues
// the sector's main chain exactly where the sector plan left it, so the draw
// order of the universe is kept; builders turn the record into scene objects.
import { TWO32, hash2, mulberry32, type Stream, Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import type { Tier } from './quality';
import {
  HOT_GAS, RECIPES, pickBiome, planetBakeParams, type BakeParams, type Recipe, type RGB,
} from './planetRecipes';
import { planStar, starClassOf, type StarPlan } from './systemStar';
import { planDebris, type DebrisPlan } from './moonDebris';

export interface HeroFlags {
  biome?: string | null;
  forcecyclone?: boolean;
  forcesurfrich?: boolean;
  forcering?: number | null;
  forceringfly?: boolean;
  forcemoon?: string | null;
  forcedbl?: boolean;
  forceridge?: boolean;
  forcestar?: string | null;
  forcebinary?: string | null;
  forcerefl?: boolean;
  keyin?: number;
  vfov?: number;
  aspect?: number;
}

export const ATMO_P: Record<string, number> = {
  terran: 0.95, ocean: 1.0, gas: 1.0, ice: 0.6, lava: 0.45, desert: 0.5, titan: 1.0, carbon: 0.3, barren: 0, pluto: 0, candy: 1.0,
};
export const atmoChance = (type: string) => ATMO_P[type] ?? 0.5;

export const RING_MATERIALS: { low: RGB; high: RGB }[] = [
  { low: [0.72, 0.62, 0.48], high: [0.9, 0.85, 0.75] },
  { low: [0.62, 0.7, 0.82], high: [0.88, 0.93, 1.0] },
  { low: [0.3, 0.27, 0.25], high: [0.55, 0.5, 0.46] },
];

export interface RingStripPlan {
  material: number;
  seed: number;
  density: number;
  outerCut: number;
}

/** The strip's four draws (always taken; a pinned material overrides after). */
export function ringStripParams(sr: Stream, forcering: number | null = null): RingStripPlan {
  let material = Math.floor(3 * sr());
  if (forcering !== null && forcering !== undefined && Number.isFinite(forcering)) {
    material = Math.min(2, Math.max(0, Math.round(forcering)));
  }
  return { material, seed: 100 * sr(), density: 0.55 + 0.7 * sr(), outerCut: 0.62 + 0.26 * sr() };
}

export interface RingPlan {
  strip: RingStripPlan;
  inner: number;
  outer: number;
  arcK: number;
  spk: number;
  rotX: number;
  rotY: number;
  /** The near ring particle belt (only when forced). */
  motes: boolean;
}

export interface Orbit {
  a: number;
  e: number;
  phase: number;
  speed: number;
  incl: number;
}

/** Position on a Kepler ellipse at time t, in the planet group's frame (three Newton steps). */
export function keplerPos(m: Orbit, t: number): [number, number, number] {
  const M = m.phase + t * m.speed;
  let E = M;
  for (let i = 0; i < 3; i++) E -= (E - m.e * Math.sin(E) - M) / (1 - m.e * Math.cos(E));
  const x = m.a * (Math.cos(E) - m.e);
  const y = m.a * Math.sqrt(1 - m.e * m.e) * Math.sin(E);
  return [x, y * Math.sin(m.incl), y * Math.cos(m.incl)];
}

export const MOON_KINDS: (Partial<Recipe> & { name: string })[] = [
  { name: 'lunar', ocean: [0.13, 0.125, 0.12], low: [0.4, 0.39, 0.37], high: [0.68, 0.67, 0.64], ice: [0.82, 0.82, 0.8], sea: 0.4, crater: 1, mare: 1 },
  { name: 'icy', ocean: [0.55, 0.66, 0.8], low: [0.8, 0.88, 0.97], high: [0.96, 0.99, 1.0], ice: [1, 1, 1], sea: 0.3, crater: 1, lineae: 1 },
  { name: 'tan', ocean: [0.27, 0.21, 0.14], low: [0.5, 0.42, 0.3], high: [0.74, 0.64, 0.48], ice: [0.86, 0.8, 0.7], sea: 0.32, crater: 1, dunes: 1 },
  { name: 'carbonaceous', ocean: [0.06, 0.055, 0.05], low: [0.15, 0.14, 0.13], high: [0.3, 0.28, 0.25], ice: [0.42, 0.4, 0.37], sea: 0.3, crater: 1, rays: 1 },
  { name: 'iron', ocean: [0.25, 0.12, 0.07], low: [0.46, 0.27, 0.16], high: [0.7, 0.46, 0.31], ice: [0.82, 0.64, 0.5], sea: 0.32, crater: 1, basin: 1 },
];

const IO: Partial<Recipe> = {
  name: 'io', ocean: [0.45, 0.16, 0.04], low: [0.76, 0.6, 0.22], high: [0.88, 0.8, 0.52], ice: [0.92, 0.86, 0.6], atmo: [0.6, 0.3, 0.1], sea: 0.34, vein: 1, glow: 1, clouds: 0,
};

export interface MoonPlan extends Orbit {
  kind: string;
  companion: boolean;
  io: boolean;
  shattered: boolean;
  r: number;
  recipe: Recipe;
  P: BakeParams;
  tilt: number;
  spin: number;
  disp: number;
  /** The rubble of a shattered moon, in the moon's own frame. */
  debris: DebrisPlan | null;
}

export interface BeltPlan {
  colour: RGB;
  count: number;
  radius: number;
  width: number;
  tiltX: number;
  tiltZ: number;
  rate: number;
  seed: number;
}

export interface AirPlan {
  on: boolean;
  airless: boolean;
  thickness: number;
  factor: number;
  aurora: boolean;
  auroraPair: number;
  /** Curtain frequency and oval width factors of the aurora. */
  auroraK: number;
  auroraS: number;
}

export interface HeroSystemPlan {
  idx: number;
  type: string;
  recipe: Recipe;
  P: BakeParams;
  pr: number;
  pace: number;
  oblate: number;
  tiltZ: number;
  ring: RingPlan | null;
  moons: MoonPlan[];
  belt: BeltPlan | null;
  air: AirPlan;
  star: StarPlan;
  kind: 'star' | 'binary' | 'trinary';
  /** World position of the hero (the composition of the sector plan). */
  pos: [number, number, number];
  dwellD: number;
  driftRate: number;
}

const BELT_COLOURS: RGB[] = [[0.8, 0.74, 0.64], [0.44, 0.42, 0.4], [0.64, 0.55, 0.42], [0.7, 0.78, 0.88]];

/** Continues the sector's main chain after the composition and plans the rest of the system. */
export function planHeroSystem(s: Streams, plan: SectorPlan, tier: Tier, flags: HeroFlags = {}): HeroSystemPlan | null {
  const hero = plan.hero;
  const sys = plan.system;
  if (!hero || !sys || sys.xP === null || sys.yP === null) return null;
  const idx = plan.idx;
  const SEED = s.SEED;
  const type = sys.type;

  // The sector chain again, at the point the plan stopped.
  const sr = s.main(idx);
  for (let i = 0; i < hero.chainDraws; i++) sr();
  const maps = hero.mapDraws.slice();
  const mapStream: Stream = () => maps.shift()!;
  // srF: the backlit check and the composition draw were taken by the plan.
  const srF = s.xor(idx, 0xf0c5);
  srF();
  srF();

  let recipe = pickBiome(type, s.xor(idx, 0xb10e), flags.biome ?? null);
  if (type === 'gas' && hero.hotRoll < 0.18) recipe = { ...recipe, ...HOT_GAS };
  if (recipe.banded) {
    if (flags.forcecyclone || s.xor(idx, 0xc7c1)() < 0.6) {
      recipe.cyclone = recipe.name === 'icegiant' ? 0.5 : 1.0;
      if (recipe.name === 'saturn') recipe.cycSat = 1;
    }
  } else if (flags.forcesurfrich || s.xor(idx, 0x5fce)() < 0.42) {
    recipe.surfrich = 1;
    if (recipe.vein) recipe.volcano = 1;
  }
  const pr = hero.pRad;
  // The five map draws were taken by the plan; replay them for the parameters.
  const P = planetBakeParams(s, mapStream, recipe);
  const pace = 0.85 + 0.3 * s.hashFrac(idx, 0x11e5);
  const oblate = recipe.banded ? 0.9 + 0.07 * s.hashFrac(idx, 0x081a) : 1;

  // Tilt.
  let tiltZ = (sr() - 0.5) * 1.2;
  const wild = s.xor(idx, 0x7117);
  if (wild() < 0.06) tiltZ = (wild() - 0.5) * 3.0;

  // Rings.
  let ring: RingPlan | null = null;
  const ringRoll = sr();
  if (ringRoll < (type === 'gas' ? 0.7 : 0.1)) {
    const strip = ringStripParams(sr, flags.forcering ?? null);
    const rr = s.xor(idx, 0x81c5);
    const inner = pr * (1.28 + 0.42 * rr());
    const outer = inner + pr * (0.55 + 1.15 * rr());
    const arcRoll = srF();
    const arcAmp = srF();
    const h = hash2(SEED, (idx ^ 0x5b0c) >>> 0);
    const spk = (h % 1000) / 1000 < 0.22 ? ((h >>> 10) % 6283) / 1000 + 0.01 : 0;
    const rotX = Math.PI / 2 - 0.35 + (sr() - 0.5) * 0.6;
    const rotY = (hash2(SEED, (idx ^ 0x5f16) >>> 0) % 1257) / 200 - 3.14;
    srF();
    srF();
    ring = { strip, inner, outer, arcK: arcRoll < 0.15 ? 1 + 5 * arcAmp : 0, spk, rotX, rotY, motes: !!flags.forceringfly };
  }

  // Moons.
  let count: number;
  if (type === 'gas') count = 1 + Math.floor(4 * Math.pow(s.xor(idx, 0x4001)(), 1.55));
  else count = Math.max(flags.forcedbl ? 1 : 0, Math.floor(3 * sr()));
  const dblK = s.xor(idx, 0x0d0b)();
  const double = type !== 'gas' && count > 0 && (dblK < 0.08 || !!flags.forcedbl);
  const moons: MoonPlan[] = [];
  for (let i = 0; i < count; i++) {
    const companion = double && i === 0;
    const rDraw = sr();
    const r = companion ? pr * (0.55 + 2.5 * dblK) : pr * (0.1 + 0.09 * rDraw) * (i >= 2 ? 0.62 : 1);
    const io = type === 'gas' && i === 0 && (s.xor(idx, 0x105e)() < 0.5 || flags.forcemoon === 'io');
    const shattered = !companion && !io && i === 0 && (s.xor(idx, 0x5bad)() < 0.12 || flags.forcemoon === 'shat');
    const key = (idx * 13 + i * 7) >>> 0;
    const kindStream = mulberry32(hash2(SEED, (key ^ 0x3007) >>> 0));
    let mrec: Recipe;
    let kind: string;
    if (companion) {
      const pick = hash2(SEED, (idx ^ 0x0d0c) >>> 0) % 4;
      kind = pick === 0 ? 'desert' : pick === 1 ? 'ocean' : 'ice';
      mrec = { ...RECIPES[kind], clouds: 0.4 };
    } else if (io) {
      kind = 'io';
      mrec = { ...RECIPES.barren, crater: 0, canyon: 0, ...IO } as Recipe;
    } else {
      const forced = flags.forcemoon !== null && flags.forcemoon !== undefined && /^[0-4]$/.test(flags.forcemoon) ? Number(flags.forcemoon) : null;
      const kDraw = Math.floor(5 * kindStream());
      const mk = MOON_KINDS[forced ?? kDraw];
      kind = mk.name;
      mrec = { ...RECIPES.barren, crater: 0, canyon: shattered ? 1 : 0, ...mk, atmo: [0.05, 0.05, 0.06], clouds: 0 } as Recipe;
    }
    if (!companion && !io && mrec.crater) {
      if (flags.forceridge || mulberry32(hash2(SEED, (key ^ 0x41d6) >>> 0))() < 0.25) mrec.ridge = 1;
    }
    const mP = planetBakeParams(s, sr, mrec);
    const tilt = (kindStream() - 0.5) * 1.0;
    const aRaw = pr * ((companion ? 4.4 : 2.6) + 1.3 * i + 0.6 * sr());
    const e = 0.05 + 0.18 * sr();
    const a = ring ? Math.max(aRaw, (ring.outer + 1.15 * r) / (1 - e)) : aRaw;
    const su = mulberry32(hash2(SEED, (key ^ 0x5419) >>> 0))();
    const spin = su < 0.4 || shattered ? 0 : 0.02 + 0.13 * su;
    const phase = 6.28 * sr();
    const speed = (companion ? 0.05 : 0.1) + 0.08 * sr();
    const incl = (sr() - 0.5) * 0.5;
    moons.push({ kind, companion, io, shattered, r, recipe: mrec, P: mP, tilt, spin, disp: r * (companion ? 0.03 : 0.04), a, e, phase, speed, incl, debris: null });
  }

  // Belt (its first draw is the plan's belt decision).
  let belt: BeltPlan | null = null;
  if (hero.belt) {
    const srB = s.xor(idx, 0x5eed);
    srB();
    const bc = s.xor(idx, 0xb417);
    const colour = BELT_COLOURS[Math.floor(4 * bc())];
    const bcount = 620 + Math.floor(460 * bc());
    const radius = pr * (2.2 + 1.4 * srB());
    const width = Math.min(pr * (0.14 + 0.66 * srB()), Math.max(0.14 * pr, radius - 1.6 * pr));
    // The rocks take five draws each (see beltRocks); the tilt and rate follow them.
    for (let i = 0; i < bcount * 5; i++) srB();
    const sgn = srB() < 0.5 ? -1 : 1;
    const tiltX = sgn * (0.22 + 1.05 * srB());
    const tiltZ2 = (srB() - 0.5) * 0.6;
    const rr = srB();
    const rate = (0.008 + 0.012 * srB()) * (rr < 0.2 ? -1 : 1);
    belt = { colour, count: bcount, radius, width, tiltX, tiltZ: tiltZ2, rate, seed: hash2(SEED, (idx ^ 0x5eed) >>> 0) };
  }

  // Air shell: one main-chain draw.
  const chance = atmoChance(type);
  const hasAtmo = sr() < chance;
  const kA = 0.78 + 0.55 * s.tagged(0xa7a0, idx)();
  const hot = !!recipe.hot;
  const thickness = kA * (hot ? 2.9 : type === 'gas' ? 2.2 : type === 'titan' ? 2.5 : type === 'lava' ? 0.6 : 1.0);
  const base = tier >= 1 ? (hot ? 1.18 : 1.16) : hot ? 1.14 : 1.09;
  const aurora = hasAtmo && (type === 'terran' || type === 'ice' || type === 'ocean') && s.xor(idx, 0xa40a)() < 0.3;
  const air: AirPlan = {
    on: hasAtmo, airless: chance === 0, thickness, factor: 1 + (base - 1) * kA, aurora,
    auroraPair: hash2(SEED, (idx ^ 0xa71a) >>> 0) % 3,
    auroraK: 0.8 + 0.5 * s.hashFrac(idx, 0xa71b),
    auroraS: 0.75 + 0.5 * s.hashFrac(idx, 0xa71c),
  };

  const cls = starClassOf(hero.starClassDraw, flags.forcestar ?? null);
  const star = planStar(s, {
    idx, cls, light: hero.light, az0: hero.az0, el: hero.el, xP: sys.xP, yP: sys.yP, vd: sys.dwellD, srF,
    keyin: flags.keyin, forcebinary: flags.forcebinary, forcerefl: flags.forcerefl, vfov: flags.vfov, aspect: flags.aspect,
  });
  // A shattered moon's wound faces the star: its rubble is planned in the moon's tilted frame.
  for (const m of moons) {
    if (!m.shattered) continue;
    const c = Math.cos(-m.tilt);
    const sn = Math.sin(-m.tilt);
    const L = star.light;
    m.debris = planDebris(s, idx, m.r, [c * L[0] - sn * L[1], sn * L[0] + c * L[1], L[2]]);
  }
  return {
    idx, type, recipe, P, pr, pace, oblate, tiltZ, ring, moons, belt, air, star,
    kind: star.binary ? star.binary.kind : 'star',
    pos: [sys.xP, sys.yP, sys.zP], dwellD: sys.dwellD, driftRate: hero.driftRate,
  };
}

/** Rock positions (x, y, z) and sizes of a belt, replaying its stream after the radius and width. */
export function beltRocks(s: Streams, idx: number, belt: BeltPlan): { pos: Float32Array; size: Float32Array } {
  const srB = s.xor(idx, 0x5eed);
  for (let i = 0; i < 3; i++) srB();
  const SEED = s.SEED;
  const h = (tag: number) => hash2(SEED, (idx ^ tag) >>> 0);
  const H1 = 2 + (h(0x5ee1) % 4);
  const P1 = (h(0x5ee2) % 6283) / 1000;
  const H2 = 5 + (h(0x5ee3) % 5);
  const P2 = (h(0x5ee4) % 6283) / 1000;
  const pos = new Float32Array(belt.count * 3);
  const size = new Float32Array(belt.count);
  for (let i = 0; i < belt.count; i++) {
    const ang = 2 * Math.PI * srB();
    const r = belt.radius + (srB() + srB() - 1) * belt.width;
    const y = (srB() - 0.5) * 0.5 * belt.width;
    const k = Math.max(0.25, (0.75 + 0.55 * Math.sin(H1 * ang + P1) + 0.35 * Math.sin(H2 * ang + P2)) / 1.1);
    size[i] = (0.8 + 1.7 * srB()) * k;
    pos.set([r * Math.cos(ang), y, r * Math.sin(ang)], i * 3);
  }
  return { pos, size };
}

/** Light vector of the drift at animation time t (t0 = start of the drift, null before it). */
export function driftLight(az0: number, el: number, rate: number, t: number, t0: number | null): [number, number, number] {
  const az = az0 + (t0 === null ? 0 : (t - t0) * rate);
  const v: [number, number, number] = [0.85 * Math.cos(az), el, 0.85 * Math.sin(az)];
  const n = Math.hypot(...v) || 1;
  return [v[0] / n, v[1] / n, v[2] / n];
}

export const hashUnit = (h: number) => h / TWO32;
