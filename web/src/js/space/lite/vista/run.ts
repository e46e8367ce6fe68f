// The planet-side vista's run as plain numbers: the moods, rock and star
// families, the timeline constants, the one-time decisions of a landing (drawn
// from the sector's own vista streams, never from its main chain, so a vista
// never changes what the flight meets) and the surface camera of the hold and
// the exit. Nothing here touches the GPU; the director turns these records
// into bakes, uniforms and camera poses.
import { hash2, mulberry32, type Stream, type Streams } from '../seed';
import type { OrbComposition, OrbitalPlanner, RGB } from './contract';

export type V3 = [number, number, number];

// ----------------------------------------------------------------- tables ---

/** Palette kinds: 0 ranges, 1 ring arches, 2 night toward dawn, 3 giant over dunes, 4 ocean, 5 meadows. */
export interface VistaPal {
  kind: 0 | 1 | 2 | 3 | 4 | 5;
  /** Horizon colour. */
  a: RGB;
  /** A mid tone (the sky does not use it). */
  b: RGB;
  /** Zenith colour. */
  c: RGB;
  /** Shallow-water colour (ocean moods). */
  aux?: RGB;
}

export const VISTA_PALS: readonly VistaPal[] = [
  { kind: 0, a: [0.85, 0.25, 0.08], b: [0.22, 0.25, 0.16], c: [0.05, 0.06, 0.08] },
  { kind: 1, a: [0.54, 0.74, 0.8], b: [0.24, 0.34, 0.4], c: [0.05, 0.1, 0.16] },
  { kind: 0, a: [0.7, 0.3, 0.3], b: [0.28, 0.18, 0.3], c: [0.04, 0.04, 0.09] },
  { kind: 1, a: [0.74, 0.78, 0.34], b: [0.3, 0.34, 0.16], c: [0.07, 0.09, 0.05] },
  { kind: 2, a: [0.1, 0.05, 0.1], b: [0.03, 0.03, 0.07], c: [0.005, 0.006, 0.012] },
  { kind: 3, a: [0.8, 0.42, 0.14], b: [0.45, 0.24, 0.12], c: [0.1, 0.07, 0.06] },
  { kind: 4, a: [0.62, 0.2, 0.3], b: [0.35, 0.14, 0.28], c: [0.08, 0.05, 0.1], aux: [0.55, 0.32, 0.12] },
  { kind: 4, a: [0.78, 0.72, 0.62], b: [0.58, 0.62, 0.64], c: [0.3, 0.35, 0.42], aux: [0.42, 0.62, 0.5] },
  { kind: 5, a: [0.58, 0.62, 0.64], b: [0.42, 0.48, 0.54], c: [0.18, 0.22, 0.28] },
  { kind: 0, a: [0.42, 0.62, 0.82], b: [0.22, 0.34, 0.48], c: [0.05, 0.1, 0.2] },
  { kind: 0, a: [0.55, 0.12, 0.1], b: [0.22, 0.06, 0.08], c: [0.055, 0.02, 0.03] },
  { kind: 0, a: [0.36, 0.2, 0.42], b: [0.16, 0.1, 0.24], c: [0.045, 0.03, 0.09] },
  { kind: 1, a: [0.5, 0.72, 0.66], b: [0.24, 0.36, 0.34], c: [0.06, 0.11, 0.11] },
  { kind: 2, a: [0.05, 0.08, 0.16], b: [0.02, 0.03, 0.07], c: [0.004, 0.008, 0.02] },
  { kind: 3, a: [0.62, 0.5, 0.38], b: [0.4, 0.34, 0.28], c: [0.11, 0.1, 0.12] },
  { kind: 4, a: [0.4, 0.6, 0.78], b: [0.2, 0.34, 0.48], c: [0.07, 0.14, 0.24], aux: [0.16, 0.38, 0.44] },
  { kind: 4, a: [0.6, 0.66, 0.62], b: [0.34, 0.4, 0.4], c: [0.14, 0.18, 0.2], aux: [0.24, 0.34, 0.32] },
  { kind: 5, a: [0.66, 0.6, 0.5], b: [0.46, 0.44, 0.38], c: [0.22, 0.26, 0.32] },
];

