import { describe, expect, test } from 'vitest';
import { buildParams, seedHash, SkyboxGenerator, xorshift32 } from '../../../src/js/space/lite/SkyboxGenerator';
import { getPreset, PRESET_IDS, SKYBOX_PRESETS } from '../../../src/js/space/lite/skyboxPresets';
import {
  adaptStripTarget, artVersion, cacheKey, stripCount, tileGain, tileStats, upperMedian, SQ_W, SQ_H, STRIP_TARGET0,
} from '../../../src/js/space/lite/tile-quality';
import { alea, makeCarpet, mergeParams, sliceDepth } from '../../../src/js/space/lite/nebula2dParams';

const hueOf = ([r, g, b]: number[]) => {
  const mx = Math.max(r, g, b);
  const mn = Math.min(r, g, b);
  const d = mx - mn;
  if (d === 0) return 0;
  let h = mx === r ? ((g - b) / d) % 6 : mx === g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
};

describe('wall presets', () => {
  test('seven presets in their contract order, no base hue in the yellow-green sector', async () => {
    expect(PRESET_IDS).toEqual([
      'cosmic_purple', 'ocean_blue', 'solar_flare', 'emerald_nebula', 'crimson_night', 'golden_dust', 'nebula_mist',
    ]);
    for (const p of SKYBOX_PRESETS) {
      const h = hueOf(p.nebulaLow);
      expect(h < 57 || h > 153, `${p.id} base hue ${h}`).toBe(true);
    }
    expect(getPreset('crimson_night#1')).toBeNull();
    await expect(JSON.stringify(SKYBOX_PRESETS, null, 1)).toMatchFileSnapshot('./__golden__/wall-presets.json');
  });
});

