// The star of a planetary system and its companions as a plain record: the
// spectral ladder, size and distance, the optional move into the frame, the
// flare envelope and the binary / contact / triple companions.
import { TWO32, type Stream, Streams } from './seed';
import type { RGB } from './planetRecipes';

export interface StarClass {
  name: string;
  w: number;
  size: number;
  tint: RGB;
  inner: string;
  outer: string;
  act: number;
  spk: number;
}

export const STAR_CLASSES: StarClass[] = [
  { name: 'blue', w: 0.1, size: 520, tint: [0.82, 0.9, 1.15], inner: 'rgba(205,225,255,1)', outer: 'rgba(150,185,255,0.8)', act: 0.12, spk: 1.0 },
  { name: 'white', w: 0.16, size: 620, tint: [1.0, 1.0, 1.0], inner: 'rgba(255,250,240,1)', outer: 'rgba(240,235,220,0.8)', act: 0.35, spk: 0.95 },
  { name: 'cream', w: 0.14, size: 660, tint: [1.05, 1.0, 0.92], inner: 'rgba(255,248,225,1)', outer: 'rgba(250,235,190,0.8)', act: 0.55, spk: 0.82 },
  { name: 'yellow', w: 0.2, size: 700, tint: [1.08, 1.0, 0.85], inner: 'rgba(255,244,200,1)', outer: 'rgba(255,220,150,0.8)', act: 0.75, spk: 0.72 },
  { name: 'orange', w: 0.14, size: 780, tint: [1.14, 0.92, 0.72], inner: 'rgba(255,220,170,1)', outer: 'rgba(255,180,120,0.8)', act: 0.85, spk: 0.5 },
  { name: 'red', w: 0.12, size: 840, tint: [1.18, 0.85, 0.68], inner: 'rgba(255,200,160,1)', outer: 'rgba(255,150,100,0.8)', act: 0.95, spk: 0.26 },
  { name: 'redgiant', w: 0.07, size: 1500, tint: [1.22, 0.8, 0.6], inner: 'rgba(255,190,140,1)', outer: 'rgba(255,130,80,0.8)', act: 0.9, spk: 0.5 },
  { name: 'whitedwarf', w: 0.04, size: 180, tint: [0.95, 1.0, 1.12], inner: 'rgba(235,245,255,1)', outer: 'rgba(190,215,255,0.8)', act: 0.15, spk: 0.62 },
  { name: 'carbon', w: 0.03, size: 760, tint: [1.25, 0.72, 0.55], inner: 'rgba(255,120,70,1)', outer: 'rgba(200,60,30,0.8)', act: 0.8, spk: 0.3 },
];

const WHITE = STAR_CLASSES[1];

/** Orange-red corona for the cool classes. */
export const isCool = (c: StarClass) => c.tint[0] - c.tint[2] > 0.25;
/** Hot classes may wear a reflection veil. */
export const isHot = (c: StarClass) => c.tint[2] - c.tint[0] > 0.05;

/** Walks the weights with the draw u; a class pinned by name wins after the walk. */
export function starClassOf(u: number, forcestar: string | null = null): StarClass {
  if (forcestar) {
    const pinned = STAR_CLASSES.find((c) => c.name === forcestar);
    if (pinned) return pinned;
  }
  let acc = 0;
  for (const c of STAR_CLASSES) {
    acc += c.w;
    if (u < acc) return c;
  }
  return WHITE;
}

/** One draw, always taken, even when the class is pinned. */
export function pickStarClass(sr: Stream, forcestar: string | null = null): StarClass {
  return starClassOf(sr(), forcestar);
}

export const STAR_KNEE = 9000;
export const STAR_KNEE_SPAN = 4000;

/** Soft knee: far stars are pulled in so the sprite stays inside the far plane, in order. */
export function starKnee(raw: number): number {
  return raw <= STAR_KNEE ? raw : STAR_KNEE + STAR_KNEE_SPAN * (1 - Math.exp(-(raw - STAR_KNEE) / STAR_KNEE_SPAN));
}

export interface Flare {
  period: number;
  phase: number;
  atk: number;
  dec: number;
  amp: number;
}

/** The flare envelope at simulation time t: a quick rise, a slow decay, rest for the remainder. */
export function flareK(f: Flare, t: number): number {
  const tIn = (((t + f.phase) % f.period) + f.period) % f.period;
  return tIn < f.atk ? tIn / f.atk : Math.max(0, 1 - (tIn - f.atk) / f.dec);
}

export interface Companion {
  cls: string;
  size: number;
  sep: number;
  rate: number;
  ph: number;
  opacity: number;
}

export interface BinaryPlan {
  kind: 'binary' | 'trinary';
  comp: Companion;
  contact: boolean;
  comp2: Companion | null;
  /** Peak alpha of the primary's heating glow (0 = none) and the companion's. */
  heatA: number;
  heatB: number;
}

export interface StarPlan {
  cls: string;
  size: number;
  spriteTint: RGB;
  rawDist: number;
  dist: number;
  keyIn: boolean;
  light: [number, number, number];
  az0: number;
  el: number;
  veil: boolean;
  flare: Flare;
  binary: BinaryPlan | null;
  spin: number;
}

