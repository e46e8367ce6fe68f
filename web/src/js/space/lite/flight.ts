// The speed law, gestures and exposure of the flight, as pure functions so
// they can be checked without a renderer.
import { Streams } from './seed';

export const CRUISE_DEFAULT = 95;
export const CAM_Z0 = -3420;

const clamp = (v: number, a: number, b: number) => Math.min(b, Math.max(a, v));
const smoothstep01 = (x: number) => {
  const t = clamp(x, 0, 1);
  return t * t * (3 - 2 * t);
};

/** Cruise base of a speed factor; null when the factor is to be ignored. */
export function cruiseBaseFor(n: unknown): number | null {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return null;
  return clamp(95 * n, 10, 300);
}

/** CRUISE of a base and a trim; a base of 0 freezes the flight. */
export function cruiseOf(base: number, trim: number): number {
  if (base === 0) return 0;
  return clamp(base * trim, 30, 300);
}

export const dwellSpeed = (cruise: number) => Math.max(8, 0.15 * cruise);

export interface NearSystem {
  zP: number;
  dwellD?: number;
  holdD?: number;
  rampD?: number;
}

/** Target speed of the ordinary cruise with the nearest system. */
export function cruiseTarget(cruise: number, camZ: number, near: NearSystem | null): number {
  if (cruise === 0) return 0;
  if (!near) return cruise;
  const dwellD = near.dwellD ?? 750;
  const holdD = near.holdD ?? 450;
  const rampD = near.rampD ?? 900;
  const dd = camZ - near.zP - dwellD;
  const t = cruise * (0.12 + 0.88 * clamp((Math.abs(dd) - holdD) / rampD, 0, 1));
  return Math.max(dwellSpeed(cruise), t);
}

/** Target speed of an approach: a proportional glide onto the viewing point. */
export function approachTarget(cruise: number, camZ: number, near: NearSystem): number {
  if (cruise === 0) return 0;
  const dd = camZ - (near.zP + (near.dwellD ?? 750));
  return clamp(0.8 * dd, -0.5 * cruise, 2.5 * cruise);
}

/** Speed eased toward its target, frame-rate independent enough at 60 Hz. */
export function easeSpeed(speed: number, target: number, dt: number, approaching: boolean): number {
  const rate = approaching ? 4 : 1.5;
  return speed + (target - speed) * Math.min(1, dt * rate);
}

/**
 * The gaze's lean toward an approached body. The bias eases toward 1 during an
 * approach and back toward 0 after it at 0.18 per second; the body is kept
 * while any bias remains, so the view swings back instead of snapping ahead
 * the moment an approach ends or is cancelled.
 */
export class GazeLean<B> {
  bias = 0;
  private body: B | null = null;

  update(dt: number, approached: B | null): void {
    if (approached) this.body = approached;
    this.bias += ((approached ? 1 : 0) - this.bias) * Math.min(1, dt * 0.18);
    if (!approached && this.bias <= 0.001) this.body = null;
  }

  /** The body and the share of the way (0.9 x bias) the gaze moves toward it; null when none. */
  lean(): { body: B; k: number } | null {
    return this.body !== null && this.bias > 0.001 ? { body: this.body, k: 0.9 * this.bias } : null;
  }
}

/** Ctrl+wheel: one notch of 120 is about 15 %. */
export function trimAfterWheel(trim: number, delta: number): number {
  return clamp(trim * Math.exp((delta / 120) * 0.15), 0.3, 3);
}

export const TIMELAPSE_STEPS = [1, 4, 16, 64];

/** Ctrl+Shift+wheel: one step through 1, 4, 16, 64. */
export function nextTimeLapse(current: number, delta: number): number {
  let i = TIMELAPSE_STEPS.indexOf(current);
  if (i < 0) i = 0;
  i = clamp(i + (delta > 0 ? 1 : -1), 0, TIMELAPSE_STEPS.length - 1);
  return TIMELAPSE_STEPS[i];
}

export interface Sway {
  ax: number;
  ay: number;
  fx: number;
  fy: number;
  rollF: number;
  rollA: number;
}

/** The camera's drift sway, drawn once per universe. */
export function drawSway(SEED: number): Sway {
  const s = new Streams(SEED).main(0x53a7);
  const ax = 7.5 + 5.5 * s();
  const ay = 4.5 + 3.5 * s();
  const fx = 0.052 + 0.04 * s();
  const fy = 0.036 + 0.03 * s();
  const rollF = 0.016 + 0.011 * s();
  const rollA = 0.0105 + 0.0035 * s();
  return { ax, ay, fx, fy, rollF, rollA };
}

/** Exposure target from the scene key and the glare of a star near the view axis. */
export function exposureTarget(key: number, star: { dot: number; distance: number } | null): number {
  const base = 1.06 - 0.12 * key;
  if (!star || star.dot <= 0.3) return clamp(base, 0.82, 1.06);
  const look = Math.max(0, (star.dot - 0.9) / 0.1);
  const near = 1 - smoothstep01((star.distance - 7000) / 5000);
  const glare = look * look * near;
  return clamp(base - 0.18 * glare, 0.82, 1.06);
}

export const sceneKeyOf = (richness: number) => clamp((richness - 0.35) / 1.15, 0, 1);

/** Frame-rate independent exponential ease with a time constant. */
export function easeTau(v: number, target: number, dt: number, tau: number): number {
  if (tau <= 0) return target;
  return v + (target - v) * (1 - Math.exp(-dt / tau));
}