/** Rock families: low and high colours, oxidation multiplier, loose-material colour. */
export interface RockFamily {
  name: string;
  lo: RGB;
  hi: RGB;
  ox: RGB;
  loose: RGB;
}

export const RF: readonly RockFamily[] = [
  { name: 'iron', lo: [0.28, 0.17, 0.11], hi: [0.62, 0.45, 0.33], ox: [1.3, 0.74, 0.48], loose: [0.8, 0.66, 0.45] },
  { name: 'basalt', lo: [0.16, 0.16, 0.18], hi: [0.42, 0.44, 0.48], ox: [0.86, 0.94, 1.08], loose: [0.6, 0.62, 0.66] },
  { name: 'sandstone', lo: [0.38, 0.24, 0.13], hi: [0.78, 0.6, 0.38], ox: [1.26, 0.88, 0.54], loose: [0.86, 0.74, 0.52] },
  { name: 'slate', lo: [0.14, 0.17, 0.22], hi: [0.44, 0.5, 0.58], ox: [0.78, 0.96, 1.14], loose: [0.54, 0.62, 0.7] },
  { name: 'ochre', lo: [0.3, 0.16, 0.08], hi: [0.7, 0.42, 0.2], ox: [1.36, 0.7, 0.32], loose: [0.84, 0.62, 0.34] },
  { name: 'ashen', lo: [0.2, 0.19, 0.17], hi: [0.55, 0.52, 0.47], ox: [1.04, 1.0, 0.92], loose: [0.66, 0.65, 0.61] },
];

/** Star families of the landing's sun. */
export const FAM: readonly RGB[] = [
  [1.0, 0.3, 0.16],
  [1.0, 0.52, 0.24],
  [1.0, 0.72, 0.42],
  [0.95, 0.92, 0.85],
  [0.8, 0.85, 1.0],
  [1.0, 0.84, 0.5],
];

/** Landforms by their pin index. */
export const FORM = { alpine: 0, dunes: 1, mesa: 2, hills: 3, badlands: 4, volcano: 5, crater: 6, ice: 7 } as const;
export const FORM_NAMES = ['alpine', 'dunes', 'mesa', 'hills', 'badlands', 'volcano', 'crater', 'ice'] as const;
/** The micro-detail kind of each landform. */
export const DETAIL_FOR_FORM = [1, 2, 3, 0, 1, 4, 5, 6] as const;

// --------------------------------------------------------------- timeline ---

export const VEIL_IN = 0.5;
export const VEIL_OUT = 0.65;
export const DESC_T = 5.0;
export const DESC_Y0 = 2100;
export const DESC_Z0 = 2600;
export const ASC_RISE = 3.2;
export const ASC_VEIL = 1.2;
export const ASC_FADE = 2.6;
/** The camera goes back to the flight at the veil's peak. */
export const TV_SWAP = ASC_RISE + 0.5 * ASC_VEIL;
export const SURF_EXIT_END = 7.0;
export const RISE_TOP = 1500;
export const VEIL_SIG = 0.85;
export const VEIL_PEAK = 0.92;
/** Where the walk starts along z, and how far ahead the gaze rests (the descent's gaze
 * starts 315 units below its start height, tilted at the approaching ground). */
const WALK_Z0 = 1120;
const GAZE_AHEAD = 2600;
/** Sea level of ocean landings in height units. */
export const SEA_LEVEL = 0.191;

/** How long a sector's vista holds: 22 to 42 seconds. */
export function vistaHoldOf(S: Streams, sec: number): number {
  return 22 + 20 * S.tagged(0x401d, sec)();
}

/** The cover's strength 0..1 at tv (its opacity is the square); 0 once it has fallen. */
export function coverAt(tv: number): number {
  if (tv < 0) return 0;
  if (tv < VEIL_IN) return tv / VEIL_IN;
  return Math.max(0, 1 - (tv - VEIL_IN) / VEIL_OUT);
}

