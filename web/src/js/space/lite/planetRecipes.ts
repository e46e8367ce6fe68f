// Planet surface recipes: the eleven planet types, their biome overlays and
// anomalies, and the seeded parameters a surface bake captures once per body
// (so a later denser re-bake paints the same world).
import { Streams, type Stream } from './seed';
import { TYPE_NAMES } from './sectorPlan';

export type RGB = [number, number, number];

export interface Recipe {
  ocean: RGB;
  low: RGB;
  high: RGB;
  ice: RGB;
  atmo: RGB;
  cloudTint?: RGB;
  clouds: number;
  sea: number;
  banded?: number;
  city?: number;
  climate?: number;
  karman?: number;
  lee?: number;
  spec?: number;
  glow?: number;
  vein?: number;
  lineae?: number;
  crater?: number;
  dunes?: number;
  canyon?: number;
  rays?: number;
  basin?: number;
  mare?: number;
  eye?: number;
  neon?: number;
  marble?: number;
  glitch?: number;
  cyclone?: number;
  cycSat?: number;
  ridge?: number;
  surfrich?: number;
  volcano?: number;
  hot?: number;
  lightsTint?: RGB;
  glowTint?: RGB;
  name?: string;
}

export const DEFAULT_LIGHTS_TINT: RGB = [1.0, 0.78, 0.45];
export const DEFAULT_GLOW_TINT: RGB = [1.0, 0.32, 0.06];

export const RECIPES: Record<string, Recipe> = {
  terran: { ocean: [0.028, 0.11, 0.3], low: [0.1, 0.3, 0.13], high: [0.42, 0.36, 0.26], ice: [0.92, 0.95, 1.0], atmo: [0.3, 0.55, 1.0], clouds: 0.95, sea: 0.52, city: 1, climate: 1, karman: 1, spec: 1 },
  lava: { ocean: [0.28, 0.05, 0.015], low: [0.1, 0.05, 0.04], high: [0.22, 0.13, 0.1], ice: [1.0, 0.62, 0.18], atmo: [1.0, 0.42, 0.15], clouds: 0, sea: 0.46, glow: 1, vein: 1 },
  ice: { ocean: [0.3, 0.46, 0.62], low: [0.72, 0.82, 0.92], high: [0.94, 0.97, 1.0], ice: [1, 1, 1], atmo: [0.55, 0.75, 1.0], clouds: 0.5, sea: 0.5, lineae: 1, crater: 1, spec: 1 },
  gas: { ocean: [0.36, 0.24, 0.14], low: [0.78, 0.6, 0.38], high: [0.93, 0.83, 0.66], ice: [0.88, 0.72, 0.52], atmo: [0.95, 0.75, 0.5], clouds: 0, sea: 0, banded: 1 },
  desert: { ocean: [0.4, 0.24, 0.11], low: [0.6, 0.41, 0.2], high: [0.86, 0.67, 0.38], ice: [0.94, 0.87, 0.7], atmo: [0.9, 0.62, 0.38], clouds: 0.15, sea: 0.28, dunes: 1, crater: 1, canyon: 1 },
  titan: { ocean: [0.3, 0.2, 0.09], low: [0.52, 0.36, 0.15], high: [0.75, 0.58, 0.28], ice: [0.88, 0.78, 0.58], atmo: [1.0, 0.62, 0.25], cloudTint: [1.0, 0.72, 0.38], clouds: 0.9, sea: 0.4, lee: 1 },
  carbon: { ocean: [0.05, 0.04, 0.05], low: [0.13, 0.11, 0.12], high: [0.3, 0.24, 0.22], ice: [0.46, 0.38, 0.35], atmo: [0.45, 0.3, 0.25], clouds: 0, sea: 0.3 },
  barren: { ocean: [0.22, 0.21, 0.2], low: [0.38, 0.36, 0.34], high: [0.62, 0.6, 0.56], ice: [0.76, 0.75, 0.72], atmo: [0.5, 0.5, 0.5], clouds: 0, sea: 0.18, crater: 1, canyon: 1 },
  pluto: { ocean: [0.9, 0.93, 0.96], low: [0.24, 0.14, 0.09], high: [0.38, 0.26, 0.17], ice: [0.96, 0.98, 1.0], atmo: [0.3, 0.8, 1.0], clouds: 0, sea: 0.42, crater: 1, neon: 1 },
  ocean: { ocean: [0.02, 0.15, 0.37], low: [0.06, 0.34, 0.28], high: [0.44, 0.41, 0.29], ice: [0.9, 0.95, 1.0], atmo: [0.3, 0.6, 1.0], clouds: 0.7, sea: 0.64, spec: 1, karman: 1 },
  candy: { ocean: [0.74, 0.46, 0.54], low: [0.84, 0.64, 0.56], high: [0.95, 0.84, 0.76], ice: [1.0, 0.93, 0.88], atmo: [1.0, 0.7, 0.62], clouds: 0, sea: 0, banded: 1, marble: 1 },
};

