// What the mesh and demo engines share around their frame loops: the liveness
// beat, the one-shot capture hook, frame-rate smoothing, pointer parallax and
// sizing.
import { inHost, post } from '../shared/transport';

export const clamp = (v: number, a: number, b: number) => Math.min(b, Math.max(a, v));
export const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** "__calyvane:alive:" + count at most once a second, so the host's watchdog sees every engine. */
export class Beat {
  count = 0;
  private last = -Infinity;
  constructor(private readonly host = inHost()) {}
  tick(now = performance.now()): void {
    this.count++;
    if (!this.host || now - this.last < 1000) return;
    this.last = now;
    post('__calyvane:alive:' + this.count);
  }
}

/** Serves the page's capture hook right after a presented frame, in the same task. */
export function serveCapture(canvas: HTMLCanvasElement): void {
  const w = window as unknown as { __calyvane_captureNextFrame?: unknown };
  const fn = w.__calyvane_captureNextFrame;
  if (typeof fn !== 'function') return;
  w.__calyvane_captureNextFrame = null;
  try {
    (fn as (c: HTMLCanvasElement) => void)(canvas);
  } catch {
    /* a capture never breaks the loop */
  }
}

/**
 * The frame rate: an exponential average of 1 / interval over the raw
 * intervals between drawn frames. Each interval weighs by its length (a
 * 1/60 s frame by 0.1), so the figure is frames per second of wall time: a
 * frame that took 10 s counts for 10 s, not for one frame among many. The
 * first sample is taken as is.
 */
export class FpsMeter {
  private avg: number | null = null;
  get fps(): number | null {
    return this.avg === null ? null : Math.round(this.avg);
  }
  sample(dt: number): void {
    if (!(dt >= 0)) return;
    const f = 1 / Math.max(dt, 0.0001);
    const w = 1 - Math.pow(0.9, dt * 60);
    this.avg = this.avg === null ? f : this.avg + (f - this.avg) * w;
  }
}

/**
 * The frame clock of the mesh and demo engines. The journey steps by the
 * animation-frame intervals capped at `maxDt` each, so a stall never
 * teleports the flight; the frame rate, the quality manager and the intro
 * fade take the raw wall time between drawn frames, so they see stalls as
 * they are.
 */
export class FrameClock {
  private last = 0;
  private step = 0;
  private wall = 0;
  constructor(private readonly maxDt: number) {}

  /** Forgets the time since the last tick (a start, a pause). */
  reset(now = 0): void {
    this.last = now;
    this.step = 0;
    this.wall = 0;
  }

  /** One animation-frame tick at `now` ms; true once a frame is due under the frame cap. */
  tick(now: number, cap: number): boolean {
    const raw = this.last ? Math.max(0, (now - this.last) / 1000) : 0;
    this.last = now;
    this.step += Math.min(raw, this.maxDt);
    this.wall += raw;
    return this.step >= 1 / cap - 0.001;
  }

  /** Drains the frame: the journey's step and the wall time it stands for, in seconds. */
  take(): { dt: number; wall: number } {
    const r = { dt: this.step, wall: this.wall };
    this.step = 0;
    this.wall = 0;
    return r;
  }
}

export const PARALLAX = 2.4;
export class Parallax {
  on = false;
  tx = 0;
  ty = 0;
  x = 0;
  y = 0;
  private listener: ((e: PointerEvent) => void) | null = null;

  set(on: boolean): void {
    this.on = !!on;
    if (!this.on) {
      this.tx = 0;
      this.ty = 0;
      this.unbind();
    } else this.bind();
  }
  cursor(nx: number, ny: number): void {
    if (!this.on || !finite(nx) || !finite(ny)) return;
    this.tx = PARALLAX * nx;
    this.ty = -PARALLAX * ny;
  }
  ease(): void {
    this.x += (this.tx - this.x) * 0.06;
    this.y += (this.ty - this.y) * 0.06;
  }
  bind(): void {
    if (this.listener || typeof window === 'undefined') return;
    this.listener = (e) => {
      if (!this.on) return;
      this.tx = PARALLAX * ((2 * e.clientX) / window.innerWidth - 1);
      this.ty = -PARALLAX * ((2 * e.clientY) / window.innerHeight - 1);
    };
    window.addEventListener('pointermove', this.listener);
  }
  unbind(): void {
    if (this.listener) window.removeEventListener('pointermove', this.listener);
    this.listener = null;
  }
}

/** CSS size of the canvas (or the window), never below 1. */
export function cssSize(canvas: HTMLCanvasElement): [number, number] {
  const w = canvas.clientWidth || window.innerWidth || 1;
  const h = canvas.clientHeight || window.innerHeight || 1;
  return [Math.max(1, w), Math.max(1, h)];
}

/** The initial quality lock from the page URL (the host adds it when the scene's quality is not "auto"). */
export function urlQuality(): string | null {
  try {
    const q = new URL(window.location.href).searchParams.get('quality');
    return q === 'low' || q === 'medium' || q === 'high' ? q : null;
  } catch {
    return null;
  }
}