/** The exit veil's opacity at te (a bright cloud passed through at the handoff). */
export function veilAt(te: number): number {
  return VEIL_PEAK * Math.exp(-(((te - TV_SWAP) / VEIL_SIG) ** 2));
}

/** The surface dome's fade at te: the zenith opens during the rise, the rest after the veil. */
export function domeFadeAt(te: number): number {
  if (te < ASC_RISE) return (0.25 * Math.max(0, te)) / ASC_RISE;
  if (te < ASC_RISE + ASC_VEIL) return 0.25 + (0.05 * (te - ASC_RISE)) / ASC_VEIL;
  return 0.3 + 0.7 * Math.min(1, (te - ASC_RISE - ASC_VEIL) / ASC_FADE);
}

// -------------------------------------------------------------- decisions ---

export interface VistaPins {
  forcevista: number | null;
  forceform: number | null;
  forcelava: boolean;
  forceorbital: boolean | null;
  forcegiant: boolean;
  forcearc: boolean;
  forceaurora: boolean;
  forceorbshot: number | null;
  nowx: boolean;
}

export const NO_PINS: VistaPins = {
  forcevista: null, forceform: null, forcelava: false, forceorbital: null, forcegiant: false, forcearc: false,
  forceaurora: false, forceorbshot: null, nowx: false,
};

/** The palette index of a pin: clamped to the table. */
export function palPin(v: number): number {
  return Math.min(VISTA_PALS.length - 1, Math.max(0, Math.round(v)));
}

export interface Shot {
  /** Eye height above the measured floor. */
  eye: number;
  /** Walk speed, units per second. */
  walk: number;
  /** Lateral drift amplitude. */
  drift: number;
  /** How far above the eye the gaze rests (how much sky the frame keeps). */
  pitch: number;
  /** Gaze swing rate. */
  swing: number;
}

/** Sky parameters as plain numbers (directions are unit vectors). */
export interface SkyPlan {
  skyLo: RGB;
  skyHi: RGB;
  sun: V3;
  keyDir: V3;
  sunCol: RGB;
  moonDir: V3;
  moonR: number;
  moonTint: RGB;
  ringK: number;
  galAxis: V3;
  starK: number;
  galGain?: number;
  space: boolean;
  seedS: number;
  cloudK: number;
  cldShape: number;
  sun2?: V3;
  sun2K?: number;
  moon2Dir?: V3;
  moon2R?: number;
  aurK: number;
  giantDir?: V3;
  giantR?: number;
  giantSpin?: V3;
  giantCol1?: RGB;
  giantCol2?: RGB;
  giantRingK?: number;
  giantSeed?: number;
  arcAxis?: V3;
  arcTint?: RGB;
  arcK?: number;
  arcW?: number;
  farK: number;
  airK: number;
}

/** The ground of a surface landing (the height bake's floor comes later, from the bake). */
export interface GroundPlan {
  /** Sea level in height units (0: dry). */
  sea: number;
  fogH: number;
  gHazeK: number;
  wet: boolean;
  detailKind: number;
  veg: boolean;
  rockLo: RGB;
  rockHi: RGB;
  rockLo2: RGB;
  rockHi2: RGB;
  oxide: RGB;
  loose: RGB;
  seedT: number;
  families: [number, number];
  ocean: null | { swell: number; glitter: number; waterHi: RGB; waterLo: RGB; skyLo: RGB };
  boulders: boolean;
}