describe('wall recipes', () => {
  test('golden of the recipe draws for a few seeds and presets (the order is contract)', async () => {
    const out = [
      buildParams(1024, 576, { seed: 'lite_42_cosmic_purple_0', presetId: 'cosmic_purple' }),
      buildParams(3840, 2160, { seed: 'lite_3141592653_golden_dust_2', presetId: 'golden_dust' }),
      buildParams(256, 144, { seed: 'lite_7_nebula_mist_3', presetId: 'nebula_mist', maxStars: 6 }),
    ];
    await expect(JSON.stringify(out, null, 1)).toMatchFileSnapshot('./__golden__/wall-recipes.json');
  });

  test('the draws land on their fields in the documented order', () => {
    const seed = 'lite_99_ocean_blue_1';
    const d: number[] = [];
    const s = xorshift32(seedHash(seed));
    for (let i = 0; i < 80; i++) d.push(s());
    const W = 1024;
    const H = 576;
    const r = buildParams(W, H, { seed, presetId: 'ocean_blue' });
    const p = r.params;
    const U = (i: number, a: number, b: number) => a + (b - a) * d[i];
    expect(p.offset[0]).toBeCloseTo(U(0, -5e6, 5e6) - W / 2, 6);
    expect(p.offset[1]).toBeCloseTo(U(1, -5e6, 5e6) - H / 2, 6);
    expect(p.nebulaNear).toBeCloseTo(U(2, 0, 100), 9);
    expect(p.nebulaFar).toBeCloseTo(300 + U(3, 0, 400), 9);
    expect(p.nebulaLayers).toBe(Math.floor(2 * (p.nebulaFar - p.nebulaNear)));
    expect(p.nebulaAlbedoLow[0]).toBeCloseTo(Math.min(1, Math.max(0, 0.059 + U(4, -0.03, 0.03))), 9);
    expect(p.nebulaAlbedoScale).toBeCloseTo(U(13, 0.5, 8), 9);
    expect(p.scale).toBeCloseTo(U(14, 0.0014, 0.0032), 12);
    expect(p.nebulaOctaves).toBe(6 + Math.floor(U(17, 0, 3)));
    const glow = d[18] < 0.35;
    expect(r.starCount).toBe(Math.max(1, Math.floor(U(19, 1, 4))));
    // Each star takes ten draws; the background follows.
    const b0 = 20 + 10 * r.starCount;
    expect(p.stars[0].position[0]).toBeCloseTo(p.offset[0] + U(24, 0.15, 0.85) * W, 6);
    expect(p.backgroundStarDensity).toBeCloseTo(U(b0, 0.006, 0.018), 12);
    expect(p.backgroundDepth).toBeCloseTo(U(b0 + 8, 90, 200), 9);
    expect(p.nebulaEmissiveScale).toBeCloseTo(U(b0 + 9, 0.6, 2.2), 9);
    if (glow) expect(p.nebulaEmissiveHigh[0]).toBeCloseTo(Math.min(1, 0.5 * U(b0 + 10, 0.15, 0.55)), 9);
    else expect(p.nebulaEmissiveHigh).toEqual([0, 0, 0]);
  });

  test('a background option skips its draw; a field-character option keeps the stream', () => {
    const seed = 'lite_5_solar_flare_0';
    const base = buildParams(512, 288, { seed, presetId: 'solar_flare' }).params;
    const skip = buildParams(512, 288, { seed, presetId: 'solar_flare', backgroundStarDensity: 0.01 }).params;
    expect(skip.backgroundStarDensity).toBe(0.01);
    // The brightness now takes the draw the density would have had.
    expect((skip.backgroundStarBrightness - 0.08) / 0.08).toBeCloseTo((base.backgroundStarDensity - 0.006) / 0.012, 9);
    const keep = buildParams(512, 288, { seed, presetId: 'solar_flare', scale: 0.002, nebulaOctaves: 9 }).params;
    expect(keep.scale).toBe(0.002);
    expect(keep.nebulaOctaves).toBe(9);
    expect({ ...keep, scale: 0, nebulaOctaves: 0 }).toEqual({ ...base, scale: 0, nebulaOctaves: 0 });
  });

  test('same inputs give the same recipe; seeds differ; the default colours are cosmic_purple', () => {
    const a = buildParams(800, 450, { seed: 'x', presetId: 'crimson_night' });
    expect(buildParams(800, 450, { seed: 'x', presetId: 'crimson_night' })).toEqual(a);
    expect(buildParams(800, 450, { seed: 'y', presetId: 'crimson_night' }).params.offset).not.toEqual(a.params.offset);
    const plain = buildParams(800, 450, { seed: 'x' }).params;
    const cp = buildParams(800, 450, { seed: 'x', presetId: 'cosmic_purple' }).params;
    expect(plain).toEqual(cp);
    const over = buildParams(800, 450, { seed: 'x', nebulaLow: [0.1, 0.2, 0.3] }).params;
    expect(over.nebulaAlbedoHigh).toEqual(cp.nebulaAlbedoHigh);
    expect(over.nebulaAlbedoLow).not.toEqual(cp.nebulaAlbedoLow);
  });

  test('an unknown preset fails loudly, never substituted', () => {
    expect(() => buildParams(64, 36, { seed: 's', presetId: 'crimson_night#1' })).toThrow('unknown skybox preset: crimson_night#1');
    expect(() => new SkyboxGenerator().generate(64, 36, { seed: 's', presetId: 'nope' })).toThrow('unknown skybox preset: nope');
  });

  test('without the renderer registered generate says so', () => {
    expect(() => new SkyboxGenerator().generate(64, 36, { seed: 's' })).toThrow('Библиотека space-scene-2d не загружена');
  });

  test('the background colour keeps the base hue at mean 0.25 / 3, even for the darkest base', () => {
    for (const id of PRESET_IDS) {
      const c = buildParams(64, 36, { seed: 'bg', presetId: id }).params.backgroundColor;
      expect((c[0] + c[1] + c[2]) / 3).toBeCloseTo(0.25 / 3, 4);
      const low = getPreset(id)!.nebulaLow;
      expect(c[0] / c[2]).toBeCloseTo(low[0] / low[2], 6);
    }
    // A black base gives a black plane rather than a division by zero.
    const black = buildParams(64, 36, { seed: 'bg', nebulaLow: [0, 0, 0] }).params.backgroundColor;
    expect(black).toEqual([0, 0, 0]);
  });

  test('recipes always hold at least one star and 400 to 1399 slices', () => {
    for (let i = 0; i < 200; i++) {
      const r = buildParams(1024, 576, { seed: 'n' + i, presetId: PRESET_IDS[i % 7], maxStars: 0 });
      expect(r.starCount).toBeGreaterThanOrEqual(1);
      expect(r.params.nebulaLayers).toBeGreaterThanOrEqual(400);
      expect(r.params.nebulaLayers).toBeLessThanOrEqual(1399);
    }
  });
});

