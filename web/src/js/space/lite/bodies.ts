// The common shape of the sector bodies built beside the hero system (black
// holes, exotics, comets and the other small bodies): a plan record made from
// the seed alone, and a built view that the frame loop animates and the
// sector's pruning frees.
import type * as THREE from 'three';
import type { Shared } from './scenery';
import type { GlowRGB } from './hueLock';

/** What a body's per-frame update reads. */
export interface BodyFrame {
  /** World z of the floating origin (positions are kept relative to it). */
  originZ: number;
  /** The camera's world position. */
  cam: { x: number; y: number; z: number };
  camera: THREE.PerspectiveCamera;
  simT: number;
  animT: number;
  /** Shader time (simulation time wrapped): only for uniforms, never for phases. */
  uTime: number;
  /** The sector's appear factor at the body's z. */
  appear: number;
}

/** The bake machinery the builders share with the engine. */
export type BakeFn = (
  w: number,
  h: number,
  fragment: string,
  uniforms: Record<string, THREE.IUniform>,
  mip?: boolean,
  wrapT?: THREE.Wrapping,
  hdr?: boolean,
) => THREE.WebGLRenderTarget;

export interface BuildCtx {
  bake: BakeFn;
  shared: Shared;
  /** Pass-by texture size and half-float storage of the tier. */
  passbyRes: number;
  passbyHdr: boolean;
  /** Quality tier (0 lowest); absent counts as the lowest. */
  tier?: 0 | 1 | 2;
  /** The current region's glow colours, for wide faint glows locked to its hue. */
  regionGlow?: () => GlowRGB | null;
}

/** A lens on the sky dome: the horizon radius captures light, the lens radius only bends it. */
export interface LensBody {
  x: number;
  y: number;
  z: number;
  bhR: number | null;
  lensR: number | null;
}

export interface SectorBody {
  /** What the body is ("blackhole", "comet", an exotic's name ...). */
  kind: string;
  /** Added to the scene by the engine; null for bodies placed elsewhere. */
  group: THREE.Object3D | null;
  /** World z the body's appear factor is measured at. */
  z: number;
  lens: LensBody | null;
  /** Events of the engine's state() this body raises now (for the soundscape). */
  events?: (cam: { x: number; y: number; z: number }) => string[];
  update(f: BodyFrame): void;
  dispose(): void;
}

const sstep = (e0: number, e1: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
};

/**
 * The sky lens of a body ahead: strength by the distance along the flight
 * axis (full inside 2300, none beyond 3200), the angular radius of the body.
 */
export function lensDrive(lens: LensBody, cam: { x: number; y: number; z: number }) {
  const along = Math.abs(cam.z - lens.z);
  const radius = lens.bhR ?? lens.lensR ?? 0;
  if (along > 3200 || radius <= 0) return { on: 0, dir: [0, 0, -1] as [number, number, number], ang: 0, cut: 0 };
  const dx = lens.x - cam.x;
  const dy = lens.y - cam.y;
  const dz = lens.z - cam.z;
  const d = Math.max(1e-3, Math.hypot(dx, dy, dz));
  return {
    on: sstep(0, 1, (3200 - along) / 900),
    dir: [dx / d, dy / d, dz / d] as [number, number, number],
    ang: Math.asin(Math.min(1, radius / d)),
    cut: lens.bhR ? 1 : 0,
  };
}
