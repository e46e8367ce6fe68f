import { describe, expect, test } from 'vitest';
import { inTransit, orderEvents, systemEvents, type SystemSnapshot } from '../../../src/js/space/lite/systemEvents';
import { BodyRoster } from '../../../src/js/space/lite/sectorBodies';
import type { SectorBody } from '../../../src/js/space/lite/bodies';

// A system at z -10000: the planet at the origin of its frame, the star far behind it.
const snap = (over: Partial<SystemSnapshot> = {}): SystemSnapshot => ({
  z: -10000,
  cam: [0, 0, -8000],
  sun: [0, 0, -18000],
  bodies: [{ pos: [900, 0, -10000], r: 120 }],
  eclipsed: false,
  flare: 0,
  ...over,
});

describe('scene events of a planetary system', () => {
  test.each([
    // camera z, eclipsed, flare, expected
    [-8000, true, 0, ['eclipse']],
    [-7400, true, 0, []],
    [-12400, true, 0, ['eclipse']],
    [-8000, false, 0.06, ['flare']],
    [-8000, false, 0.05, []],
    [-6100, false, 0.9, ['flare']],
    [-5900, false, 0.9, []],
    [-9000, true, 0.5, ['eclipse', 'flare']],
  ] as const)('camera at %d, eclipsed %s, flare %d: %j', (camZ, eclipsed, flare, want) => {
    expect(systemEvents(snap({ eclipsed, flare, cam: [0, 0, camZ] }), camZ)).toEqual(want);
  });

  test('a body transits when it lies over its star within 2.2 of its radii as seen from the camera', () => {
    const cam = [0, 0, 0] as const;
    const sun = [0, 0, -10000] as const;
    // Straight in front of the star: a transit.
    expect(inTransit(cam, sun, { pos: [0, 0, -2000], r: 100 })).toBe(true);
    // Off the line by just under and just over atan2(2.2 r, d).
    const d = 2000;
    const lim = Math.atan2(220, d);
    const at = (a: number) => ({ pos: [Math.sin(a) * d, 0, -Math.cos(a) * d] as const, r: 100 });
    expect(inTransit(cam, sun, at(0.98 * lim))).toBe(true);
    expect(inTransit(cam, sun, at(1.02 * lim))).toBe(false);
    // Behind its star it crosses nothing.
    expect(inTransit(cam, sun, { pos: [0, 0, -12000], r: 100 })).toBe(false);
    // Only within 2500 along the flight axis.
    const lined = snap({ cam: [0, 0, -8000], sun: [0, 0, -18000], bodies: [{ pos: [0, 0, -10000], r: 120 }] });
    expect(systemEvents(lined, -8000)).toEqual(['transit']);
    expect(systemEvents({ ...lined, cam: [0, 0, -7000] }, -7000)).toEqual([]);
    // A moon in line counts as well as the planet.
    const moon = snap({ bodies: [{ pos: [900, 0, -10000], r: 120 }, { pos: [0, 0, -10000], r: 30 }] });
    expect(systemEvents(moon, -8000)).toEqual(['transit']);
  });

  test('events come in one fixed order without repeats, the cinematics last', () => {
    expect(orderEvents(['transit', 'cluster', 'comet', 'flare', 'meteors', 'eclipse', 'comet'], ['hyperjump', 'dive'])).toEqual([
      'comet', 'meteors', 'cluster', 'eclipse', 'flare', 'transit', 'hyperjump', 'dive',
    ]);
    expect(orderEvents([], ['galjump'])).toEqual(['galjump']);
    expect(orderEvents(['flare', 'flare'], [])).toEqual(['flare']);
  });

  test('meteor zones are the centres of the live showers', () => {
    const body = (kind: string, z: number) => ({ kind, z, group: null, lens: null, update() {}, dispose() {} }) as SectorBody;
    expect(BodyRoster.meteorZones([body('comet', -100), body('meteors', -4500), body('meteors', -11800), body('rock', -9000)])).toEqual([-4500, -11800]);
    expect(BodyRoster.meteorZones([])).toEqual([]);
  });
});