type Overlay = Partial<Recipe> & { name?: string };

/** Per type: [authored weight, overlay]; the first entry is the classic look. */
const BIOME_LIST: Record<string, [number, Overlay][]> = {
  terran: [
    [0, {}],
    [0.4, { name: 'toxic', ocean: [0.04, 0.2, 0.09], low: [0.13, 0.24, 0.07], high: [0.34, 0.38, 0.16], ice: [0.85, 0.92, 0.8], atmo: [0.55, 0.85, 0.3], cloudTint: [0.82, 0.95, 0.7], clouds: 0.75, climate: 0, lightsTint: [0.13, 0.46, 0.42] }],
    [0.4, { name: 'scorched', ocean: [0.16, 0.07, 0.03], low: [0.24, 0.16, 0.11], high: [0.45, 0.34, 0.24], ice: [0.8, 0.74, 0.66], atmo: [0.85, 0.55, 0.3], clouds: 0.25, climate: 0, city: 0, crater: 1, rays: 1, spec: 0 }],
    [0.3, { name: 'lush', ocean: [0.02, 0.13, 0.28], low: [0.07, 0.34, 0.1], high: [0.3, 0.42, 0.16], atmo: [0.3, 0.7, 0.9], clouds: 0.85 }],
  ],
  ice: [
    [0, {}],
    [0.5, { name: 'neonice', vein: 1, sea: 0.34, ocean: [0.05, 0.5, 0.44], glow: 1, glowTint: [0.1, 1.0, 0.85], atmo: [0.3, 0.95, 0.8], lineae: 0, spec: 0 }],
    [0.4, { name: 'rayedice', rays: 1, basin: 1 }],
  ],
  desert: [
    [0, {}],
    [0.5, { name: 'amber', vein: 1, sea: 0.3, ocean: [0.85, 0.6, 0.1], glow: 1, glowTint: [1.0, 0.72, 0.08], atmo: [1.0, 0.75, 0.25] }],
    [0.5, { name: 'basin', basin: 1, rays: 1 }],
  ],
  lava: [[0, {}], [1, { name: 'mare', mare: 1, basin: 1 }]],
  barren: [
    [0, {}],
    [0.6, { name: 'rayed', rays: 1, basin: 1 }],
    [0.4, { name: 'mare', mare: 1, sea: 0.34, ocean: [0.15, 0.145, 0.14] }],
  ],
  ocean: [[0, {}], [1, { name: 'eye', eye: 1, clouds: 0.25 }]],
  pluto: [[0, {}], [1, { name: 'rayed', rays: 1 }]],
  gas: [
    [0, {}],
    [0.52, { name: 'icegiant', ocean: [0.09, 0.2, 0.42], low: [0.15, 0.34, 0.6], high: [0.45, 0.66, 0.86], ice: [0.82, 0.93, 1.0], atmo: [0.4, 0.62, 1.0] }],
    [0.4, { name: 'saturn', ocean: [0.5, 0.39, 0.2], low: [0.8, 0.68, 0.42], high: [0.96, 0.89, 0.7], ice: [1.0, 0.96, 0.82], atmo: [1.0, 0.85, 0.55] }],
    [0.24, { name: 'ruddy', ocean: [0.32, 0.13, 0.07], low: [0.6, 0.3, 0.16], high: [0.86, 0.6, 0.4], ice: [0.96, 0.82, 0.62], atmo: [0.9, 0.5, 0.3] }],
  ],
  carbon: [[0, {}], [1, { name: 'ember', glow: 1, vein: 1, sea: 0.3, glowTint: [1.0, 0.34, 0.06] }]],
  titan: [[0, {}], [1, { name: 'lakes', spec: 1, sea: 0.42, ocean: [0.2, 0.16, 0.09], atmo: [1.0, 0.7, 0.34] }]],
  candy: [[0, {}], [1, { name: 'mint', ocean: [0.42, 0.66, 0.6], low: [0.6, 0.82, 0.74], high: [0.82, 0.94, 0.9], ice: [0.9, 1.0, 0.97], atmo: [0.62, 0.92, 0.82] }]],
};

export const BIOME_BASE_W = 0.33;

/** Effective biome weights: the classic look keeps 0.33, the variants share the rest. */
export const BIOME_W: Record<string, number[]> = Object.fromEntries(
  Object.entries(BIOME_LIST).map(([type, list]) => {
    const sum = list.slice(1).reduce((a, [w]) => a + w, 0);
    return [type, list.map(([w], i) => (i === 0 ? BIOME_BASE_W : ((1 - BIOME_BASE_W) * w) / sum))];
  }),
);

export const BIOMES: Record<string, Overlay[]> = Object.fromEntries(
  Object.entries(BIOME_LIST).map(([t, list]) => [t, list.map(([, o]) => o)]),
);