export interface VistaDecisions {
  sec: number;
  palIdx: number;
  pal: VistaPal;
  seedV: number;
  fogA: number;
  /** Haze density. */
  fogK: number;
  form: number;
  f1: number;
  f2: number;
  shot: Shot;
  /** Drawn (or pinned) orbital; `surface` says what is actually shown. */
  orbital: boolean;
  /** True when the landing is shown on the surface (always when no orbital rig exists). */
  surface: boolean;
  deck: number;
  sunXY: [number, number];
  famIdx: number;
  /** Sun tint after the air mass. */
  sunCol: RGB;
  light: { m: number; side: 1 | -1; eRoll: number; az: number; el: number };
  /** The star's direction (the sky is lit by it). */
  sdSun: V3;
  /** The ground's key light and colour (the moon on night landings). */
  keyDir: V3;
  keyCol: RGB;
  moon: { az: number; el: number; mt: number; ring: boolean; r: number };
  galAxis: { az: number; el: number };
  zenith: number;
  moonless: boolean;
  moon2: null | { az: number; el: number; r: number };
  companion: null | { az: number; el: number };
  aurora: number;
  cloudShape: number;
  giant: null | { az: number; el: number; r: number; ring: boolean; spin: V3; col1: RGB; col2: RGB };
  arc: null | { az: number; el: number; w: number; tint: RGB };
  sky: SkyPlan;
  cloud: { angle: number; seed: number; w: [number, number]; sh: number };
  ground: GroundPlan | null;
  curtainTint: RGB;
  weather: 'snow' | 'ash' | null;
  cloudSheets: boolean;
  veilCol: RGB;
  orb: OrbComposition | null;
}

const fract = (x: number) => x - Math.floor(x);
const clamp01 = (x: number) => Math.min(1, Math.max(0, x));
const scale = (v: RGB, k: number): RGB => [v[0] * k, v[1] * k, v[2] * k];
const dirOf = (az: number, el: number): V3 => [Math.sin(az) * Math.cos(el), Math.sin(el), -Math.cos(az) * Math.cos(el)];
const norm = (v: V3): V3 => {
  const l = Math.hypot(v[0], v[1], v[2]) || 1;
  return [v[0] / l, v[1] / l, v[2] / l];
};

const ICE_ROCK = {
  lo: [0.52, 0.58, 0.66] as RGB, hi: [0.82, 0.88, 0.96] as RGB, lo2: [0.44, 0.52, 0.62] as RGB, hi2: [0.74, 0.82, 0.92] as RGB,
  ox: [0.92, 0.98, 1.1] as RGB, loose: [0.78, 0.84, 0.92] as RGB,
};
const GIANT_COLS: [RGB, RGB][] = [
  [[0.42, 0.3, 0.18], [0.92, 0.8, 0.58]],
  [[0.5, 0.24, 0.14], [0.9, 0.66, 0.42]],
  [[0.3, 0.26, 0.2], [0.86, 0.82, 0.7]],
  [[0.18, 0.26, 0.34], [0.55, 0.72, 0.86]],
];
const SPACE_LO: RGB = [0.012, 0.015, 0.028];
const SPACE_HI: RGB = [0.006, 0.008, 0.018];

/** Kasten and Young's relative air mass at elevation el (radians). */
export function airMass(el: number): number {
  const deg = (el * 180) / Math.PI;
  return 1 / (Math.sin(Math.max(el, 0.012)) + 0.15 * Math.pow(deg + 3.885, -1.253));
}

export interface DecideOptions {
  pins?: Partial<VistaPins>;
  tier?: 0 | 1 | 2;
  /** The orbital composition's planner; absent: an orbital draw is shown on the surface. */
  planOrbital?: OrbitalPlanner | null;
}

/**
 * Every one-time choice of a landing, in their fixed order. The streams are
 * the sector's vista streams (vr = tagged 0x715B; vx from the landing's seed
 * value); a changed order would change every later landing of every universe.
 */
