// Seeded plans of the star shells and the flight dust: plain typed arrays
// drawn from the universe streams; builders turn them into points.
import { hash2, mulberry32, type Stream } from './seed';
import type { RGB } from '../palette';

export const SHELL_TINTS: [number, RGB][] = [
  [0.05, [0.55, 0.7, 1.0]],
  [0.1, [0.72, 0.82, 1.0]],
  [0.18, [0.92, 0.95, 1.0]],
  [0.2, [1.0, 0.96, 0.86]],
  [0.18, [1.0, 0.88, 0.66]],
  [0.14, [1.0, 0.74, 0.48]],
  [0.1, [1.0, 0.6, 0.38]],
  [0.05, [1.0, 0.42, 0.22]],
];

/** Colour class of a draw, shifted toward blue (bias > 0) or red (bias < 0). */
export function shellTint(x: number, bias = 0): number {
  const v = Math.min(0.999, Math.max(0, x - 0.34 * bias));
  let acc = 0;
  for (let i = 0; i < SHELL_TINTS.length; i++) {
    acc += SHELL_TINTS[i][0];
    if (v < acc) return i;
  }
  return SHELL_TINTS.length - 1;
}

export interface StarPlan {
  count: number;
  pos: Float32Array;
  col: Float32Array;
  size: Float32Array;
  /** Twinkle phase, or -1 for a steady star. */
  tw: Float32Array;
}

export type Placer = (rand: Stream) => [number, number, number];

export function makeStars(
  n: number,
  placer: Placer,
  rand: Stream,
  clusterDivisor: number,
  opts: { bias?: number; twinkle?: number } = {},
): StarPlan {
  const groups = Math.floor(n / clusterDivisor);
  const cap = n + groups * 7;
  const pos = new Float32Array(cap * 3);
  const col = new Float32Array(cap * 3);
  const size = new Float32Array(cap);
  const tw = new Float32Array(cap);
  const bias = opts.bias ?? 0;
  const share = opts.twinkle ?? 0.1;
  let prevClass = 0;
  const colour = (i: number, cls: number, w: number) => {
    const t = SHELL_TINTS[cls][1];
    const sat = 0.5 + 0.5 * Math.min(1, 1.3 * w);
    const g = (t[0] + t[1] + t[2]) / 3;
    for (let k = 0; k < 3; k++) col[i * 3 + k] = (g + (t[k] - g) * sat) * w;
  };
  for (let i = 0; i < n; i++) {
    let [x, y, z] = placer(rand);
    const w = 0.2 + 0.8 * Math.pow(rand(), 2.6);
    let cls = shellTint(rand(), bias);
    const dbl = rand() < 0.03 && i > 0;
    const dx = (rand() - 0.5) * 16;
    const dy = (rand() - 0.5) * 16;
    const dz = (rand() - 0.5) * 16;
    const shift = 3 + Math.floor(rand() * 4);
    if (dbl) {
      x = pos[(i - 1) * 3] + dx;
      y = pos[(i - 1) * 3 + 1] + dy;
      z = pos[(i - 1) * 3 + 2] + dz;
      cls = (prevClass + shift) % SHELL_TINTS.length;
    }
    pos.set([x, y, z], i * 3);
    colour(i, cls, w);
    size[i] = 1 + 5 * Math.pow(rand(), 4.2);
    const twk = rand() < share;
    const ph = rand() * Math.PI * 2;
    tw[i] = twk ? ph : -1;
    prevClass = cls;
  }
  let m = n;
  for (let g = 0; g < groups; g++) {
    const host = Math.floor(rand() * n);
    const members = 4 + Math.floor(rand() * 4);
    const spread = 45 + 95 * rand();
    for (let k = 0; k < members; k++) {
      const x = pos[host * 3] + (rand() - 0.5) * 2 * spread;
      const y = pos[host * 3 + 1] + (rand() - 0.5) * 2 * spread;
      const z = pos[host * 3 + 2] + (rand() - 0.5) * 2 * spread;
      const cls = shellTint(rand(), bias);
      const w = 0.2 + 0.8 * Math.pow(rand(), 2.6);
      pos.set([x, y, z], m * 3);
      colour(m, cls, w);
      size[m] = 1.2 + 3.5 * Math.pow(rand(), 3);
      tw[m] = -1;
      m++;
    }
  }
  return { count: m, pos, col, size, tw };
}

/** Uniform direction on the sphere at a radius drawn in [r0, r1). */
export const shellPlacer = (r0: number, r1: number): Placer => (rand) => {
  const z = 2 * rand() - 1;
  const a = 2 * Math.PI * rand();
  const r = r0 + (r1 - r0) * rand();
  const s = Math.sqrt(1 - z * z);
  return [r * s * Math.cos(a), r * z, r * s * Math.sin(a)];
};

export const UNIVERSE_SKIP = 1 + 4 * 2 + 8 * 8;
export const FAR_STARS = 6200;
export const DUST_MAX = 52000;
export const DUST_FIRST = 3200;

export interface UniversePlan {
  palIdx: number;
  far: StarPlan;
  dust: DustPlan;
}

