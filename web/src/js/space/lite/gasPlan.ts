// The flying gas: eight planes along a 7200-unit corridor that recycle ahead
// of the camera, and the eight baked layer textures they sample. Plain
// records drawn from seeded streams; the builder makes the meshes.
import { hash2, mulberry32, type Stream } from './seed';

export const N_PLANES = 8;
export const LAYERS = 8;
export const CORRIDOR = 7200;
export const PLANE_STEP = 900;

export type FlyGas = 'off' | 'always' | 'periodic';

/** Gas-texture form of a draw: 0 ragged cloud .. 6 dark dust mountains. */
export function formOf(x: number): number {
  const edges = [0.2, 0.34, 0.47, 0.6, 0.73, 0.86];
  for (let i = 0; i < edges.length; i++) if (x < edges[i]) return i;
  return 6;
}

export interface LayerSpec {
  slot: number;
  seed: number;
  form: number;
}

/** Slots 0 to 3 from the universe's layer stream, 4 to 7 from the extra-layer stream. */
export function layerSpecs(SEED: number): LayerSpec[] {
  const uni = mulberry32(hash2(SEED, 0x6a5e));
  const extra = mulberry32(hash2(SEED, 0xe7a5));
  return Array.from({ length: LAYERS }, (_, slot) => {
    const s = slot < 4 ? uni : extra;
    const seed = 100 * s();
    return { slot, seed, form: formOf(s()) };
  });
}

/** The two gas textures re-baked ahead of a region border: slots (2 x next + k) mod 8. */
export function rebakeSpecs(SEED: number, next: number): LayerSpec[] {
  const s = mulberry32(hash2(SEED, 0x1a7e + next));
  return [0, 1].map((k) => {
    const seed = 100 * s();
    return { slot: (2 * next + k) % LAYERS, seed, form: formOf(s()) };
  });
}

export interface GasPlane {
  i: number;
  size: number;
  seed: number;
  jitter: number;
  x: number;
  y: number;
  /** World z (the flight runs toward -z). */
  z: number;
  /** The plane's grid place along the corridor; z jitters around it. */
  gz: number;
  turn: number;
  mirror: boolean;
  slot: number;
  gain: number;
  scale: number;
  squash: number;
  /** 0: palette end a, 1: end b. */
  end: number;
  /** The region whose gas palette the plane wears. */
  region: number;
  warmth: number;
}

export function initialPlanes(SEED: number, camZ0: number): GasPlane[] {
  const s = mulberry32(hash2(SEED, 0x9a5b));
  return Array.from({ length: N_PLANES }, (_, i) => ({
    i,
    size: 1500 + 900 * s(),
    seed: 100 * s(),
    jitter: (s() - 0.5) * 0.36,
    x: (s() - 0.5) * 1400,
    y: (s() - 0.5) * 800,
    gz: camZ0 - 400 - PLANE_STEP * i,
    z: 0,
    turn: s() * Math.PI * 2,
    mirror: s() < 0.5,
    slot: i,
    // A plane lights up only once it has recycled.
    gain: 0,
    scale: 1,
    squash: 1,
    end: 0,
    region: 0,
    warmth: 0,
  })).map((p) => ({ ...p, z: p.gz + (s() - 0.5) * 600 }));
}

export interface RecycleContext {
  SEED: number;
  /** Sector of the plane's new place. */
  sector: number;
  region: number;
  density: number;
  richness: number;
  mode: FlyGas;
}

/** The gain a recycled plane takes by the fly-gas mode; the skip draw is made in every mode. */
export function gasGain(mode: FlyGas, richness: number, skipDraw: number): number {
  if (mode === 'off') return 0;
  if (mode === 'always') return Math.min(0.45, 0.16 + 0.26 * richness);
  if (richness < 0.6 && skipDraw < 0.45) return 0;
  return Math.min(0.45, 0.22 + 0.3 * richness);
}

/** Recycles a plane that fell more than 300 units behind the camera; true when it moved. */
export function recyclePlane(p: GasPlane, camZ: number, ctx: (z: number) => RecycleContext, stream: Stream): boolean {
  if (p.z - camZ <= 300) return false;
  // The plane's grid place moves a corridor ahead; the depth jitter is fresh, not added up.
  p.gz -= CORRIDOR;
  const c = ctx(p.gz);
  const wide = stream() < 0.3 ? 2.2 : 1;
  p.z = p.gz + (stream() - 0.5) * 700;
  p.x = (stream() - 0.5) * 1400 * wide;
  p.y = (stream() - 0.5) * 800 * wide;
  p.turn = stream() * Math.PI * 2;
  p.jitter = (stream() - 0.5) * 0.36;
  p.scale = (0.85 + 0.4 * stream()) * c.density;
  p.squash = 0.75 + 0.5 * stream();
  const skip = stream();
  p.gain = gasGain(c.mode, c.richness, skip);
  p.end = hash2(hash2(c.SEED, 0x5a17), (p.slot * 7919 + c.sector) >>> 0) & 1;
  p.region = c.region;
  return true;
}

/** Fade of a plane by its distance from the camera, times its gain. */
export function planeFade(distance: number, gain: number): number {
  const ss = (a: number, b: number, x: number) => {
    const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
    return t * t * (3 - 2 * t);
  };
  return ss(520, 1450, distance) * ss(6900, 5400, distance) * gain;
}
