// The tiling micro-detail map that planet surfaces blend in at close range:
// a relief normal in RGB and a height (read as ambient occlusion) in alpha,
// from periodic fbm and ridged noise so the tiles meet without a seam.
import * as THREE from 'three';
import { SHARED_MAPS } from './glow';
import { drain, type Steps } from './steps';

/** Side of the map per tier. */
export const DETAIL_SIZE = [128, 256, 256] as const;

/** Periodic value noise with period p (in lattice cells). */
function pnoise(x: number, y: number, p: number, seed: number): number {
  const h = (i: number, j: number) => {
    const a = ((i % p) + p) % p;
    const b = ((j % p) + p) % p;
    let v = Math.imul(a, 374761393) ^ Math.imul(b, 668265263) ^ Math.imul(seed, 1442695041);
    v = Math.imul(v ^ (v >>> 13), 1274126177);
    return ((v ^ (v >>> 16)) >>> 0) / 4294967296;
  };
  const i = Math.floor(x);
  const j = Math.floor(y);
  const fx = x - i;
  const fy = y - j;
  const ux = fx * fx * (3 - 2 * fx);
  const uy = fy * fy * (3 - 2 * fy);
  const top = h(i, j) + (h(i + 1, j) - h(i, j)) * ux;
  const bot = h(i, j + 1) + (h(i + 1, j + 1) - h(i, j + 1)) * ux;
  return top + (bot - top) * uy;
}

/** Height field of the map in 0..1 at texel (x, y) of an n × n tile. */
export function detailHeight(n: number, x: number, y: number): number {
  let f = 0;
  let r = 0;
  let a = 0.5;
  for (let o = 0; o < 4; o++) {
    const p = 4 << o;
    const u = (x / n) * p;
    const v = (y / n) * p;
    f += a * pnoise(u, v, p, 11 + o);
    r += a * (1 - Math.abs(2 * pnoise(u + 0.5, v + 0.5, p, 31 + o) - 1));
    a *= 0.5;
  }
  return Math.min(1, Math.max(0, (0.55 * f + 0.45 * r * r) / 0.9375));
}

/** Rows of the map computed a step: a tier's whole map is the better part of a second of a slow page's work. */
const ROWS_A_STEP = 32;

/** The map's pixels, a band of rows a step. */
export function* detailPixelSteps(n: number): Steps<Uint8Array> {
  const hs = new Float32Array(n * n);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) hs[y * n + x] = detailHeight(n, x, y);
    if ((y + 1) % ROWS_A_STEP === 0) yield;
  }
  const at = (x: number, y: number) => hs[((y + n) % n) * n + ((x + n) % n)];
  const px = new Uint8Array(n * n * 4);
  const K = 6;
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const nx = (at(x - 1, y) - at(x + 1, y)) * K;
      const ny = (at(x, y - 1) - at(x, y + 1)) * K;
      const l = Math.hypot(nx, ny, 1);
      const o = (y * n + x) * 4;
      px[o] = Math.round((nx / l) * 127.5 + 127.5);
      px[o + 1] = Math.round((ny / l) * 127.5 + 127.5);
      px[o + 2] = Math.round((1 / l) * 127.5 + 127.5);
      px[o + 3] = Math.round(at(x, y) * 255);
    }
    if ((y + 1) % ROWS_A_STEP === 0) yield;
  }
  return px;
}

export function detailPixels(n: number): Uint8Array {
  return drain(detailPixelSteps(n));
}

let map: THREE.Texture | null = null;

/** The shared micro-detail map (mipmapped, mirrored wrap), made a band of rows a step the first time; never freed with a sector. */
export function* detailMapSteps(tier: 0 | 1 | 2): Steps<THREE.Texture> {
  if (map && SHARED_MAPS.has(map)) return map;
  const n = DETAIL_SIZE[tier];
  const px = yield* detailPixelSteps(n);
  // Made meanwhile by another build.
  if (map && SHARED_MAPS.has(map)) return map;
  const t = new THREE.DataTexture(px, n, n, THREE.RGBAFormat);
  t.wrapS = t.wrapT = THREE.MirroredRepeatWrapping;
  t.generateMipmaps = true;
  t.minFilter = THREE.LinearMipmapLinearFilter;
  t.magFilter = THREE.LinearFilter;
  t.needsUpdate = true;
  SHARED_MAPS.add(t);
  map = t;
  return t;
}

/** The shared micro-detail map, made at once if it is not yet. */
export function detailMap(tier: 0 | 1 | 2): THREE.Texture {
  return drain(detailMapSteps(tier));
}