export interface DustPlan {
  count: number;
  /** x, y in the box, z in [0, 4000) ahead of the camera. */
  pos: Float32Array;
  /** size, hero flag, warmth, phase per mote. */
  attr: Float32Array;
}

function drawMote(r: Stream, d: DustPlan, i: number) {
  d.pos[i * 3] = (r() - 0.5) * 3240;
  d.pos[i * 3 + 1] = (r() - 0.5) * 1800;
  d.pos[i * 3 + 2] = r() * 4000;
  const size = 1 + r();
  const hero = r() < 0.03 ? 1 : 0;
  const warm = 0.5 + 0.4 * r();
  const phase = r() * Math.PI * 2;
  d.attr.set([size, hero, warm, phase], i * 4);
}

/**
 * The universe stream in its fixed order: the palette, the draws of the nebula
 * layers and gas planes (taken even where those are not drawn, so every later
 * draw keeps its value), the far stars, then the first dust motes; the rest of
 * the dust comes from its own stream.
 */
export function universePlan(SEED: number): UniversePlan {
  const u = mulberry32(SEED);
  const palIdx = Math.floor(u() * 13);
  for (let i = 1; i < UNIVERSE_SKIP; i++) u();
  const far = makeStars(FAR_STARS, shellPlacer(3200, 4800), u, 400, { twinkle: 0.08 });
  const dust: DustPlan = { count: DUST_MAX, pos: new Float32Array(DUST_MAX * 3), attr: new Float32Array(DUST_MAX * 4) };
  for (let i = 0; i < DUST_FIRST; i++) drawMote(u, dust, i);
  const dr = mulberry32(hash2(SEED, 0xd057));
  for (let i = DUST_FIRST; i < DUST_MAX; i++) drawMote(dr, dust, i);
  return { palIdx, far, dust };
}

/** Per-region dust amount factor, 0.5..1.8. */
export const dustRegionFactor = (SEED: number, region: number) =>
  0.5 + (1.3 * (hash2(SEED, (region ^ 0xd057) >>> 0) % 1000)) / 1000;

export interface ShellAxes {
  band: [number, number, number];
  cluster: [number, number, number];
}

const fract = (x: number) => x - Math.floor(x);
const norm = (v: number[]): [number, number, number] => {
  const l = Math.hypot(v[0], v[1], v[2]) || 1;
  return [v[0] / l, v[1] / l, v[2] / l];
};

/** Seeded axes shared by the sky bake and the region shell. */
export function shellAxes(skySeed: number): ShellAxes {
  const a = fract(skySeed * 0.613) * Math.PI * 2;
  const band = norm([Math.cos(a), Math.sin(a), 0.35 * (fract(skySeed * 0.271) - 0.5)]);
  const b = (fract(skySeed * 0.433) - 0.5) * 1.4;
  const e = (fract(skySeed * 0.877) - 0.5) * 0.6;
  const cluster = norm([Math.sin(b), e, -Math.cos(b)]);
  return { band, cluster };
}

export function regionShellPlan(
  SEED: number,
  region: number,
  skyType: number,
  skySeed: number,
): StarPlan {
  const base = skyType === 5 || skyType === 8 ? 6600 : skyType === 1 || skyType === 2 ? 5600 : skyType === 0 ? 4300 : 5200;
  const h = (tag: number) => (hash2(SEED, (region ^ tag) >>> 0) % 1000) / 1000;
  const n = Math.round(base * (0.9 + 0.2 * h(0x7e11)));
  const bias = skyType === 8 || skyType === 5 ? 0.5 : skyType === 7 ? -0.5 : h(0x539a) - 0.5;
  const divisor = 170 + Math.floor(160 * h(0x1b2d));
  const twinkle = 0.06 + 0.08 * h(0x3c1a);
  const axes = shellAxes(skySeed);
  const sphere = shellPlacer(5000, 5700);
  const placer: Placer = (rand) => {
    const p = sphere(rand);
    const pull = rand();
    const r = Math.hypot(p[0], p[1], p[2]);
    let d = [p[0] / r, p[1] / r, p[2] / r];
    if (skyType === 2) {
      const n = axes.band;
      const c = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
      const t = norm([d[0] - n[0] * c, d[1] - n[1] * c, d[2] - n[2] * c]);
      const c2 = Math.sign(c) * Math.pow(Math.abs(c), 2.2);
      const s2 = Math.sqrt(Math.max(0, 1 - c2 * c2));
      d = [n[0] * c2 + t[0] * s2, n[1] * c2 + t[1] * s2, n[2] * c2 + t[2] * s2];
    } else if (skyType === 5) {
      const k = 0.55 * pull * pull;
      const ax = axes.cluster;
      d = norm([d[0] + (ax[0] - d[0]) * k, d[1] + (ax[1] - d[1]) * k, d[2] + (ax[2] - d[2]) * k]);
    }
    return [d[0] * r, d[1] * r, d[2] * r];
  };
  return makeStars(n, placer, mulberry32(hash2(SEED, 0x57a5 + region)), divisor, { bias, twinkle });
}
