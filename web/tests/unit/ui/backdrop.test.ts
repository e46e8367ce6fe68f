// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { DRIFT_PERIOD_MS, DRIFT_STEP_MS, type DriftEnv, driftAt, startBackdropDrift } from '../../../src/ui/app/backdrop';

describe('backdrop drift', () => {
  test.each([
    [0, 1, 0],
    [DRIFT_PERIOD_MS / 2, 1.03, 0.4],
    [DRIFT_PERIOD_MS, 1.06, 0.8],
    [DRIFT_PERIOD_MS * 1.5, 1.03, 0.4],
    [DRIFT_PERIOD_MS * 2, 1, 0],
    [DRIFT_PERIOD_MS * 3, 1.06, 0.8],
  ])('after %i ms it stands at scale %f, risen %f %%', (ms, scale, rise) => {
    const d = driftAt(ms);
    expect(d.scale).toBeCloseTo(scale, 6);
    expect(d.risePercent).toBeCloseTo(rise, 6);
  });

  test('no step moves the edge of a popup-wide picture by much more than a pixel', () => {
    let widest = 0;
    for (let ms = 0; ms < DRIFT_PERIOD_MS * 2; ms += DRIFT_STEP_MS) {
      widest = Math.max(widest, ((driftAt(ms + DRIFT_STEP_MS).scale - driftAt(ms).scale) * 1280) / 2);
    }
    expect(widest).toBeLessThan(1.5);
  });

  function fakeEnv() {
    const env = {
      time: 0,
      tick: null as null | (() => void),
      reduced: false,
      hiddenPage: false,
      hasFocus: true,
      now: () => env.time,
      setInterval: (fn: () => void) => {
        env.tick = fn;
        return 1;
      },
      clearInterval: () => {
        env.tick = null;
      },
      reducedMotion: () => env.reduced,
      hidden: () => env.hiddenPage,
      focused: () => env.hasFocus,
      visibilityListeners: new Set<() => void>(),
      onVisibilityChange: (fn: () => void) => {
        env.visibilityListeners.add(fn);
        return () => env.visibilityListeners.delete(fn);
      },
      setHidden: (hidden: boolean) => {
        env.hiddenPage = hidden;
        env.visibilityListeners.forEach((fn) => fn());
      },
    };
    return env satisfies DriftEnv;
  }

  // Runs the timer as the page would for `ms` (time passes when it is off).
  function run(env: ReturnType<typeof fakeEnv>, ms: number) {
    for (let t = 0; t < ms; t += DRIFT_STEP_MS) {
      env.time += DRIFT_STEP_MS;
      env.tick?.();
    }
  }

  test('steps the drift; while hidden or unfocused it holds and its time stands still', () => {
    const el = document.createElement('div');
    const env = fakeEnv();
    const scale = () => el.style.getPropertyValue('--drift-scale');
    const stop = startBackdropDrift(el, env);
    expect(scale()).toBe('1.00000');
    run(env, 40_000);
    expect(scale()).toBe(driftAt(40_000).scale.toFixed(5));
    expect(el.style.getPropertyValue('--drift-rise')).toBe(`${(-driftAt(40_000).risePercent).toFixed(4)}%`);

    // Hidden, the timer stops at its next tick: nothing wakes the page.
    env.setHidden(true);
    run(env, 20_000);
    expect(env.tick).toBeNull();
    expect(scale()).toBe(driftAt(40_000).scale.toFixed(5));
    // Shown again (still unfocused), the timer runs again but the drift holds.
    env.hasFocus = false;
    env.setHidden(false);
    expect(env.tick).not.toBeNull();
    run(env, 20_000);
    expect(scale()).toBe(driftAt(40_000).scale.toFixed(5));

    // Back in focus after a long pause: it goes on from where it stood.
    env.hasFocus = true;
    env.time += 60_000;
    env.tick!();
    expect(scale()).toBe(driftAt(40_000 + DRIFT_STEP_MS).scale.toFixed(5));

    stop();
    expect(env.tick).toBeNull();
    expect(env.visibilityListeners.size).toBe(0);
  });

  test('a page that starts hidden wakes no timer until it is shown', () => {
    const el = document.createElement('div');
    const env = fakeEnv();
    env.hiddenPage = true;
    startBackdropDrift(el, env);
    expect(env.tick).toBeNull();
    env.setHidden(false);
    expect(el.style.getPropertyValue('--drift-scale')).toBe('1.00000');
    run(env, 40_000);
    expect(el.style.getPropertyValue('--drift-scale')).toBe(driftAt(40_000).scale.toFixed(5));
  });

  test('with reduced motion the backdrop stands at rest', () => {
    const el = document.createElement('div');
    const env = fakeEnv();
    env.reduced = true;
    startBackdropDrift(el, env);
    run(env, DRIFT_PERIOD_MS / 2);
    expect(el.style.getPropertyValue('--drift-scale')).toBe('1.00000');
    expect(el.style.getPropertyValue('--drift-rise')).toBe('0.0000%');
  });
});
