// Small textures that many bodies share: the round pebble mask of point clouds
// and the ring-mote atlas. Built once on the CPU and registered as shared, so
// pruning a sector never frees them.
import * as THREE from 'three';
import { SHARED_MAPS } from './glow';

/** Alpha of a radial gradient with stops (0, a0), (mid, a1), (1, 0). */
export function radialAlpha(r: number, mid: number, a0: number, a1: number): number {
  if (r >= 1) return 0;
  if (r <= mid) return a0 + ((a1 - a0) * r) / mid;
  return a1 * (1 - (r - mid) / (1 - mid));
}

/** Ring-mote cells: dust, ice crystal, pebble (inner stop, core alpha, edge alpha). */
export const MOTE_CELLS: [number, number, number][] = [
  [0.5, 0.9, 0.45],
  [0.28, 1.0, 0.35],
  [0.62, 0.85, 0.6],
];

function cellPixels(w: number, h: number, cells: [number, number, number][]): Uint8Array {
  const n = h;
  const px = new Uint8Array(w * h * 4);
  cells.forEach(([mid, a0, a1], c) => {
    for (let y = 0; y < n; y++) {
      for (let x = 0; x < n; x++) {
        const r = Math.hypot(((x + 0.5) / n) * 2 - 1, ((y + 0.5) / n) * 2 - 1);
        const o = (y * w + c * n + x) * 4;
        px[o] = px[o + 1] = px[o + 2] = 255;
        px[o + 3] = Math.round(255 * radialAlpha(r, mid, a0, a1));
      }
    }
  });
  return px;
}

let pebble: THREE.Texture | null = null;
let motes: THREE.Texture | null = null;

function shared(px: Uint8Array, w: number, h: number): THREE.Texture {
  const t = new THREE.DataTexture(px, w, h, THREE.RGBAFormat);
  t.magFilter = THREE.LinearFilter;
  t.minFilter = THREE.LinearFilter;
  t.needsUpdate = true;
  SHARED_MAPS.add(t);
  return t;
}

/** 32 × 32 white disc: alpha 1 at the centre, 0.85 at 0.55, 0 at the rim. */
export function pebbleTexture(): THREE.Texture {
  if (!pebble || !SHARED_MAPS.has(pebble)) pebble = shared(cellPixels(32, 32, [[0.55, 1, 0.85]]), 32, 32);
  return pebble;
}

/** 96 × 32 atlas of three mote cells. */
export function moteAtlas(): THREE.Texture {
  if (!motes || !SHARED_MAPS.has(motes)) motes = shared(cellPixels(96, 32, MOTE_CELLS), 96, 32);
  return motes;
}
