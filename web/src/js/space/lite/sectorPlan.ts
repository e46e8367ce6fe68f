// The seeded plan of a sector: which small bodies and which headline it holds,
// drawn in a fixed order from the seed. The plan is a plain record; builders
// turn it into scene objects, so the draws can be checked without a renderer.
// The order of the draws is part of the universe: changing it changes every
// later sector.
import { Streams, type Stream } from './seed';
import { Regions, SECTOR } from './regions';

export const PRAD = 120;

/** Planet types, in the order the hero-type draw indexes them. */
export const TYPE_NAMES = [
  'terran', 'lava', 'ice', 'gas', 'desert', 'titan', 'carbon', 'barren', 'pluto', 'ocean', 'candy',
] as const;

export const COMPACT_BODIES = new Set([
  'wormhole', 'blackhole', 'pulsar', 'neutron', 'browndwarf', 'magnetar', 'tde', 'einstein',
]);

/** Exotic roster: upper bound of each window and the body it selects. */
export const EXOTIC_WINDOWS: [number, string][] = [
  [0.03, 'protodisc'],
  [0.06, 'neutron'],
  [0.085, 'planeb'],
  [0.115, 'browndwarf'],
  [0.135, 'snr'],
  [0.15, 'hypergiant'],
  [0.163, 'butterfly'],
  [0.18, 'pillars'],
  [0.193, 'lightecho'],
  [0.206, 'magnetar'],
  [0.219, 'tde'],
  [0.232, 'herbig'],
  [0.245, 'wolfrayet'],
  [0.258, 'einstein'],
];
const EXOTIC_NAMES = new Set(EXOTIC_WINDOWS.map(([, n]) => n));

/** Every encounter a force type can name: bodies, events, planet types and the small-body branches. */
export const FORCE_TYPES: ReadonlySet<string> = new Set([
  ...TYPE_NAMES, ...EXOTIC_NAMES, 'blackhole', 'pulsar', 'wormhole', 'rogue', 'starbirth', 'nebplanet',
  'comet', 'meteors', 'rock', 'cluster', 'jump', 'galjump', 'belt', 'vista',
]);

/**
 * A force type as the spawner takes it: a name it knows, else none. Any
 * other text (a typo, a value of another pin) would otherwise count as a
 * force and re-lay every sector: no empty sectors, no black holes, a hero
 * system in sector 0.
 */
export function forceTypeOf(v: unknown): string | null {
  return typeof v === 'string' && FORCE_TYPES.has(v) ? v : null;
}

export interface SpawnSettings {
  cometsOn: boolean;
  exoticOn: boolean;
  meteorsOn: boolean;
  cinematicsOn: boolean;
  vistasOn: boolean;
  wormholesOn: boolean;
}

export const DEFAULT_SPAWN: SpawnSettings = {
  cometsOn: true,
  exoticOn: true,
  meteorsOn: true,
  cinematicsOn: true,
  vistasOn: true,
  wormholesOn: true,
};

/** The system record as far as the plan decides it (positions, pace, type). */
export interface SystemPlan {
  type: string;
  kind: string;
  /** The body has a planet-like mesh (a hero planet, a horizon) to fly to. */
  planet: boolean;
  zP: number;
  xP: number | null;
  yP: number | null;
  dwellD: number;
  holdD: number;
  rampD: number;
  /** Filled by the system's builder: the star's class name, its position at spawn and size, the hero's spin. */
  starClass?: string;
  sunP?: [number, number, number];
  sunR?: number;
  spin?: number;
  /** The light vector of a planetary system and its hero's radius (a foreground rock of the sector takes this light). */
  systemLight?: [number, number, number];
  pRad?: number;
}

export interface HeroPlan {
  /** Type as drawn (before a forced type replaced it). */
  drawnType: string;
  hotRoll: number;
  sizeMul: number;
  pRad: number;
  /** The five draws the surface bake takes. */
  mapDraws: number[];
  light: [number, number, number];
  az0: number;
  el: number;
  driftRate: number;
  /** The draw the star class walks its weights with. */
  starClassDraw: number;
  compK: number;
  belt: boolean;
  /** Main-chain draws taken before the system's later parts (tilt, rings, moons, air) continue it. */
  chainDraws: number;
}

