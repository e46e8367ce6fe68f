// The arithmetic of the vertical-line detector: given a few bands of frame
// rows, find the column whose horizontal brightness step keeps one sign all
// the way down the frame and is sharp against its flanks. A quad border or a
// clipped rectangle leaves such a line, a few levels high, which the eye finds
// at once and no magnitude statistic does. No graphics here: the engine
// supplies the pixels, the tests supply known ones.

export interface ScanOptions {
  /** Half-width of the step window, in columns. */
  K?: number;
  /** Vote threshold of one row's step, in levels of 255. */
  MIN?: number;
  /** Flank distance, in columns. */
  D?: number;
  /** Smallest sharpness that is ranked. */
  SHARP?: number;
  /** Share of each bucket's sampled rows that must vote. */
  BAND_MIN?: number;
  bands?: number;
  /** Ask about this column instead of ranking. */
  atX?: number;
  log?: (line: string) => void;
  /** How many of the best columns to dump to the log. */
  dump?: number;
}

export interface ScanResult {
  x: number;
  agree: number;
  mean: number;
  rel: number;
  sharp: number;
  rows: number;
  prof: string | null;
}

/** Each band is split in an upper and a lower half, so votes fall in 2 x bands buckets. */
export const VS_SUB = 2;

const r2 = (v: number) => Math.round(v * 100) / 100;
const r3 = (v: number) => Math.round(v * 1000) / 1000;

/**
 * Scans RGBA rows of width W (the bands concatenated in band order) for the
 * strongest same-signed, sharp vertical step. Null when the frame is too
 * small or no column passes the gates.
 */