export function decideVista(S: Streams, sec: number, opt: DecideOptions = {}): VistaDecisions {
  const pins = { ...NO_PINS, ...opt.pins };
  const tier = opt.tier ?? 1;
  const vr = S.tagged(0x715b, sec);

  // 1. Palette and the landing's seed value.
  const palDraw = Math.floor(18 * vr());
  const palIdx = pins.forcevista === null ? palDraw : palPin(pins.forcevista);
  const pal = VISTA_PALS[palIdx];
  const kind = pal.kind;
  const seedV = 100 * vr();
  vr();
  const seedKey = Math.floor(seedV * 1048576);
  const vx: Stream = mulberry32(hash2(seedKey, 0x51a7e));

  // 2. Air.
  const fogA = mulberry32(hash2(seedKey, 0xf06a1))();
  const fogK = 0.00019 + 0.00024 * fogA;

  // 3. Landform.
  const fRoll = vx();
  let form: number;
  if (kind === 3) form = FORM.dunes;
  else if (kind === 4) form = fRoll < 0.5 ? FORM.dunes : FORM.hills;
  else if (kind === 5) form = fRoll < 0.45 ? FORM.hills : FORM.alpine;
  else if (fRoll < 0.3) form = FORM.alpine;
  else if (fRoll < 0.5) form = FORM.mesa;
  else if (fRoll < 0.62) form = FORM.hills;
  else if (fRoll < 0.78) form = FORM.badlands;
  else form = FORM.volcano;
  const fs = S.tagged(0x1ce0, sec);
  const craterRoll = fs();
  const iceRoll = fs();
  if ((kind === 0 || kind === 2) && craterRoll < 0.24) form = FORM.crater;
  else if ((kind === 2 && iceRoll < 0.45) || (kind === 0 && iceRoll < 0.12)) form = FORM.ice;
  else if (kind <= 2 && fs() < 0.14) form = FORM.dunes;
  if (pins.forcelava) form = FORM.volcano;
  if (pins.forceform !== null) form = Math.min(7, Math.max(0, Math.round(pins.forceform)));
  const f1 = vx();
  const f2 = vx();

  // 4. Shot.
  const ss = S.tagged(0xca11, sec);
  const shot: Shot = {
    eye: 60 + 180 * ss(),
    walk: 4 + 9 * ss(),
    drift: 70 + 260 * ss(),
    pitch: -40 + 190 * ss(),
    swing: 0.02 + 0.07 * ss(),
  };

  // 5. Orbit or surface.
  let orbital = vr() < 0.3;
  if (pins.forceorbital !== null) orbital = pins.forceorbital;
  if (pins.forcegiant || pins.forcelava) orbital = false;
  const orb = orbital && opt.planOrbital ? opt.planOrbital(S, sec, kind, pal.a, { forceorbshot: pins.forceorbshot }) : null;
  const surface = !orb;

  // 6. Cloud deck.
  const deck = !surface ? 0 : kind === 2 ? 0.15 : 0.35 + 0.5 * fract(7.77 * seedV);

  // 7. The sun's azimuth anchor.
  const sunXY: [number, number] =
    kind <= 1 ? [0.58 + 0.05 * fract(1.11 * seedV), 0.3]
      : kind === 2 ? [0.32, 0.42]
        : kind === 3 ? [0.52, 0.74]
          : kind === 4 ? [0.55 + 0.1 * fract(0.43 * seedV), 0.4]
            : [0.62, 0.55];

  // 8. Sun colour.
  const famIdx = Math.min(5, Math.floor(6 * vx()));
  const fam = FAM[famIdx];
  const aMax = Math.max(...pal.a) || 1;
  const skyTint = pal.a.map((v) => 0.45 + (0.55 * v) / aMax) as RGB;
  let sunCol = fam.map((v, i) => 0.62 * v + 0.38 * skyTint[i]) as RGB;

  // 9. Lighting scheme.
  const ls = S.tagged(0x50e1, sec);
  const m = ls();
  const side: 1 | -1 = ls() < 0.5 ? -1 : 1;
  const eRoll = ls();
  const xA = vx();
  const xB = vx();
  const az =
    m < 0.52 ? side * (1.05 + 0.62 * eRoll)
      : m < 0.82 ? (xA - 0.5) * 0.9
        : m < 0.9 ? side * (2.7 + 0.35 * eRoll)
          : (sunXY[0] - 0.5) * 1.4 + (xB - 0.5) * 0.9;
  const elDeg = kind === 2 ? -(2 + 8 * eRoll) : m > 0.86 ? 30 + 28 * eRoll : 4 + 16 * eRoll;
  const el = (elDeg * Math.PI) / 180;
  // Daylight reddens with the air mass; below the horizon the formula has no meaning.
  if (el > 0) {
    const AM = airMass(el);
    const ext = [0.03, 0.075, 0.155];
    sunCol = sunCol.map((v, i) => v * Math.exp(-ext[i] * (AM - 1))) as RGB;
  }
  const starDir = dirOf(az, el);

  // 10. In orbit the star is the composition's.
  const sdSun: V3 = orb ? norm([orb.sunAz * orb.side, orb.sunEl, orb.sunZ]) : starDir;

  // 11. Sky bodies.
  const mAz = (vr() - 0.5) * 2;
  const mEl = 0.05 + 0.24 * vr();
  const g = vr();
  const galAz = (g < 0.5 ? -1 : 1) * (1.1 + 0.5 * g);
  const galEl = (vr() - 0.5) * 0.6;
  const mt = 0.5 + 0.35 * vr();
  const zenith = Math.max(...pal.c);
  const ring = vr() < 0.32;

  // 12. Moonless skies; night landings are lit by the moon.
  const moonless = vx() < 0.15 && kind !== 2;
  let keyDir: V3 = sdSun;
  let keyCol: RGB = sunCol;
  if (kind === 2 && surface) {
    keyDir = norm([Math.sin(mAz) * Math.cos(mEl), Math.max(Math.sin(mEl), 0.1), -Math.cos(mAz) * Math.cos(mEl)]);
    keyCol = scale([0.3, 0.34, 0.46], mt);
  }

  // 13. Second moon, companion star, aurora, cloud shape.
  const u2 = vx();
  const moon2 = u2 < 0.3 ? { az: (u2 - 0.5) * 2.2, el: 0.1 + 0.35 * u2, r: 0.045 + 0.05 * u2 } : null;
  const uc = vx();
  const companion = uc < 0.15 ? { az: az + side * (0.5 + 0.7 * uc), el: Math.max(el, 0.06) + 0.1 + 0.22 * uc } : null;
  const ua = vx();
  let aurora = surface && (kind === 2 || zenith < 0.05) && ua < 0.55 ? 0.4 + 0.6 * ua : 0;
  if (pins.forceaurora && surface) aurora = Math.max(aurora, 0.7);
  const cloudShape = vx();

  // 14. Giant planet and ring arc: eleven draws, always taken.
  const gs = S.tagged(0x616e, sec);
  const gd = Array.from({ length: 11 }, () => gs());
  const giantOn = surface && (gd[0] < (kind === 3 ? 0.6 : 0.12) || pins.forcegiant);
  const sp = (gd[7] - 0.5) * 1.2;
  const giant = giantOn
    ? {
        az: (gd[2] - 0.5) * 0.7, el: 0.18 + 0.22 * gd[3], r: 0.34 + 0.2 * gd[4], ring: gd[5] < 0.45,
        spin: norm([0.42 * Math.sin(sp), Math.cos(sp), 0.22]),
        col1: GIANT_COLS[Math.min(3, Math.floor(4 * gd[6]))][0], col2: GIANT_COLS[Math.min(3, Math.floor(4 * gd[6]))][1],
      }
    : null;
  const arcOn = surface && (gd[1] < 0.16 || pins.forcearc);
  const arc = arcOn
    ? {
        az: 2 * Math.PI * gd[8], el: -0.12 + 0.26 * gd[9], w: 0.015 + 0.02 * gd[10],
        tint: [0.55 + 0.4 * sunCol[0], 0.55 + 0.38 * sunCol[1], 0.54 + 0.34 * sunCol[2]] as RGB,
      }
    : null;

  // 15. The sky bake's parameters.
  const moonR = (0.11 + 0.09 * vr()) * (moonless ? 0 : 1);
  const ocean = kind === 4;
  const sky: SkyPlan = {
    skyLo: surface ? pal.a : SPACE_LO,
    skyHi: surface ? pal.c : SPACE_HI,
    sun: sdSun,
    keyDir,
    sunCol,
    moonDir: dirOf(mAz, mEl),
    moonR,
    moonTint: [mt, 0.94 * mt, 0.86 * mt],
    ringK: ring && !giant ? 1 : 0,
    galAxis: dirOf(galAz, galEl),
    starK: surface ? clamp01(1 - (zenith - 0.02) / 0.16) : 1,
    ...(surface ? {} : { galGain: 3.2 }),
    space: !surface,
    seedS: seedV,
    cloudK: deck,
    cldShape: cloudShape,
    aurK: aurora,
    farK: !surface || ocean ? 0 : 0.55 + 0.75 * fract(3.31 * seedV),
    airK: surface ? 0.25 + 0.75 * fogA : 0,
  };
  if (companion) {
    sky.sun2 = dirOf(companion.az, companion.el);
    sky.sun2K = 0.9;
  }
  if (moon2 && !moonless && !giant) {
    sky.moon2Dir = dirOf(moon2.az, moon2.el);
    sky.moon2R = moon2.r;
  }
  if (giant) {
    Object.assign(sky, {
      giantDir: dirOf(giant.az, giant.el), giantR: giant.r, giantSpin: giant.spin, giantCol1: giant.col1, giantCol2: giant.col2,
      giantRingK: giant.ring ? 1 : 0, giantSeed: 0.61 * seedV + 3,
    });
  }
  if (arc) Object.assign(sky, { arcAxis: dirOf(arc.az, arc.el), arcTint: arc.tint, arcK: 0.24, arcW: arc.w });

  // 16. Cloud drift (shared by the ground's cloud shadow and the sheets).
  const cs = S.tagged(0xc10d, sec);
  const angle = 2 * Math.PI * cs();
  const cloudSeed = 61 * cs();
  const cloud = {
    angle, seed: cloudSeed,
    w: [Math.cos(angle) * 14e-5, Math.sin(angle) * 14e-5] as [number, number],
    sh: surface && tier > 0 ? deck : 0,
  };

  // 17–19. The ground of a surface landing.
  let ground: GroundPlan | null = null;
  if (surface) {
    const fi = Math.min(5, Math.floor(6 * vx()));
    const j1 = 0.9 + 0.25 * vx();
    const s2 = S.tagged(0x1173, sec);
    const fi2 = (fi + 1 + Math.min(4, Math.floor(5 * s2()))) % 6;
    const j2 = 0.9 + 0.25 * s2();
    const seedT = 97 * s2();
    vx();
    const ice = form === FORM.ice;
    const F1 = RF[fi];
    const F2 = RF[fi2];
    const sea = ocean ? SEA_LEVEL : 0;
    ground = {
      sea,
      fogH: 240 + 420 * fract(5.13 * seedV),
      gHazeK: form === FORM.dunes || form === FORM.ice ? 0.45 + 0.35 * fract(2.71 * seedV)
        : form === FORM.hills ? 0.18
          : form === FORM.crater ? 0.22 : 0,
      wet: form === FORM.alpine || form === FORM.mesa || form === FORM.hills || form === FORM.badlands,
      detailKind: DETAIL_FOR_FORM[form],
      veg: kind === 5,
      rockLo: ice ? ICE_ROCK.lo : scale(F1.lo, j1),
      rockHi: ice ? ICE_ROCK.hi : scale(F1.hi, j1),
      rockLo2: ice ? ICE_ROCK.lo2 : scale(F2.lo, j2),
      rockHi2: ice ? ICE_ROCK.hi2 : scale(F2.hi, j2),
      oxide: ice ? ICE_ROCK.ox : F1.ox,
      loose: ice ? ICE_ROCK.loose : F1.loose,
      seedT,
      families: [fi, fi2],
      ocean: null,
      boulders: !(form === FORM.dunes || form === FORM.volcano || form === FORM.ice || ocean),
    };
    if (ocean) {
      const aux = pal.aux ?? ([0.3, 0.45, 0.5] as RGB);
      ground.ocean = {
        swell: 0.4 + 1.1 * vx(), glitter: vx(), waterHi: aux, waterLo: [aux[0] * 0.25, aux[1] * 0.28, aux[2] * 0.32], skyLo: pal.a,
      };
    }
  }

  // 20. Aurora curtains' tint (the baked aurora's hue).
  const t = 0.5 + 0.5 * Math.sin(3.3 * seedV);
  const curtainTint: RGB = [0.12 + 0.08 * t, 0.85 - 0.3 * t, 0.45 + 0.4 * t];

  // 21. Weather.
  const w = S.tagged(0x3ea7, sec)();
  let weather: 'snow' | 'ash' | null = null;
  if (surface && !pins.nowx) {
    if ((form === FORM.alpine || form === FORM.ice) && w < 0.65) weather = 'snow';
    else if (form === FORM.volcano && w < 0.8) weather = 'ash';
  }

  // 22, 23. Cloud sheets and the exit veil's colour.
  const cloudSheets = surface && tier > 0 && deck > 0;
  const veilCol: RGB = [0.45 * pal.a[0] + 0.5, 0.45 * pal.a[1] + 0.52, 0.45 * pal.a[2] + 0.55];

  return {
    sec, palIdx, pal, seedV, fogA, fogK, form, f1, f2, shot, orbital, surface, deck, sunXY, famIdx, sunCol,
    light: { m, side, eRoll, az, el }, sdSun, keyDir, keyCol,
    moon: { az: mAz, el: mEl, mt, ring, r: moonR }, galAxis: { az: galAz, el: galEl }, zenith, moonless, moon2, companion,
    aurora, cloudShape, giant, arc, sky, cloud, ground, curtainTint, weather, cloudSheets, veilCol, orb,
  };
}