export interface SectorPlan {
  idx: number;
  ftType: string | null;
  exRoll: number;
  pace: number;
  holdD: number;
  rampD: number;
  emptyBoost: boolean;
  comet: { roll: number; draws: number[] } | null;
  meteors: boolean;
  rock: boolean;
  cluster: boolean;
  jump: { jumpZ: number; jumpGal: boolean; jumpDur: number; jumpPow: number } | null;
  sysRoll: number;
  empty: boolean;
  /** Empty-sector event: "wormhole", "rogue", "starbirth", or null. */
  event: string | null;
  /** Headline: "blackhole", "pulsar", an exotic name, "nebplanet", "system" or null. */
  headline: string | null;
  bhRoll: number | null;
  system: SystemPlan | null;
  hero: HeroPlan | null;
  diveZ: number | null;
  vistaZ: number | null;
  vistaSec: number | null;
}

export interface PlannerOptions {
  /** URL force type: forces every sector, never cleared. */
  urlForce?: string | null;
  /** One-shot preset type (from local storage). */
  preset?: string | null;
  /** Called once when the preset has been used up. */
  onPresetCleared?: () => void;
  forcecomet?: boolean;
  forcedbl?: boolean;
  settings?: Partial<SpawnSettings>;
}

export interface SectorPeek {
  empty: boolean;
  bh: number;
}

export function shouldSpawnComet(roll: number, enabled: boolean, forcetype: string | null, forcecomet: boolean): boolean {
  return enabled && (roll < 0.22 || forcetype === 'comet' || forcecomet);
}

const take = (s: Stream, n: number) => Array.from({ length: n }, () => s());

export class SectorPlanner {
  readonly s: Streams;
  settings: SpawnSettings;
  preset: string | null;
  readonly urlForce: string | null;
  private prevPlanetType: string | null = null;
  private chainCount: () => number = () => 0;

  constructor(readonly regions: Regions, private readonly opts: PlannerOptions = {}) {
    this.s = new Streams(regions.SEED);
    this.settings = { ...DEFAULT_SPAWN, ...opts.settings };
    this.preset = forceTypeOf(opts.preset);
    this.urlForce = forceTypeOf(opts.urlForce);
  }

  heroZ(idx: number): number {
    const u = this.s.xor(idx, 0xd00f)();
    return -(idx + 0.35 + 0.4 * u) * SECTOR;
  }

  exDwell(idx: number, type: string): number {
    const e = this.s.tagged(0xd7e1, idx)();
    return COMPACT_BODIES.has(type) ? 550 + 950 * e : 1200 + 2000 * e;
  }

  static exPlace(d: number, x: number, y: number): [number, number] {
    return [(x * d) / 750, (y * d) / 750];
  }

  /** Pure replay of the first draws of a sector: emptiness and the black-hole roll. */
  sectorPeek(i: number): SectorPeek {
    if (i < 1) return { empty: true, bh: 1 };
    const sr = this.s.main(i);
    const cometRoll = sr();
    if (shouldSpawnComet(cometRoll, this.settings.cometsOn, this.urlForce, !!this.opts.forcecomet)) take(sr, 8);
    const sysRoll = sr();
    if (sysRoll >= this.regions.sysGateOf(i)) return { empty: true, bh: 1 };
    return { empty: false, bh: sr() };
  }

  private clearPreset(): void {
    if (this.preset === null) return;
    this.preset = null;
    try {
      this.opts.onPresetCleared?.();
    } catch {
      /* storage failures count as done */
    }
  }

