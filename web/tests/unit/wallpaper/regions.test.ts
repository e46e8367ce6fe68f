import { describe, expect, test } from 'vitest';
import { hash2, mulberry32, seedFromText } from '../../../src/js/space/lite/seed';
import { LITE_PALETTES, Regions, skyTypeIndex, skyTypeOf } from '../../../src/js/space/lite/regions';
import { NAMED_PRESETS } from '../../../src/js/space/palette';

describe('region cores', () => {
  test.each(['calyvane', '123', 'abc', '4294967297'])('seed %s: neighbours repeat only when the re-draw repeats', (text) => {
    const SEED = seedFromText(text);
    const R = new Regions(SEED);
    for (let r = 0; r < 300; r++) {
      const c = R.core(r);
      const s = mulberry32(hash2(SEED, 0x9e37 + r));
      const firstPal = Math.floor(s() * 13);
      const near = [R.core(r - 1), R.core(r - 2)].filter((x, i) => r - 1 - i >= 0);
      const clashPal = near.some((n) => n.palIdx === firstPal);
      if (!clashPal) expect(c.palIdx).toBe(firstPal);
      if (near.some((n) => n.palIdx === c.palIdx)) expect(clashPal).toBe(true);
      if (clashPal) s();
      const firstSky = skyTypeOf(s());
      const clashSky = near.some((n) => n.skyType === firstSky);
      if (!clashSky) expect(c.skyType).toBe(firstSky);
      if (near.some((n) => n.skyType === c.skyType)) expect(clashSky).toBe(true);
      expect(c.skyType).not.toBe(3); // the edge sky is never dealt
      expect(c.density).toBeGreaterThanOrEqual(0.8);
      expect(c.density).toBeLessThan(1.3);
      expect(c.nebK).toBeGreaterThanOrEqual(0.35);
      expect(c.nebK).toBeLessThan(1.5);
    }
  });

  test('a far region is computed without recursion and equals the walked one', () => {
    const far = new Regions(7).core(20000);
    const walked = new Regions(7);
    for (let r = 0; r <= 20000; r += 997) walked.core(r);
    expect(walked.core(20000)).toEqual(far);
  });

  test('negative indices mean region 0', () => {
    const R = new Regions(5);
    expect(R.regionOf(-3)).toEqual(R.regionOf(0));
  });

  test.each([
    [0.19, 0], [0.2, 1], [0.49, 1], [0.5, 2], [0.6, 4], [0.76, 5], [0.84, 6], [0.9, 7], [0.955, 8], [0.999, 8],
  ])('skyTypeOf(%f) = %i', (t, want) => expect(skyTypeOf(t)).toBe(want));
});

describe('locks and pins change only colours and the sky type', () => {
  test('palette lock, sky lock and the sky pin', () => {
    const R = new Regions(99);
    const plain = R.regionOf(4);
    R.paletteLock = 'lava_ocean';
    R.skyLock = 7;
    const locked = R.regionOf(4);
    expect(locked.pal).toEqual(NAMED_PRESETS.lava_ocean);
    expect(locked.skyType).toBe(7);
    expect([locked.density, locked.skySeed, locked.nebK]).toEqual([plain.density, plain.skySeed, plain.nebK]);
    R.paletteLock = 'no-such-palette';
    expect(R.regionOf(4).pal).toEqual(NAMED_PRESETS.turquoise_purple);
    const pinned = new Regions(99, { forcesky: 3, forcenebk: 1.5 });
    pinned.skyLock = 1;
    expect(pinned.regionOf(4).skyType).toBe(3);
    expect(pinned.regionOf(4).nebK).toBe(1.5);
    expect(new Regions(99).regionOf(4).pal).toEqual(LITE_PALETTES[plain.palIdx]);
  });

  test.each([
    [null, null], ['', null], ['auto', null], ['edge', null], [3, null], ['galaxy', 1], [' Nebula ', 4],
    [0, 0], [7.6, 8], [9, null], [-1, null], ['nonsense', null], [NaN, null],
  ])('sky lock %j -> %j', (v, want) => expect(skyTypeIndex(v, false)).toBe(want));
});

describe('per-region picks', () => {
  test('encounter gate is shared by the five sectors of a region and stays in range', () => {
    const R = new Regions(seedFromText('calyvane'));
    let sum = 0;
    for (let reg = 0; reg < 400; reg++) {
      const g = R.sysGateOf(reg * 5);
      for (let k = 1; k < 5; k++) expect(R.sysGateOf(reg * 5 + k)).toBe(g);
      expect(g >= 0.38 && g < 0.72).toBe(true);
      sum += g;
    }
    expect(Math.abs(sum / 400 - 0.55)).toBeLessThan(0.03);
    expect(new Regions(1, { forcesysgate: 2 }).sysGateOf(12)).toBe(0.72);
  });

  test('backdrop tint, forms and edge character', () => {
    const R = new Regions(31337);
    for (let r = 0; r < 100; r++) {
      const t = R.bdTintFor(r);
      expect(t >= 0.16 - 1e-12 && t <= 0.44 + 1e-12).toBe(true);
      expect([0, 1, 2]).toContain(R.nebulaForm(r));
      expect([0, 1]).toContain(R.clusterAge(r));
      const [f, fill, e] = R.edgeOf(r);
      expect(f >= 40 && f < 54 && fill >= 0.28 && fill < 0.52 && e >= 0.1 && e < 0.48).toBe(true);
    }
    expect(new Regions(1, { forceedge: 1 }).edgeOf(3)).toEqual([47, 0.4, 0.29]);
    expect(new Regions(1, { forceveilpal: 0 }).veilPair(3)[0]).toEqual([0.25, 0.9, 1.02]);
  });
});
