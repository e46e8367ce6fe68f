// The backdrop's slow drift: the hero frame grows to 1.06 and rises by 0.8 %
// over 90 s, then back, easing in and out at both ends.
//
// The drift is stepped every two seconds rather than animated every frame.
// It moves the picture by about a pixel in that time at its fastest, which
// under the veil and the glass cannot be seen, while every change redraws the
// backdrop and composes the whole window anew: where the page is drawn
// without a GPU (virtual machines, remote sessions, a virtual display) a
// drift animated per frame kept whole cores busy. The glass surfaces show a
// blurred copy of the frame that stays put (design/settings2.css), so a step
// costs no blur. The drift holds still while the page is hidden or not
// focused (its time does not run on, so it resumes where it stopped) and
// whenever the system asks for reduced motion. While the page is hidden (the
// popup put away in the tray) its timer stops too, so the hidden page's
// process is not woken every two seconds for nothing; showing the page
// starts it again.

export const DRIFT_PERIOD_MS = 90_000;
export const DRIFT_STEP_MS = 2_000;
const MAX_SCALE = 1.06;
const MAX_RISE_PERCENT = 0.8;

export interface Drift {
  scale: number;
  /** Upward shift in percent of the picture's height. */
  risePercent: number;
}

/** Where the drift stands after `ms` of drifting (alternating, eased). */
export function driftAt(ms: number): Drift {
  const t = Math.max(0, ms) / DRIFT_PERIOD_MS;
  const leg = t % 2;
  const p = leg <= 1 ? leg : 2 - leg;
  const eased = (1 - Math.cos(Math.PI * p)) / 2;
  return { scale: 1 + (MAX_SCALE - 1) * eased, risePercent: MAX_RISE_PERCENT * eased };
}

export interface DriftEnv {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
  reducedMotion(): boolean;
  hidden(): boolean;
  focused(): boolean;
  /** Calls `fn` whenever the page is hidden or shown; returns the unsubscribe. */
  onVisibilityChange(fn: () => void): () => void;
}

const browserEnv = (): DriftEnv => {
  const query = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
  return {
    now: () => performance.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    reducedMotion: () => query?.matches ?? false,
    hidden: () => document.hidden,
    focused: () => document.hasFocus(),
    onVisibilityChange: (fn) => {
      document.addEventListener('visibilitychange', fn);
      return () => document.removeEventListener('visibilitychange', fn);
    },
  };
};

/** Steps the drift on `el` through its --drift-scale and --drift-rise; returns the stop. */
export function startBackdropDrift(el: HTMLElement, env: DriftEnv = browserEnv()): () => void {
  let drifted = 0;
  let lastTick = env.now();
  let last = '';
  let id: unknown;
  const step = () => {
    const now = env.now();
    const elapsed = now - lastTick;
    lastTick = now;
    if (env.hidden()) {
      if (id !== undefined) env.clearInterval(id);
      id = undefined;
      return;
    }
    if (!env.focused()) return;
    // Time spent held (or a late timer) is not drifted through in one jump.
    drifted += Math.min(Math.max(0, elapsed), DRIFT_STEP_MS);
    const d = env.reducedMotion() ? { scale: 1, risePercent: 0 } : driftAt(drifted);
    const scale = d.scale.toFixed(5);
    const rise = `${(-d.risePercent).toFixed(4)}%`;
    // An unchanged value is not written again: nothing to repaint.
    if (`${scale} ${rise}` === last) return;
    last = `${scale} ${rise}`;
    el.style.setProperty('--drift-scale', scale);
    el.style.setProperty('--drift-rise', rise);
  };
  const arm = () => {
    if (id !== undefined || env.hidden()) return;
    step();
    id = env.setInterval(step, DRIFT_STEP_MS);
  };
  arm();
  const unsubscribe = env.onVisibilityChange(arm);
  return () => {
    unsubscribe();
    if (id !== undefined) env.clearInterval(id);
    id = undefined;
  };
}