  plan(idx: number): SectorPlan {
    const ftType = this.urlForce ?? this.preset ?? null;
    const presetActive = this.urlForce === null && this.preset !== null;
    const st = this.settings;
    const exRoll = this.s.tagged(0xd7e1, idx)();
    const pace = this.s.tagged(0xd3e1, idx)();
    const holdD = 450 * (0.6 + 0.9 * pace);
    const rampD = 900 * (0.7 + 0.8 * pace);
    const p: SectorPlan = {
      idx, ftType, exRoll, pace, holdD, rampD,
      emptyBoost: false, comet: null, meteors: false, rock: false, cluster: false, jump: null,
      sysRoll: 0, empty: false, event: null, headline: null, bhRoll: null,
      system: null, hero: null, diveZ: null, vistaZ: null, vistaSec: null,
    };
    const usedPreset = () => {
      if (presetActive) this.clearPreset();
    };
    let drawn = 0;
    const main = this.s.main(idx);
    const sr: Stream = () => {
      drawn++;
      return main();
    };
    this.chainCount = () => drawn;

    // Comet: one roll on the main chain, eight more draws when it spawns.
    const cometRoll = sr();
    if (shouldSpawnComet(cometRoll, st.cometsOn, this.urlForce, !!this.opts.forcecomet)) {
      p.comet = { roll: cometRoll, draws: take(sr, 8) };
    }

    // Small bodies on their own streams; an empty sector gets more of them.
    p.emptyBoost = this.sectorPeek(idx).empty;
    const meteorDraw = this.s.xor(idx, 0x3e7e0)();
    p.meteors = st.meteorsOn && (meteorDraw < (p.emptyBoost ? 0.34 : 0.14) || ftType === 'meteors');
    if (p.meteors) usedPreset();
    const rockDraw = this.s.xor(idx, 0xf06e)();
    p.rock = rockDraw < (p.emptyBoost ? 0.36 : 0.16) || ftType === 'rock';
    if (p.rock) usedPreset();
    const clusterDraw = this.s.xor(idx, 0xc1a5)();
    p.cluster = clusterDraw < (p.emptyBoost ? 0.24 : 0.08) || ftType === 'cluster';
    if (p.cluster) usedPreset();
    const js = this.s.xor(idx, 0x4a3f);
    if (js() < 0.1 || ftType === 'jump' || ftType === 'galjump') {
      const jumpZ = -(idx + 0.1 + 0.1 * js()) * SECTOR;
      const jumpGal = js() < 0.25 || ftType === 'galjump';
      const jumpDur = jumpGal ? 4.6 + 3.0 * js() : 2.6 + 2.2 * js();
      const jumpPow = jumpGal ? 18 + 12 * js() : 10 + 8 * js();
      p.jump = { jumpZ, jumpGal, jumpDur, jumpPow };
    }

    // Does the sector have an encounter at all?
    p.sysRoll = sr();
    const eventForce = ftType === 'rogue' || ftType === 'starbirth' || ftType === 'wormhole';
    p.empty = ((p.sysRoll >= this.regions.sysGateOf(idx) || idx < 1) && !ftType) || eventForce;
    if (p.empty) {
      if (ftType) usedPreset();
      const canEvent = idx >= 1 && st.exoticOn;
      if (idx >= 1) {
        const w = this.s.xor(idx, 0x3013)();
        if (canEvent && st.wormholesOn && ((w < 0.03 && !ftType) || ftType === 'wormhole')) {
          p.event = 'wormhole';
          p.system = this.exoticSystem(idx, 'wormhole', p);
          return p;
        }
      }
      const rogueDraw = this.s.xor(idx, 0x60e5)();
      const rogue = canEvent && ((rogueDraw < 0.07 && !ftType) || ftType === 'rogue');
      const birthDraw = this.s.xor(idx, 0x5b1b)();
      const birth = !rogue && canEvent && ((birthDraw < 0.035 && !ftType) || ftType === 'starbirth');
      p.event = rogue ? 'rogue' : birth ? 'starbirth' : null;
      if (p.event && this.urlForce) p.system = this.exoticSystem(idx, p.event, p);
      return p;
    }

    // Black hole: the roll is always taken; neighbours' raw rolls guard it.
    p.bhRoll = sr();
    const bh =
      (p.bhRoll < 0.06 && st.exoticOn && !ftType && this.sectorPeek(idx - 1).bh >= 0.06 && this.sectorPeek(idx + 1).bh >= 0.06) ||
      ftType === 'blackhole';
    if (bh) {
      usedPreset();
      p.headline = 'blackhole';
      p.system = this.exoticSystem(idx, 'blackhole', p);
      this.diveLine(idx, p);
      return p;
    }

    const pulsarRoll = sr();
    if ((pulsarRoll < 0.02 && st.exoticOn && !ftType) || ftType === 'pulsar') {
      usedPreset();
      p.headline = 'pulsar';
      p.system = this.exoticSystem(idx, 'pulsar', p);
      return p;
    }

    const exotic = this.s.xor(idx, 0xc0de)();
    let body: string | null = null;
    if (ftType && EXOTIC_NAMES.has(ftType)) body = ftType;
    else if (st.exoticOn && !ftType) {
      for (const [hi, name] of EXOTIC_WINDOWS) {
        if (exotic < hi) {
          body = name;
          break;
        }
      }
    }
    if (body) {
      usedPreset();
      p.headline = body;
      p.system = this.exoticSystem(idx, body, p);
      if (body === 'protodisc') this.diveLine(idx, p);
      return p;
    }

    const nebDraw = this.s.xor(idx, 0x2ed0)();
    if ((nebDraw < 0.025 && !ftType) || ftType === 'nebplanet') {
      usedPreset();
      p.headline = 'nebplanet';
      p.system = this.exoticSystem(idx, 'nebplanet', p);
      return p;
    }

    this.planetarySystem(idx, sr, ftType, presetActive, p);
    return p;
  }

