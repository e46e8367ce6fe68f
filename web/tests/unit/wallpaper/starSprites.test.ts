import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import {
  RD, discKey, reflectionVeil, starDiscPixels, starDiscSprite, starSpots, spotShade, veilPixels, zodiI, zodiPixels,
} from '../../../src/js/space/lite/starSprites';
import { discOpacity } from '../../../src/js/space/lite/starBuild';
import { STAR_CLASSES } from '../../../src/js/space/lite/systemStar';
import { SHARED_MAPS, disposeTree, parseRgba } from '../../../src/js/space/lite/glow';
import { regionGlowRGB, unitLuma } from '../../../src/js/space/lite/hueLock';

const alphaAt = (px: Uint8ClampedArray, n: number, x: number, y: number) => px[(y * n + x) * 4 + 3];

describe('star disc', () => {
  test('the photosphere is darker at its limb than inside; the rim of the quad is empty', () => {
    // A dim class so the disc is not saturated: the limb darkening shows in the alpha.
    const cls = { inner: 'rgba(255,240,220,0.5)', outer: 'rgba(255,200,150,0.3)', act: 0.3 };
    const n = 128;
    const px = starDiscPixels(n, cls, 3);
    const mid = n / 2;
    let inner = 0;
    let limb = 0;
    for (let a = 0; a < 16; a++) {
      const c = Math.cos((a * Math.PI) / 8);
      const s = Math.sin((a * Math.PI) / 8);
      inner += alphaAt(px, n, Math.round(mid + c * 0.1 * mid), Math.round(mid + s * 0.1 * mid));
      limb += alphaAt(px, n, Math.round(mid + c * 0.36 * mid), Math.round(mid + s * 0.36 * mid));
    }
    expect(limb).toBeLessThan(0.8 * inner);
    for (let i = 0; i < n; i++) {
      expect(alphaAt(px, n, i, 0)).toBeLessThanOrEqual(1);
      expect(alphaAt(px, n, 0, i)).toBeLessThanOrEqual(1);
    }
  });

  test('spots only on active stars, inside the photosphere, darkest at their centres', () => {
    expect(starSpots(0.45, 1)).toEqual([]);
    const spotted = Array.from({ length: 64 }, (_, s) => starSpots(0.95, s)).filter((x) => x.length);
    expect(spotted.length).toBeGreaterThan(20);
    for (const list of spotted) {
      expect(list.length).toBeLessThanOrEqual(3);
      for (const s of list) expect(Math.hypot(s.x, s.y)).toBeLessThanOrEqual(0.72 * RD);
    }
    expect([spotShade(0).k, spotShade(0.75).k, spotShade(1).k]).toEqual([0.4, 0.72, 1]);
  });

  test('two stars of one class and seed bucket share a texture that outlives the first sector', () => {
    const cls = STAR_CLASSES[3];
    expect(discKey(cls, 9)).toBe(discKey(cls, 1));
    expect(new Set(Array.from({ length: 64 }, (_, s) => discKey(cls, s))).size).toBe(8);
    const a = starDiscSprite(700, cls, 1, 9, 32);
    const b = starDiscSprite(700, cls, 1, 1, 32);
    expect(a.material.map).toBe(b.material.map);
    const g = new THREE.Group();
    g.add(a);
    disposeTree(g);
    expect(SHARED_MAPS.has(b.material.map!)).toBe(true);
    expect(reflectionVeil(10, 0.7).material.map).toBe(reflectionVeil(20, 0.5).material.map);
  });

  test.each([[1, 1], [0.5, 0.75], [0, 0.5]])('exposure %f keeps the disc at %f', (e, o) => {
    expect(discOpacity(e)).toBeCloseTo(o, 9);
  });
});

describe('veil and zodiacal light', () => {
  test('the zodiacal cone is exactly 0 at every border and brightest near the star', () => {
    for (let i = 0; i <= 20; i++) {
      const t = i / 20;
      expect(zodiI(0, 2 * t - 1)).toBe(0);
      expect(zodiI(1, 2 * t - 1)).toBe(0);
      expect(zodiI(t, 1)).toBe(0);
      expect(zodiI(t, -1)).toBe(0);
    }
    expect(zodiI(0.12, 0)).toBeGreaterThan(zodiI(0.5, 0));
    const px = zodiPixels(64, 24);
    for (let x = 0; x < 64; x++) expect([px[x * 4 + 3], px[(23 * 64 + x) * 4 + 3]]).toEqual([0, 0]);
  });

  test('the veil has no square border', () => {
    const n = 64;
    const px = veilPixels(n);
    for (let i = 0; i < n; i++) {
      for (const [x, y] of [[i, 0], [0, i], [i, n - 1], [n - 1, i]]) expect(alphaAt(px, n, x, y)).toBeLessThanOrEqual(1);
    }
    let some = 0;
    for (let i = 3; i < px.length; i += 4) some = Math.max(some, px[i]);
    expect(some).toBeGreaterThan(20);
  });
});

describe('hue lock', () => {
  test('glow strings from the palette tones, completed by the caller; pixel tones keep only their hue', () => {
    const g = regionGlowRGB({ a: [0.1, 0.05, 0.2], b: [0.5, 1.2, -0.1], c: [1, 1, 1] });
    expect(g.inner + '0.3)').toBe('rgba(128,255,0,0.3)');
    expect(g.outer + '0.1)').toBe('rgba(26,13,51,0.1)');
    expect(parseRgba(g.inner + '0.3)')).toEqual([128, 255, 0, 0.3]);
    const u = unitLuma([0.2, 0.4, 0.1]);
    expect(0.3 * u[0] + 0.59 * u[1] + 0.11 * u[2]).toBeCloseTo(1, 9);
    expect(u[0] / u[1]).toBeCloseTo(0.5, 9);
    expect(unitLuma([0, 0, 0])).toEqual([0, 0, 0]);
    expect(unitLuma([0.01, 0.01, 0.01])[0]).toBeCloseTo(0.01 / 0.12, 9);
  });
});
