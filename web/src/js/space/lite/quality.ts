// Quality tiers and the render-scale ladder that follows the frame rate.

export type Tier = 0 | 1 | 2;

/** Tier of a quality name: low/eco 0, high/quality/max 2, everything else 1. */
export function qtier(name: unknown): Tier {
  const s = String(name ?? '').trim().toLowerCase();
  if (s === '0' || s === 'low' || s === 'eco') return 0;
  if (s === '2' || s === 'high' || s === 'quality' || s === 'max') return 2;
  return 1;
}

/** The quality-parameter name a tier reloads with. */
export function tierName(t: Tier): 'low' | 'medium' | 'high' {
  return t === 0 ? 'low' : t === 2 ? 'high' : 'medium';
}

export function qpick<T>(tier: Tier, eco: T, balance: T, maximum: T): T {
  return tier === 0 ? eco : tier === 2 ? maximum : balance;
}

export function pickTileStep(
  bufW: number,
  maxTex: number,
  tierMax: number,
  steps: number[] = [3840, 5120, 6144, 8192],
): number {
  const want = Math.min(1.18 * bufW, maxTex || 4096);
  let pick = steps[0];
  for (const s of steps) if (s <= want) pick = s;
  return Math.min(pick, tierMax);
}

export const DEGRADE_STEPS = [1, 0.85, 0.7, 0.6, 0.5];
/**
 * The lowest tier's steps below the others' floor of 0.5. A software
 * rasteriser still below half the frame cap at 0.5 (its fill, not the
 * page's fixed cost, holds it there) draws fewer pixels still: the picture
 * turns softer, but it keeps all it shows and moves.
 */
export const LOW_TIER_DEEP_STEPS = [0.42, 0.35];

/**
 * Whether a tier's render scale starts at the ladder's ordinary floor (0.5)
 * rather than at full scale. On a software rasteriser behind a masked name
 * (found by the fill probe; it draws the wall and the gas, which a named one
 * leaves out) the lowest and the balanced tiers never hold full scale: they
 * step down to 0.5 within seconds of the flight's start, and each step down
 * resizes the canvas, the first one a frame of half a second and more there.
 * The ladder still steps up from there where the frame rate allows.
 */
export function startsAtFloor(tier: Tier, placed: { type: string; software?: boolean }): boolean {
  return tier <= 1 && placed.type === 'MEASURED' && !!placed.software;
}

export interface DegradeInput {
  /** Measured frames per second, null until measured. */
  fps: number | null;
  /** Minimum present interval in ms (0 = no frame cap). */
  minInterval: number;
  /** Mean GPU time in ms (0 = not measured). */
  gpuMs: number;
  /** A tile bake or a line bisection is running: the frame rate is no evidence. */
  busy: boolean;
}

export interface DegradeChange {
  dir: 'down' | 'up';
  factor: number;
  cap: number;
}

/**
 * The automatic render-scale ladder: coarse steps, slow to rise, quick to
 * fall. Its steps go down to 0.5 while the frame rate stays under 80 % of
 * the cap; the deep steps a tier may add below (the lowest tier's) are taken
 * only while it stays under half the cap, and left once well above that.
 */
export class DegradeLadder {
  ceiling = 1;
  step = 0;
  auto = true;
  bad = 0;
  good = 0;
  quiet = 0;
  private acc = 0;
  private readonly steps: number[];
  /** The index of the last ordinary step (0.5). */
  readonly floorStep: number;
  /** The lowest scale the ladder reaches. */
  readonly floor: number;

  constructor(deep: readonly number[] = []) {
    this.steps = [...DEGRADE_STEPS, ...deep];
    this.floorStep = DEGRADE_STEPS.length - 1;
    this.floor = Math.min(0.5, ...deep);
  }

  /** A ladder for a tier: the lowest one gets the deep steps. */
  static forTier(tier: Tier): DegradeLadder {
    return new DegradeLadder(tier === 0 ? LOW_TIER_DEEP_STEPS : []);
  }

  get factor(): number {
    return this.steps[this.step];
  }
  /** The render scale in effect. */
  get scale(): number {
    return Math.max(this.floor, this.ceiling * this.factor);
  }

  setCeiling(v: unknown): void {
    const n = typeof v === 'number' ? v : Number(v);
    this.ceiling = Number.isFinite(n) ? Math.min(1, Math.max(0.5, n)) : 1;
  }

  setAuto(on: boolean): void {
    this.auto = on;
    if (!on) {
      this.step = 0;
      this.bad = 0;
      this.good = 0;
    }
  }

  /**
   * One tick with the wall time since the last frame, in seconds (the raw
   * gap, never the simulation's clamped step); returns a change when the step
   * moved. Every whole second that passes is judged, so a frame that takes
   * seconds is that many bad seconds at once and moves the ladder at once,
   * where a count of frames would take minutes on such a machine. It moves
   * at most one step per frame.
   */
  tick(dt: number, inp: DegradeInput): DegradeChange | null {
    const wall = Number.isFinite(dt) && dt > 0 ? dt : 0;
    if (inp.busy) this.quiet = 2;
    else this.quiet = Math.max(0, this.quiet - wall);
    if (!this.auto) return null;
    this.acc += wall;
    if (this.acc < 1) return null;
    const secs = Math.floor(this.acc);
    this.acc -= secs;
    if (this.quiet > 0) {
      this.bad = 0;
      return null;
    }
    if (inp.fps === null) return null;
    const cap = inp.minInterval > 0 ? 1000 / (inp.minInterval + 2) : 60;
    const target = 0.8 * cap;
    const deep = 0.5 * cap;
    const last = this.steps.length - 1;
    // From the ordinary floor on, a step down needs the deep steps' own mark; so does a step up from them.
    const downAt = this.step >= this.floorStep && last > this.floorStep ? deep : target;
    const upAt = this.step > this.floorStep ? deep : target;
    if (inp.fps < downAt) {
      this.good = 0;
      this.bad += secs;
      if (this.bad >= 2 && this.step < last) {
        this.step++;
        this.bad = 0;
        return { dir: 'down', factor: this.factor, cap };
      }
      return null;
    }
    if (inp.fps > 1.15 * upAt) {
      this.bad = 0;
      const gpuFine = !inp.gpuMs || inp.gpuMs < 0.6 * (1000 / cap);
      if (!gpuFine) {
        this.good = 0;
        return null;
      }
      this.good += secs;
      if (this.good >= 10 && this.step > 0) {
        this.step--;
        this.good = 0;
        return { dir: 'up', factor: this.factor, cap };
      }
      return null;
    }
    this.bad = 0;
    this.good = 0;
    return null;
  }
}

/** Frame-rate meter and presentation-interval estimate of the frame loop. */
export class FrameMeter {
  fps: number | null = null;
  interval = 1000 / 60;
  private candidate = -1;
  private accMs = 0;
  private frames = 0;

  /** Feed one raw gap between animation frames, in ms. */
  frame(gap: number): void {
    if (gap >= 1.5 && gap < this.interval) {
      if (Math.abs(this.candidate - gap) <= 0.35) this.interval = gap;
      this.candidate = gap;
    } else {
      this.interval = Math.min(60, this.interval * 1.0001);
    }
    this.accMs += gap;
    this.frames++;
    if (this.accMs > 500) {
      this.fps = this.frames / (this.accMs / 1000);
      this.accMs = 0;
      this.frames = 0;
    }
  }
}
