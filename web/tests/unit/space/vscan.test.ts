import { describe, expect, test } from 'vitest';
import { bisectVerdict, fires, scanColumns } from '../../../src/js/space/lite/vscan-core';

const W = 200;
const ROWS = 288;

/** A frame of three 96-row bands whose grey level is f(x, y). */
function frame(f: (x: number, y: number) => number, w = W, rows = ROWS): Uint8ClampedArray {
  const px = new Uint8ClampedArray(w * rows * 4);
  for (let y = 0; y < rows; y++) {
    for (let x = 0; x < w; x++) {
      const v = f(x, y);
      const o = (y * w + x) * 4;
      px[o] = px[o + 1] = px[o + 2] = v;
      px[o + 3] = 255;
    }
  }
  return px;
}

describe('vertical-line detector core', () => {
  test('a one-pixel step of four levels down the whole frame fires, sharp and in agreement', () => {
    // A dim background with a little row-to-row texture, stepping up by 4 at x = 120.
    const px = frame((x, y) => 20 + ((x * 7 + y * 3) % 2) + (x >= 120 ? 4 : 0));
    const lines: string[] = [];
    const r = scanColumns(px, W, ROWS, { log: (l) => lines.push(l), dump: 2 });
    expect(r).not.toBeNull();
    expect(Math.abs(r!.x - 119.5)).toBeLessThanOrEqual(1.5);
    expect(r!.agree).toBeGreaterThan(0.97);
    expect(r!.sharp).toBeGreaterThan(2);
    expect(r!.mean).toBeGreaterThanOrEqual(1);
    expect(r!.rows).toBe(144);
    expect(fires(r)).toBe(true);
    expect(r!.prof!.split(',')).toHaveLength(25);
    expect(lines.filter((l) => l.startsWith('vscan DUMP x='))).toHaveLength(2);
    expect(lines.at(-1)).toMatch(/^vscan STAT best_agree=[\d.]+ best_sharp=[\d.]+ passed_band=\d+ passed_sharp=\d+ cols=\d+$/);
  });

  test('a smooth vertical glow has no sharp column and does not fire', () => {
    const px = frame((x) => 10 + 120 * Math.exp(-(((x - 100) / 90) ** 2)));
    const r = scanColumns(px, W, ROWS);
    expect(fires(r)).toBe(false);
    // Asked about its steepest flank, the glow is no sharper than its surroundings.
    const flank = scanColumns(px, W, ROWS, { atX: 36 });
    expect(flank!.agree).toBeGreaterThan(0.97);
    expect(flank!.sharp).toBeLessThan(2);
  });

  test('a hard-edged blob confined to one band fails the per-bucket test', () => {
    const px = frame((x, y) => (y >= 100 && y < 180 && x >= 80 ? 120 : 10));
    const lines: string[] = [];
    expect(scanColumns(px, W, ROWS, { log: (l) => lines.push(l) })).toBeNull();
    expect(lines.at(-1)).toContain('passed_band=0');
  });

  test.each([
    ['narrower than 2K + 1 columns', 12, 288],
    ['fewer than 8 rows per band', 64, 23],
  ])('a frame %s gives null', (_n, w, rows) => {
    const px = frame((x) => (x > w / 2 ? 200 : 0), w, rows);
    expect(scanColumns(px, w, rows)).toBeNull();
  });

  test('asking about a column outside the scanned range gives null', () => {
    const px = frame(() => 10);
    expect(scanColumns(px, W, ROWS, { atX: 3 })).toBeNull();
    expect(scanColumns(px, W, ROWS, { atX: 100 })!.agree).toBe(0);
  });
});

describe('bisection verdict', () => {
  const g = (name: string, sharp: number) => ({ name, sharp, mean: 3, rel: 5 });
  test('the group whose removal kills the line owns it', () => {
    const v = bisectVerdict(40, g('control', 40), [g('stars', 39), g('planets', 1), g('dust', 38)]);
    expect(v.owner).toBe('planets');
    expect(v.drops[0].name).toBe('planets');
  });
  test('two groups that both matter leave it unclear', () => {
    expect(bisectVerdict(40, g('control', 40), [g('halos', 10), g('planets', 12)]).owner).toBe('unclear');
  });
  test('a line the control lost is transient', () => {
    const v = bisectVerdict(40, g('control', 20), [g('planets', 1)]);
    expect(v.transient).toBe(true);
    expect(v.owner).toBe('TRANSIENT(control lost 50%)');
    expect(bisectVerdict(40, null, []).owner).toBe('TRANSIENT(control lost 100%)');
  });
});