export interface StarInputs {
  idx: number;
  cls: StarClass;
  light: [number, number, number];
  az0: number;
  el: number;
  xP: number;
  yP: number;
  vd: number;
  /** The hero's srF stream, positioned after the hero's own srF draws. */
  srF: Stream;
  keyin?: number;
  forcebinary?: string | null;
  forcerefl?: boolean;
  /** Vertical field of view in degrees and the aspect of the view (for the key-in framing). */
  vfov?: number;
  aspect?: number;
}

export function planStar(s: Streams, inp: StarInputs): StarPlan {
  const { idx, cls } = inp;
  const keyin = inp.keyin ?? 0.5;
  const jit = s.xor(idx, 0x57a2);
  const size = cls.size * (0.82 + 0.42 * jit());
  const tj = (jit() - 0.5) * 0.14;
  const spriteTint: RGB = [1 + tj, 1, 1 - 0.9 * tj];
  const ud = s.xor(idx, 0x5d15)();
  const rawDist = size * (4.5 + 21.5 * ud * ud);
  let dist = starKnee(rawDist);
  let light = inp.light;
  let { az0, el } = inp;
  let keyIn = false;

  if (keyin > 0 && s.hashFrac(idx, 0x4e15) < keyin) {
    const kr = s.tagged(0x4e16, idx);
    const tv = Math.tan(((inp.vfov ?? 60) * Math.PI) / 360);
    const aspect = inp.aspect ?? 16 / 9;
    const sgn = (v: number) => (v < 0 ? -1 : 1);
    const tx = -sgn(inp.xP) * (0.22 + 0.5 * kr());
    const ty = -sgn(inp.yP) * (0.1 + 0.42 * kr());
    let t = [tx * tv * aspect, ty * tv, -1];
    const tn = Math.hypot(t[0], t[1], t[2]);
    t = t.map((v) => v / tn);
    const rel = [t[0] * dist - inp.xP, t[1] * dist - inp.yP, t[2] * dist + inp.vd];
    const rl = Math.hypot(rel[0], rel[1], rel[2]);
    if (rl > 2.5 * size) {
      light = [rel[0] / rl, rel[1] / rl, rel[2] / rl];
      dist = rl;
      az0 = Math.atan2(light[2], light[0]);
      el = (0.85 * light[1]) / Math.hypot(light[0], light[2]);
      keyIn = true;
    }
  }

  const veilDraw = inp.srF();
  const veil = (isHot(cls) && veilDraw < 0.6) || !!inp.forcerefl;

  const srStar = s.xor(idx, 0x5741);
  const shape = s.xor(idx, 0x1eaf);
  const flare: Flare = {
    period: 600 + 600 * srStar(),
    phase: 1200 * srStar(),
    atk: 0.3 + 0.5 * shape(),
    dec: 2.0 + 3.0 * shape(),
    amp: 0.7 + 0.6 * shape(),
  };

  let binary: BinaryPlan | null = null;
  const binRoll = srStar();
  const fb = inp.forcebinary || null;
  if (binRoll < 0.18 || fb) {
    const cc = pickStarClass(srStar);
    const ratio = 0.35 + 0.4 * s.hashFrac(idx, 0x6201);
    const comp: Companion = {
      cls: cc.name, size: cc.size * ratio, sep: 1100 + 1100 * srStar(), rate: 0.035 + 0.03 * srStar(), ph: 6.28 * srStar(), opacity: 0.9,
    };
    const ctRoll = inp.srF();
    const contact = fb === 'contact' || (!fb && ctRoll < 0.3);
    if (contact) comp.sep *= 0.35;
    const triRoll = srStar();
    let comp2: Companion | null = null;
    if (fb === 'tri' || (!fb && triRoll < 0.35)) {
      const c3 = pickStarClass(srStar);
      const u = s.taggedHash(0x6202, idx) / TWO32;
      comp2 = { cls: c3.name, size: c3.size * (0.3 + 0.25 * u), sep: 2300 + 600 * srStar(), rate: -(0.016 + 0.014 * srStar()), ph: 6.28 * srStar(), opacity: 0.85 };
    }
    if (fb) {
      comp.ph = 0;
      comp.rate = 0;
      if (comp2) {
        comp2.ph = Math.PI;
        comp2.rate = 0;
      }
    }
    const close = 1 - Math.min(1, Math.max(0, (comp.sep - 650) / 500));
    const heatA = close > 0.02 ? 0.55 * close : 0;
    binary = { kind: comp2 ? 'trinary' : 'binary', comp, contact, comp2, heatA, heatB: 0.85 * heatA };
  }

  const u1 = srStar();
  const u2 = srStar();
  const spin = (0.015 + 0.05 * u1) * (u2 < 0.15 ? -1 : 1);
  return { cls: cls.name, size, spriteTint, rawDist, dist, keyIn, light, az0, el, veil, flare, binary, spin };
}
