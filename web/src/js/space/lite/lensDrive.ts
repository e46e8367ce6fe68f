// The gravitational lens and the edge void: per-frame values of the shared
// uniforms that the dome, the star shells and the bodies read.

export interface LensBody {
  /** Horizon radius (black hole, wormhole, tidal disruption). */
  hR?: number;
  /** Lens radius of a body that bends light without capturing it. */
  lensR?: number;
  x: number;
  y: number;
  z: number;
}

export interface LensState {
  on: number;
  dir: [number, number, number];
  ang: number;
  cut: number;
}

export const LENS_REACH = 3200;

/** Strength, direction, angular radius and capture of the lens of the nearest system. */
export function lensDrive(cam: [number, number, number], body: LensBody | null): LensState {
  const off: LensState = { on: 0, dir: [0, 0, -1], ang: 0, cut: 0 };
  if (!body) return off;
  const r = body.hR ?? body.lensR ?? 0;
  if (!(r > 0)) return off;
  const along = cam[2] - body.z;
  if (along < 0 || along > LENS_REACH) return off;
  const t = Math.min(1, Math.max(0, (LENS_REACH - along) / 900));
  const d: [number, number, number] = [body.x - cam[0], body.y - cam[1], body.z - cam[2]];
  const dist = Math.hypot(...d) || 1;
  return {
    on: t * t * (3 - 2 * t),
    dir: [d[0] / dist, d[1] / dist, d[2] / dist],
    ang: Math.asin(Math.min(1, r / dist)),
    cut: body.hR ? 1 : 0,
  };
}

/** The edge sky's dark side: the same axis as the panorama's wall, from the region's sky seed. */
export function voidAxis(skySeed: number): [number, number, number] {
  const sf = (k: number) => {
    const v = skySeed * k;
    return v - Math.floor(v);
  };
  const a = (sf(0.27) - 0.5) * 2.4;
  const e = (sf(0.63) - 0.5) * 1.0;
  const l0 = Math.hypot(Math.sin(a), e, -Math.cos(a));
  const w = [Math.sin(a) / l0, e / l0];
  const l = Math.hypot(w[0], w[1], 0.3);
  return [w[0] / l, w[1] / l, 0.3 / l];
}