// ----------------------------------------------------------------- camera ---

export interface SurfacePose {
  pos: V3;
  look: V3;
  /** Valley-haze gate 0..1. */
  gate: number;
}

/** The settled mid-hold camera point the boulders are placed around. */
export function boulderRef(shot: Shot): V3 {
  return [Math.sin(0.45) * shot.drift, 0, WALK_Z0 - 15 * shot.walk];
}

/** The hold's camera at th seconds after the cover peaked: a powered descent braking into the walk. */
export function surfaceHold(shot: Shot, floorY: number, th: number): SurfacePose {
  const dk = Math.min(1, Math.max(0, th) / DESC_T);
  const de = 1 - (1 - dk) ** 3;
  const x = Math.sin(0.03 * th) * shot.drift;
  const y = floorY + shot.eye + 22 * Math.sin(0.09 * th) + DESC_Y0 * (1 - de);
  const z = WALK_Z0 - shot.walk * th + DESC_Z0 * (1 - de);
  const look: V3 = [
    0.4 * x + 300 * Math.sin(shot.swing * th),
    y + shot.pitch + 35 * Math.sin(0.045 * th) - (DESC_Y0 + 315) * (1 - de),
    z - GAZE_AHEAD,
  ];
  return { pos: [x, y, z], look, gate: de };
}