export function scanColumns(pixels: ArrayLike<number>, W: number, rows: number, options: ScanOptions = {}): ScanResult | null {
  const K = options.K ?? 6;
  const MIN = options.MIN ?? 0.15;
  const D = options.D ?? 24;
  const SHARP = options.SHARP ?? 2;
  const BAND_MIN = options.BAND_MIN ?? 0.5;
  const bands = Math.max(1, options.bands ?? 3);
  const bandRows = Math.floor(rows / bands);
  if (W < 2 * K + 1 || bandRows < 8) return null;

  const buckets = bands * VS_SUB;
  const pos = new Float64Array(W * buckets);
  const neg = new Float64Array(W * buckets);
  const sum = new Float64Array(W);
  const prefix = new Float64Array(W + 1);
  let n = 0;
  for (let b = 0; b < bands; b++) {
    for (let r = 0; r < bandRows; r += 2) {
      const bucket = b * VS_SUB + (r < bandRows / 2 ? 0 : 1);
      const row = (b * bandRows + r) * W * 4;
      prefix[0] = 0;
      for (let x = 0; x < W; x++) {
        const o = row + x * 4;
        prefix[x + 1] = prefix[x] + pixels[o] + pixels[o + 1] + pixels[o + 2];
      }
      for (let x = K; x < W - K; x++) {
        // Columns x+1..x+K against x-K..x-1: the column itself sits between.
        const right = prefix[x + K + 1] - prefix[x + 1];
        const left = prefix[x] - prefix[x - K];
        const step = (right - left) / (3 * K);
        if (step > MIN) pos[x * buckets + bucket]++;
        else if (step < -MIN) neg[x * buckets + bucket]++;
        sum[x] += step;
      }
      n++;
    }
  }
  if (n === 0) return null;

  const need = (bandRows / 4) * BAND_MIN;
  const inRange = (x: number) => x >= K && x < W - K;
  const absMean = (x: number) => Math.abs(sum[x] / n);
  let typical = 0;
  let typN = 0;
  for (let x = K; x < W - K; x += 7) {
    typical += absMean(x);
    typN++;
  }
  typical = Math.max(0.001, typN ? typical / typN : 0);

  const column = (x: number) => {
    let p = 0;
    let q = 0;
    let band = true;
    for (let k = 0; k < buckets; k++) {
      const a = pos[x * buckets + k];
      const c = neg[x * buckets + k];
      p += a;
      q += c;
      if (a + c < need) band = false;
    }
    const agree = p + q > 0 ? Math.max(p, q) / (p + q) : 0;
    const mean = absMean(x);
    let flank = 0;
    let fn = 0;
    for (const f of [x - D, x + D]) {
      if (inRange(f)) {
        flank += absMean(f);
        fn++;
      }
    }
    flank = fn ? flank / fn : 0;
    const sharp = mean / Math.max(0.001, flank);
    return { votes: p + q, band, agree, mean, sharp, rel: mean / typical };
  };
  const profile = (x: number) => {
    const parts: string[] = [];
    for (let o = -24; o <= 24; o += 2) parts.push(inRange(x + o) ? (sum[x + o] / n).toFixed(2) : '-');
    return parts.join(',');
  };
  const result = (x: number, c: ReturnType<typeof column>): ScanResult => ({
    x, agree: r3(c.agree), mean: r2(c.mean), rel: r2(c.rel), sharp: r2(c.sharp), rows: n, prof: profile(x),
  });

  if (options.atX !== undefined) {
    const x = Math.round(options.atX);
    return inRange(x) ? result(x, column(x)) : null;
  }

  let active = 0;
  let passedBand = 0;
  let passedSharp = 0;
  let bestAgree = 0;
  let bestSharp = 0;
  let best: { x: number; c: ReturnType<typeof column>; score: number } | null = null;
  const ranked: { x: number; c: ReturnType<typeof column>; score: number }[] = [];
  for (let x = K; x < W - K; x++) {
    const c = column(x);
    if (c.votes < 0.2 * n) continue;
    active++;
    if (!c.band) continue;
    passedBand++;
    const score = c.agree * c.mean;
    if (options.log && options.dump) ranked.push({ x, c, score });
    bestAgree = Math.max(bestAgree, c.agree);
    bestSharp = Math.max(bestSharp, c.sharp);
    if (c.sharp < SHARP) continue;
    passedSharp++;
    if (!best || score > best.score) best = { x, c, score };
  }
  if (options.log) {
    const dump = Math.max(0, Math.min(3, options.dump ?? 0));
    ranked.sort((a, b) => b.score - a.score);
    for (const { x, c } of ranked.slice(0, dump)) {
      options.log(
        `vscan DUMP x=${x} agree=${r3(c.agree)} mean=${r2(c.mean)} rel=${r2(c.rel)} sharp=${r2(c.sharp)} prof ${profile(x)}`,
      );
    }
    options.log(
      `vscan STAT best_agree=${r3(bestAgree)} best_sharp=${r2(bestSharp)} passed_band=${passedBand} passed_sharp=${passedSharp} cols=${active}`,
    );
  }
  return best ? result(best.x, best.c) : null;
}

/** A scan result that counts as a line: agreement alone also fires on smooth glows. */
export function fires(r: ScanResult | null, agreeMin = 0.97): boolean {
  return !!r && r.agree >= agreeMin && r.mean >= 1.0;
}

export interface GroupScan {
  name: string;
  sharp: number;
  mean: number;
  rel: number;
}

export interface Verdict {
  owner: string;
  transient: boolean;
  drops: { name: string; drop: number; sharp: number; mean: number; rel: number }[];
}

/**
 * Names the group whose removal makes the line go away. `control` is the
 * re-render with nothing hidden (null when the column fell out of range).
 */
export function bisectVerdict(hitSharp: number, control: GroupScan | null, groups: GroupScan[]): Verdict {
  const cs = control?.sharp ?? 0;
  const drops = groups
    .map((g) => ({ name: g.name, drop: cs > 0 ? 1 - g.sharp / cs : 0, sharp: g.sharp, mean: g.mean, rel: g.rel }))
    .sort((a, b) => b.drop - a.drop);
  const lost = hitSharp > 0 ? 1 - cs / hitSharp : 1;
  if (!control || lost >= 0.4) {
    return { owner: `TRANSIENT(control lost ${Math.round(Math.max(0, Math.min(1, lost)) * 100)}%)`, transient: true, drops };
  }
  const top = drops[0];
  const runner = drops[1]?.drop ?? 0;
  const clear = top && top.drop >= 0.25 && top.drop >= 2 * Math.max(0, runner);
  return { owner: clear ? top.name : 'unclear', transient: false, drops };
}