  private exoticSystem(idx: number, type: string, p: SectorPlan): SystemPlan {
    return {
      type, kind: type, planet: type === 'blackhole' || type === 'nebplanet', zP: this.heroZ(idx), xP: null, yP: null,
      dwellD: this.exDwell(idx, type), holdD: p.holdD, rampD: p.rampD,
    };
  }

  private diveLine(idx: number, p: SectorPlan): void {
    const d = this.s.xor(idx, 0xd17e)();
    if (d < 0.5 || p.ftType) {
      const u = this.s.tagged(0xd11e, idx)();
      const sys = p.system!;
      p.diveZ = sys.zP + 0.1 * sys.dwellD + 300 * u;
    }
  }

  /** The hero system's draws up to its composition (type, size, light, place). */
  private planetarySystem(idx: number, sr: Stream, ftType: string | null, presetActive: boolean, p: SectorPlan): void {
    let t = TYPE_NAMES[Math.floor(sr() * TYPE_NAMES.length)] as string;
    if (t === this.prevPlanetType) t = TYPE_NAMES[Math.floor(sr() * TYPE_NAMES.length)];
    this.prevPlanetType = t;
    const drawnType = t;
    let type = t;
    if (ftType && (TYPE_NAMES as readonly string[]).includes(ftType)) {
      type = ftType;
      if (presetActive) this.clearPreset();
    }

    const hs = this.s.xor(idx, 0x407c);
    const hotRoll = hs();
    const sizeRoll = hs();
    const sizeMul = 0.66 + 0.9 * sizeRoll * sizeRoll * (3 - 2 * sizeRoll);
    const pRad = PRAD * sizeMul;
    const mapDraws = take(sr, 5);

    let az0 = 6.28 * sr();
    let el = 0.2 + 0.4 * sr();
    const srF = this.s.xor(idx, 0xf0c5);
    if (srF() < 0.18) {
      az0 = Math.PI + (az0 % Math.PI);
      el *= 0.6;
    } else {
      const side = az0 < Math.PI ? 1 : -1;
      az0 = (side > 0 ? 0 : Math.PI) + side * (0.16 + 1.64 * (az0 % 0.5));
      el = 0.1 + 0.85 * el;
    }
    const out = this.s.xor(idx, 0xe1e7);
    const o = out();
    if (o < 0.06) el = 1.45 + 0.9 * out();
    else if (o < 0.12) el = 0.025 + 0.08 * out();
    if (this.s.xor(idx, 0x1e7e)() < 0.34) el = -el;
    const lx = 0.85 * Math.cos(az0);
    const lz = 0.85 * Math.sin(az0);
    const ln = Math.hypot(lx, el, lz) || 1;
    const light: [number, number, number] = [lx / ln, el / ln, lz / ln];
    const driftRate = 0.006 + 0.008 * sr();
    const starClassDraw = sr();

    const zP = this.heroZ(idx);
    const s1 = sr();
    const s2 = sr();
    const s3 = sr();
    const compK = srF();
    const vd = 700 + 1800 * compK;
    let xP = (s1 < 0.5 ? -1 : 1) * vd * (0.18 + 0.64 * s2 * s2);
    const yP = (s3 - 0.5) * 0.85 * vd;
    const MIN = 2.2 * pRad;
    const need = Math.sqrt(Math.max(0, MIN * MIN - yP * yP));
    if (Math.abs(xP) < need) xP = (xP < 0 ? -1 : 1) * need;

    const belt = this.s.xor(idx, 0x5eed)() < 0.3 || ftType === 'belt';
    if (belt && presetActive) this.clearPreset();

    p.headline = 'system';
    p.hero = {
      drawnType, hotRoll, sizeMul, pRad, mapDraws, light, az0, el, driftRate, starClassDraw, compK, belt, chainDraws: this.chainCount(),
    };
    p.system = { type, kind: 'star', planet: true, zP, xP, yP, dwellD: vd, holdD: p.holdD, rampD: p.rampD };

    const v = this.s.xor(idx, 0x715a)();
    if (type !== 'gas' && ((v < 0.14 && this.settings.vistasOn) || ftType === 'vista')) {
      const u = this.s.tagged(0x5a1c, idx)();
      p.vistaZ = zP - (0.5 * vd + 300 + 700 * u);
      p.vistaSec = idx;
    }
  }
}