describe('renderer inputs', () => {
  test('the carpet is a pure function of its seed; no seed is "alea seed"', () => {
    const same = (x: Uint8Array, y: Uint8Array) => Buffer.compare(Buffer.from(x), Buffer.from(y)) === 0;
    const a = makeCarpet('carpet_x');
    expect(a.length).toBe(1024 * 1024);
    expect(same(makeCarpet('carpet_x'), a)).toBe(true);
    expect(same(makeCarpet(), makeCarpet('alea seed'))).toBe(true);
    expect(same(makeCarpet('carpet_y'), a)).toBe(false);
    // Bytes span the whole range, 255 included (the renderer keeps its logarithm finite).
    expect(a.includes(255) && a.includes(0)).toBe(true);
    expect(alea('alea seed')()).toBeGreaterThanOrEqual(0);
  });

  test('defaults merge whole; slices run far to near and at least two exist', () => {
    const p = mergeParams({ nebulaLayers: 3, nebulaNear: 10, nebulaFar: 30, offset: [5, 6] });
    expect(p.offset).toEqual([5, 6]);
    expect(p.scale).toBe(0.002);
    expect([0, 1, 2].map((i) => sliceDepth(i, p))).toEqual([30, 20, 10]);
    expect(sliceDepth(1, { nebulaLayers: 1, nebulaNear: 0, nebulaFar: 8 })).toBe(0);
  });
});

/** An 80 x 45 RGBA array from a brightness function of (column, row). */
function squeezed(f: (c: number, r: number) => number | [number, number, number]): Uint8ClampedArray {
  const px = new Uint8ClampedArray(SQ_W * SQ_H * 4);
  for (let r = 0; r < SQ_H; r++)
    for (let c = 0; c < SQ_W; c++) {
      const v = f(c, r);
      const [R, G, B] = Array.isArray(v) ? v : [v, v, v];
      const i = (r * SQ_W + c) * 4;
      px[i] = R;
      px[i + 1] = G;
      px[i + 2] = B;
      px[i + 3] = 255;
    }
  return px;
}

