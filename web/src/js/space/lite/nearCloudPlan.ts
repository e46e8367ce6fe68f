// The near-field volumetric nebula's plan: one soft gas cloud in the corridor
// ahead, in the richest region of the next six sectors, and the control loop
// of its ray-march step count. Plain records; the builder marches it.
import { hash2, mulberry32 } from './seed';
import { SECTOR } from './regions';

export interface CloudLimits {
  maxSteps: number;
  /** Share of the presentation interval the GPU may spend, percent. */
  budget: number;
}

export const MIN_STEPS = 8;
export const START_STEPS = 12;

/** Tier 0 has no cloud at all. */
export function cloudLimits(tier: number): CloudLimits | null {
  if (tier <= 0) return null;
  return tier >= 2 ? { maxSteps: 26, budget: 10 } : { maxSteps: 14, budget: 6 };
}

export interface CloudPlan {
  sector: number;
  centre: [number, number, number];
  radius: number;
  seed: number;
  density: number;
  /** The region whose gas palette colours the cloud. */
  region: number;
}

export interface RegionInfo {
  richness: number;
  density: number;
}

/** Among the six sectors after the camera's, the one whose region is richest (the first on a tie). */
export function pickCloud(SEED: number, camSector: number, regionOf: (sector: number) => RegionInfo & { ridx: number }): CloudPlan {
  let best = camSector + 1;
  let bestK = -Infinity;
  for (let s = camSector + 1; s <= camSector + 6; s++) {
    const k = regionOf(s).richness;
    if (k > bestK) {
      bestK = k;
      best = s;
    }
  }
  const r = regionOf(best);
  const st = mulberry32(hash2(SEED, (best ^ 0x5ca1e) >>> 0));
  const radius = 700 + 500 * st();
  const x = (st() - 0.5) * 0.7 * radius;
  const y = (st() - 0.5) * 0.5 * radius;
  const z = -(best * SECTOR) - 3500;
  const seed = 100 * st();
  return { sector: best, centre: [x, y, z], radius, seed, density: r.density * (0.7 + 0.5 * r.richness), region: r.ridx };
}

/** A cloud is replaced when there is none or the camera passed its centre by more than three radii. */
export function cloudDue(plan: CloudPlan | null, camZ: number): boolean {
  return !plan || camZ < plan.centre[2] - 3 * plan.radius;
}

/** 1 inside the sphere, 0 beyond three radii. */
export function cloudFade(distance: number, radius: number): number {
  const a = 3 * radius;
  const b = 1.05 * radius;
  const t = Math.min(1, Math.max(0, (distance - a) / (b - a)));
  return t * t * (3 - 2 * t);
}

/** One step of the step-count control: share = GPU time / presentation interval x 100. */
export function nextSteps(steps: number, sharePct: number | null, lim: CloudLimits): number {
  if (sharePct === null || !Number.isFinite(sharePct)) return steps;
  if (sharePct > lim.budget && steps > MIN_STEPS) return Math.max(MIN_STEPS, steps - 2);
  if (sharePct < 0.72 * lim.budget && steps < lim.maxSteps) return Math.min(lim.maxSteps, steps + 2);
  return steps;
}

/** Largest second difference of a screen track, frames over 1 px, frames measured. */
export class JerkMeter {
  private a: [number, number] | null = null;
  private b: [number, number] | null = null;
  max = 0;
  over = 0;
  frames = 0;
  add(p: [number, number]): void {
    if (this.a && this.b) {
      const d = Math.hypot(p[0] - 2 * this.b[0] + this.a[0], p[1] - 2 * this.b[1] + this.a[1]);
      this.max = Math.max(this.max, d);
      if (d > 1) this.over++;
      this.frames++;
    }
    this.a = this.b;
    this.b = p;
  }
  take(): string {
    const s = `${this.max.toFixed(1)}/${this.over}/${this.frames}`;
    this.max = 0;
    this.over = 0;
    this.frames = 0;
    return s;
  }
}