/**
 * The ascent before the handoff: the walk's sway and gaze settle as the camera
 * climbs toward RISE_TOP, so its first frame is the hold's last and the view
 * is levelled onto the flight's gaze by the time the veil peaks.
 */
export function surfaceAscent(shot: Shot, floorY: number, th: number, te: number): SurfacePose {
  const rk = Math.min(1, Math.max(0, te) / (ASC_RISE + ASC_VEIL));
  const base = floorY + shot.eye;
  const x = Math.sin(0.03 * th) * shot.drift * (1 - rk);
  const y = base + 22 * Math.sin(0.09 * th) * (1 - rk) + (RISE_TOP - base) * rk * rk;
  const z = WALK_Z0 - shot.walk * th;
  const look: V3 = [
    0.4 * x + 300 * Math.sin(shot.swing * th) * (1 - rk),
    y + (shot.pitch + 35 * Math.sin(0.045 * th)) * (1 - rk),
    z - GAZE_AHEAD,
  ];
  return { pos: [x, y, z], look, gate: 1 };
}

/** Where the i-th aurora curtain stands at th, and its alpha. */
export function curtainAt(i: number, th: number, cam: V3): { x: number; y: number; z: number; alpha: number } {
  const ph = fract(th / 13 + i / 3);
  const z = cam[2] - 1600 + 2050 * ph;
  const dz = z - cam[2];
  return {
    x: cam[0] + 760 * (i - 1) + 140 * Math.sin(0.08 * th + 2.1 * i),
    y: 760,
    z,
    alpha: 0.5 * Math.exp(-((dz / 520) ** 2)),
  };
}
