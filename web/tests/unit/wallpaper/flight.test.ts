import { describe, expect, test } from 'vitest';
import {
  approachTarget, cruiseBaseFor, cruiseOf, cruiseTarget, drawSway, dwellSpeed, exposureTarget, GazeLean, nextTimeLapse,
  trimAfterWheel,
} from '../../../src/js/space/lite/flight';

describe('speed law', () => {
  test.each([
    [1, 95], [4, 300], [0.1, 10], [2.5, 237.5], [0, null], [-1, null], [NaN, null], ['2', null],
  ])('speed factor %j gives cruise base %j', (n, want) => expect(cruiseBaseFor(n)).toBe(want));

  test.each([
    [95, 1, 95], [300, 1, 300], [10, 1, 30], [95, 3, 285], [300, 3, 300], [0, 1, 0], [95, 0.3, 30],
  ])('cruise of base %f and trim %f is %f', (b, t, want) => expect(cruiseOf(b, t)).toBeCloseTo(want, 9));

  test('cruises at 95 far from bodies and brakes around the viewing point', () => {
    const near = { zP: -10000, dwellD: 750, holdD: 450, rampD: 900 };
    expect(cruiseTarget(95, 0, null)).toBe(95);
    expect(cruiseTarget(95, -10000 + 750 + 5000, near)).toBe(95);
    // On the viewing point: 12 % of cruise, but never below the dwell speed.
    expect(cruiseTarget(95, -10000 + 750, near)).toBeCloseTo(Math.max(0.12 * 95, dwellSpeed(95)), 9);
    expect(cruiseTarget(300, -10000 + 750, near)).toBeCloseTo(0.15 * 300, 9);
    // Half-way up the ramp.
    expect(cruiseTarget(95, -10000 + 750 + 450 + 450, near)).toBeCloseTo(95 * (0.12 + 0.44), 9);
    expect(cruiseTarget(0, 0, near)).toBe(0);
  });

  test('an approach glides onto the viewing point and can back up', () => {
    const near = { zP: -10000, dwellD: 750 };
    expect(approachTarget(95, -10000 + 750 + 10, near)).toBeCloseTo(8, 9);
    expect(approachTarget(95, -10000 + 750 + 5000, near)).toBeCloseTo(2.5 * 95, 9);
    expect(approachTarget(95, -10000 + 750 - 1000, near)).toBeCloseTo(-0.5 * 95, 9);
  });
});

describe('gaze', () => {
  test('the gaze eases onto an approached body and keeps leaning toward it while the bias fades', () => {
    const body = { zP: -9000 };
    const g = new GazeLean<typeof body>();
    expect(g.lean()).toBeNull();
    g.update(1, body);
    expect(g.lean()).toEqual({ body, k: 0.9 * 0.18 });
    // The approach ends (cancelled, timed out or the body pruned): no snap back ahead.
    g.update(1, null);
    const after = g.lean();
    expect(after?.body).toBe(body);
    expect(after!.k).toBeCloseTo(0.9 * (0.18 - 0.18 * 0.18), 12);
    for (let i = 0; i < 2000 && g.lean(); i++) g.update(0.1, null);
    expect(g.lean()).toBeNull();
    // A new approach leans toward the new body.
    const other = { zP: -20000 };
    g.update(0.5, other);
    expect(g.lean()?.body).toBe(other);
  });
});

describe('gestures', () => {
  test('three Ctrl+wheel notches away from the user raise the trim by exp(0.45)', () => {
    let t = 1;
    for (let i = 0; i < 3; i++) t = trimAfterWheel(t, 120);
    expect(t).toBeCloseTo(Math.exp(0.45), 12);
    expect(trimAfterWheel(2.9, 1200)).toBe(3);
    expect(trimAfterWheel(0.31, -1200)).toBe(0.3);
  });

  test.each([
    [1, 1, 4], [4, 1, 16], [64, 1, 64], [4, -1, 1], [1, -1, 1], [7, 1, 4],
  ])('time-lapse %i with delta %i -> %i', (cur, d, want) => expect(nextTimeLapse(cur, d)).toBe(want));
});

describe('sway and exposure', () => {
  test('the sway lies in its ranges and is a function of the seed', () => {
    for (const S of [0, 1, 123456, 0xffffffff]) {
      const s = drawSway(S);
      expect(s.ax >= 7.5 && s.ax < 13 && s.ay >= 4.5 && s.ay < 8).toBe(true);
      expect(s.fx >= 0.052 && s.fx < 0.092 && s.fy >= 0.036 && s.fy < 0.066).toBe(true);
      expect(s.rollF >= 0.016 && s.rollF < 0.027 && s.rollA >= 0.0105 && s.rollA < 0.014).toBe(true);
      expect(drawSway(S)).toEqual(s);
    }
  });

  test('exposure darkens for a near star in the view and stays within 0.82..1.06', () => {
    expect(exposureTarget(0, null)).toBe(1.06);
    expect(exposureTarget(1, null)).toBeCloseTo(0.94, 9);
    expect(exposureTarget(0, { dot: 1, distance: 1000 })).toBeCloseTo(0.88, 9);
    expect(exposureTarget(1, { dot: 1, distance: 1000 })).toBe(0.82);
    expect(exposureTarget(0, { dot: 1, distance: 20000 })).toBe(1.06);
    expect(exposureTarget(0, { dot: 0.2, distance: 10 })).toBe(1.06);
  });
});
