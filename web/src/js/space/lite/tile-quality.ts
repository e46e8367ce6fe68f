// Measurement of a backdrop tile on an 80 x 45 squeeze: the brightness-weighted
// colour the engine turns into its gas palette, a score for choosing between
// candidates, emptiness, and the brightness gain of the wall shader.
export const SQ_W = 80;
export const SQ_H = 45;
const N = SQ_W * SQ_H;
/** A squeezed pixel brighter than this is lit. */
export const LIT = 28;
/** A column whose brightest pixel is under this is a hole; a tile under it is black. */
export const DARK = 12;

export interface TileStats {
  lit: number;
  max: number;
  holes: number;
  col: [number, number, number];
  score: number;
}

type Drawable = CanvasImageSource & { width: number; height: number };

function isPixels(v: unknown): v is ArrayLike<number> {
  return !!v && typeof (v as ArrayLike<number>).length === 'number' && (v as ArrayLike<number>).length >= N * 4;
}

/** A canvas in, 80 x 45 RGBA pixels out (a plain scaled draw, canvas defaults). */
export function squeezeTile(src: Drawable): Uint8ClampedArray {
  const c = new OffscreenCanvas(SQ_W, SQ_H);
  const g = c.getContext('2d');
  if (!g) throw new Error('no 2D context for the squeeze');
  g.drawImage(src, 0, 0, SQ_W, SQ_H);
  return g.getImageData(0, 0, SQ_W, SQ_H).data;
}

function pixelsOf(src: Drawable | ArrayLike<number>): ArrayLike<number> {
  return isPixels(src) ? src : squeezeTile(src as Drawable);
}

/** Statistics of a tile (a canvas, or its squeezed pixels); null when it cannot be measured. */
export function tileStats(src: Drawable | ArrayLike<number> | null | undefined): TileStats | null {
  try {
    if (!src) return null;
    const px = pixelsOf(src);
    let lit = 0;
    let sr = 0;
    let sg = 0;
    let sb = 0;
    let sw = 0;
    let m1 = 0;
    let m2 = 0;
    let max = 0;
    let edge = 0;
    let prev = 0;
    const colMax = new Float64Array(SQ_W);
    for (let i = 0; i < N; i++) {
      const r = px[i * 4];
      const g = px[i * 4 + 1];
      const b = px[i * 4 + 2];
      const v = (r + g + b) / 3;
      if (!Number.isFinite(v)) return null;
      const c = i % SQ_W;
      if (v > LIT) {
        lit++;
        sr += r * v;
        sg += g * v;
        sb += b * v;
        sw += v;
        m1 += v;
        m2 += v * v;
      }
      if (v > max) max = v;
      if (v > colMax[c]) colMax[c] = v;
      if (c !== 0) edge += Math.abs(v - prev);
      prev = v;
    }
    let holes = 0;
    for (let c = 0; c < SQ_W; c++) if (colMax[c] < DARK) holes++;
    const col: [number, number, number] = sw > 0 ? [sr / (sw * 255), sg / (sw * 255), sb / (sw * 255)] : [0, 0, 0];
    const mean = lit ? m1 / lit : 0;
    const std = lit ? Math.sqrt(Math.max(0, m2 / lit - mean * mean)) : 0;
    const litShare = lit / N;
    const cov = Math.max(0, 1 - Math.abs(litShare - 0.42) / 0.42);
    const score = 0.4 * cov + 0.3 * Math.min(1, std / 45) + 0.3 * Math.min(1, edge / 21600);
    return { lit: litShare, max, holes: holes / SQ_W, col, score };
  } catch {
    return null;
  }
}

/** The brightness gain the wall shader applies: 1, or 1.05 < gain <= 2.5. */
export function tileGain(src: Drawable | ArrayLike<number> | null | undefined): number {
  try {
    if (!src) return 1;
    const px = pixelsOf(src);
    const vals: number[] = [];
    for (let i = 0; i < N; i++) {
      const v = (px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2]) / 3;
      if (v > LIT) vals.push(v);
    }
    if (!vals.length) return 1;
    vals.sort((a, b) => a - b);
    const p95 = vals[Math.min(vals.length - 1, Math.floor(0.95 * vals.length))];
    const gain = Math.min(2.5, 200 / Math.max(p95, 1));
    return gain <= 1.05 ? 1 : gain;
  } catch {
    return 1;
  }
}

/** Upper bound of strips per tile: finer cutting costs more than it saves. */
export const MAX_STRIPS = 256;
export const STRIP_TARGET0 = 350000;

/** Strip count of a w x h tile for a target of P pixels per strip: equal widths that divide w. */
export function stripCount(w: number, h: number, P: number): number {
  const want = Math.min(MAX_STRIPS, Math.max(1, Math.ceil((w * h) / Math.max(1, P))));
  for (let n = want; n <= MAX_STRIPS; n++) if (w % n === 0) return n;
  return 1;
}

/** The adapted strip target after a bake whose mean strip time was meanMs (aim: 60 ms a strip). */
export function adaptStripTarget(target: number, meanMs: number): number {
  if (!(meanMs > 1)) return target;
  const k = Math.min(2, Math.max(0.5, 60 / meanMs));
  return Math.min(4000000, Math.max(50000, target * k));
}

/** The art version in the worker's script name, or null (a development server: cache off). */
export function artVersion(url: string): string | null {
  const m = /\/tile-worker-([A-Za-z0-9_-]{6,})\.js(?:$|[?#])/.exec(url);
  return m ? m[1] : null;
}

export function cacheKey(presetId: string, seed: string, w: number, h: number, scoreW: number): string {
  return `/__tile/${encodeURIComponent(presetId)}/${encodeURIComponent(seed)}/${w}x${h}@${scoreW}`;
}

/** The upper median of a list of strip times: element floor(n / 2) of the sorted times. */
export function upperMedian(times: number[]): number {
  if (!times.length) return 0;
  const s = [...times].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