export const GLITCH_OVR: Overlay = {
  name: 'glitch',
  clouds: 0, city: 0, climate: 0, dunes: 0, canyon: 0, crater: 0, lineae: 0, rays: 0, basin: 0, mare: 0, eye: 0, vein: 0, spec: 0, banded: 0,
  low: [0.1, 0.09, 0.15], high: [0.22, 0.2, 0.31], ice: [0.34, 0.38, 0.5], sea: 0.3, ocean: [0.08, 0.85, 0.75],
  glow: 1, glowTint: [0.15, 1.0, 0.85], atmo: [0.55, 0.35, 0.95], lightsTint: [0.45, 1.0, 0.85],
};

export const HOT_GAS: Overlay = {
  name: 'hot', ocean: [0.3, 0.09, 0.05], low: [0.66, 0.24, 0.11], high: [0.95, 0.58, 0.3], ice: [1.0, 0.78, 0.42], atmo: [1.0, 0.46, 0.2], hot: 1,
};

export function recipeOf(type: string): Recipe {
  return RECIPES[type] ?? RECIPES.barren;
}

/**
 * The biome of a body. Three draws are always taken (variant, anomaly roll,
 * anomaly kind), so a pinned biome leaves every later draw where it was.
 */
export function pickBiome(type: string, srP: Stream, biome: string | null = null): Recipe {
  const base = recipeOf(type);
  const t0 = srP();
  const gRoll = srP();
  const gKind = 1 + Math.floor(3 * srP());
  if (!base.banded && (biome === 'glitch' || (biome === null && gRoll < 0.033))) {
    return { ...base, ...GLITCH_OVR, glitch: gKind };
  }
  const list = BIOMES[type];
  if (!list) return { ...base };
  let pick = 0;
  if (biome !== null) {
    const at = biome === 'classic' ? 0 : list.findIndex((o) => o.name === biome);
    pick = Math.max(0, at);
  } else {
    const w = BIOME_W[type];
    let acc = 0;
    pick = list.length - 1;
    for (let i = 0; i < w.length; i++) {
      acc += w[i];
      if (t0 < acc) {
        pick = i;
        break;
      }
    }
  }
  return { ...base, ...list[pick] };
}

/** SVG hue-rotate colour matrix (luma 0.213, 0.715, 0.072), each channel clamped to 0..1. */
export function hueRot(c: RGB, deg: number): RGB {
  const a = (deg * Math.PI) / 180;
  const cs = Math.cos(a);
  const sn = Math.sin(a);
  const [r, g, b] = c;
  const cl = (v: number) => Math.min(1, Math.max(0, v));
  return [
    cl((0.213 + 0.787 * cs - 0.213 * sn) * r + (0.715 - 0.715 * cs - 0.715 * sn) * g + (0.072 - 0.072 * cs + 0.928 * sn) * b),
    cl((0.213 - 0.213 * cs + 0.143 * sn) * r + (0.715 + 0.285 * cs + 0.14 * sn) * g + (0.072 - 0.072 * cs - 0.283 * sn) * b),
    cl((0.213 - 0.213 * cs - 0.787 * sn) * r + (0.715 - 0.715 * cs + 0.715 * sn) * g + (0.072 + 0.928 * cs + 0.072 * sn) * b),
  ];
}

export interface BakeParams {
  pseed: number;
  sea: number;
  ocean: RGB;
  low: RGB;
  high: RGB;
  ice: RGB;
  clouds: number;
}

const clamp = (v: number, a: number, b: number) => Math.min(b, Math.max(a, v));

/**
 * The seeded look of one body. Exactly five draws from the caller's stream;
 * the green jitter, the hue turn and the sea jitter come from streams keyed
 * by the body's own seed, so two worlds of one recipe differ without costing
 * the sector chain any extra draw.
 */
export function planetBakeParams(streams: Streams, sr: Stream, recipe: Recipe): BakeParams {
  const jit = 0.85 + 0.3 * sr();
  const pseed = 100 * sr();
  const k = Math.floor(pseed * 4096);
  const gjit = 0.85 + 0.3 * streams.xor(k, 0x6ee7)();
  const hdeg = 22 * streams.xor(k, 0x4d06)() - 11;
  const tint = (c: RGB): RGB =>
    hueRot([Math.min(1, c[0] * jit), Math.min(1, c[1] * gjit), Math.min(1, c[2] * (0.9 + 0.2 * sr()))], hdeg);
  const ocean = tint(recipe.ocean);
  const low = tint(recipe.low);
  const high = tint(recipe.high);
  const c = recipe.ice;
  const ice = hueRot(
    [Math.min(1, c[0] * jit), Math.min(1, c[1] * (0.88 + 0.12 * gjit)), Math.min(1, c[2] * (1.04 - 0.1 * jit))],
    0.6 * hdeg,
  );
  const sea = recipe.sea > 0 ? clamp(recipe.sea + (streams.tagged(0x5ea1, k)() - 0.5) * 0.1, 0.05, 0.92) : recipe.sea;
  const clouds = clamp(recipe.clouds + (jit - 1) * 0.9, 0, 1);
  return { pseed, sea, ocean, low, high, ice, clouds };
}

export const PLANET_TYPES = TYPE_NAMES;