describe('tile statistics, score and gain', () => {
  test('a black tile: nothing lit, every column a hole, zero score, gain 1', () => {
    const s = tileStats(squeezed(() => 0))!;
    expect(s).toEqual({ lit: 0, max: 0, holes: 1, col: [0, 0, 0], score: 0 });
    expect(tileGain(squeezed(() => 0))).toBe(1);
  });

  test('coverage, texture and detail terms by the thresholds', () => {
    // Left 21 % of the pixels lit at 100 in flat columns: coverage 0.5, no texture, one edge per row.
    const s = tileStats(squeezed((c, r) => (r * SQ_W + c < 756 ? 100 : 0)))!;
    expect(s.lit).toBeCloseTo(0.21, 9);
    expect(s.max).toBe(100);
    // 756 = 9 full rows and 36 pixels of the tenth: every column holds a lit pixel.
    expect(s.holes).toBe(0);
    expect(s.col[0]).toBeCloseTo(100 / 255, 9);
    // Edges: one step of 100 in the tenth row, none in the full rows (column 0 is skipped).
    const edge = 100;
    expect(s.score).toBeCloseTo(0.4 * 0.5 + 0 + (0.3 * edge) / 21600, 9);
    // Alternating 200 / 40 columns: 42 % lit, deviation beyond 45, detail saturated.
    const stripes = tileStats(squeezed((c, r) => ((r * SQ_W + c) % 100 < 42 ? (c % 2 ? 200 : 40) + 0 : 0)))!;
    expect(stripes.score).toBeGreaterThan(0.6);
    // A brightness of exactly 28 is not lit; 29 is.
    expect(tileStats(squeezed(() => 28))!.lit).toBe(0);
    expect(tileStats(squeezed(() => 29))!.lit).toBe(1);
  });

  test('the colour is brightness-weighted', () => {
    const s = tileStats(squeezed((c) => (c < 40 ? [255, 0, 0] : [0, 0, 90])))!;
    // Red pixels have brightness 85, blue 30: red weighs 85 / 115.
    expect(s.col[0]).toBeCloseTo((255 * 85) / (115 * 255), 9);
    expect(s.col[2]).toBeCloseTo((90 * 30) / (115 * 255), 9);
  });

  test.each([
    [100, 2],
    [190, 200 / 190],
    [191, 1],
    [200, 1],
    [50, 2.5],
  ])('gain of a flat lit tile of %d is %d', (v, g) => {
    expect(tileGain(squeezed(() => v))).toBeCloseTo(g, 9);
  });

  test('gain takes the 95th percentile of the lit pixels', () => {
    // 95 % at 100 and 5 % at 250: p95 is element floor(0.95 n), the first bright one.
    const n = SQ_W * SQ_H;
    const px = squeezed((c, r) => (r * SQ_W + c < 0.95 * n ? 100 : 250));
    expect(tileGain(px)).toBe(1);
    expect(tileStats(null)).toBeNull();
    expect(tileStats(new Uint8Array(10) as unknown as Uint8ClampedArray)).toBeNull();
  });
});

describe('strips, cache keys and versions', () => {
  test.each([
    [3840, 2160, STRIP_TARGET0, 24],
    [5120, 2880, STRIP_TARGET0, 64],
    [6144, 3456, STRIP_TARGET0, 64],
    [8192, 4608, STRIP_TARGET0, 128],
    [256, 144, STRIP_TARGET0, 1],
    [256, 144, 10000, 4],
    [4096, 2304, 4096 * 2304, 1],
    [257, 144, 100, 1],
    [8192, 4608, 1, 256],
  ])('%d x %d at %d px a strip: %d strips', (w, h, p, n) => {
    expect(stripCount(w, h, p)).toBe(n);
    expect(w % n).toBe(0);
  });

  test('the target moves toward 60 ms a strip, at most by two, within its limits', () => {
    expect(adaptStripTarget(350000, 120)).toBe(175000);
    expect(adaptStripTarget(350000, 10)).toBe(700000);
    expect(adaptStripTarget(350000, 1)).toBe(350000);
    expect(adaptStripTarget(60000, 1000)).toBe(50000);
    expect(adaptStripTarget(3000000, 5)).toBe(4000000);
    expect(upperMedian([5, 1, 9, 3])).toBe(5);
    expect(upperMedian([])).toBe(0);
  });

  test('the art version comes from a hashed worker name only', () => {
    expect(artVersion('https://x/assets/tile-worker-AbC12_-9.js')).toBe('AbC12_-9');
    expect(artVersion('http://127.0.0.1/assets/tile-worker-abcdef.js?worker_file&type=module')).toBe('abcdef');
    expect(artVersion('http://127.0.0.1/src/js/space/lite/tile-worker.ts?worker_file')).toBeNull();
    expect(artVersion('http://x/tile-worker-abc.js')).toBeNull();
    expect(artVersion('http://x/tile-worker-abcdefg.jsx')).toBeNull();
    expect(cacheKey('golden_dust', '12 34', 3840, 2160, 1024)).toBe('/__tile/golden_dust/12%2034/3840x2160@1024');
  });
});
