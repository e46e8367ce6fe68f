// The backdrop wall's plan: which preset a region paints its wall from, the
// tile pool and the client of the tile baker worker, the gas palettes derived
// from a tile, and the wall's crossfade state. No three.js here: the pool
// holds whatever the engine's adopt callback makes of a bitmap.
import { hash2, mulberry32 } from './seed';
import { getPreset, PRESET_IDS } from './skyboxPresets';
import type { Palette, RGB } from '../palette';
import type { TileResult } from './tile-worker';

export const TILE_STEPS = [3840, 5120, 6144, 8192];
export const TILE_DEADLINE_MS = 90000;
export const MAX_ATTEMPTS = 2;
export const POOL_BUDGET = 320000000;
export const WALL_FADE_S = 25;

// ---- Presets per region -------------------------------------------------

/** The first draw of a region's wall stream. */
function firstPreset(SEED: number, skySeed: number): { id: string; s: () => number } {
  const s = mulberry32(hash2(SEED, (Math.floor(skySeed * 1000) ^ 0x5ce2) >>> 0));
  return { id: PRESET_IDS[Math.floor(s() * PRESET_IDS.length)], s };
}

/**
 * The wall preset of a region. A region after the first that drew the preset
 * of one of its two predecessors (their first draws) draws once more.
 */
export function presetForRegion(SEED: number, skySeedOf: (r: number) => number, ridx: number, pin?: string | null): string {
  if (pin) return pin;
  const { id, s } = firstPreset(SEED, skySeedOf(ridx));
  if (ridx <= 0) return id;
  const before = [ridx - 1, ridx - 2].filter((r) => r >= 0).map((r) => firstPreset(SEED, skySeedOf(r)).id);
  return before.includes(id) ? PRESET_IDS[Math.floor(s() * PRESET_IDS.length)] : id;
}

// ---- Keys, seeds and sizes ----------------------------------------------

/** A bare preset id becomes a key with the variant; a text holding "#" already is one. */
export function poolKey(presetOrKey: string, variant: number): string {
  return presetOrKey.includes('#') ? presetOrKey : `${presetOrKey}#${variant >>> 0}`;
}

export function bareId(key: string): string {
  const i = key.indexOf('#');
  return i < 0 ? key : key.slice(0, i);
}

/** The baker's seed of a region's tile: SEED XOR (variant x 0x9E3779B9), unsigned decimal. */
export function tileSeed(SEED: number, variant: number): string {
  return String((SEED ^ Math.imul(variant >>> 0, 0x9e3779b9)) >>> 0);
}

/** Tiles the pool may hold within the 320 MB video-memory budget (2 or 3). */
export function poolCapacity(w: number, h: number): number {
  return Math.max(2, Math.min(3, Math.floor(POOL_BUDGET / (w * h * 4))));
}

/**
 * Width of the scoring candidates: 1024 for every product tile size; a tile
 * pinned smaller than that (page tests on a software GPU) scores at half its width.
 */
export function scoreWidth(w: number): number {
  return w >= 2048 ? 1024 : Math.max(64, Math.floor(w / 2));
}

/**
 * Widths the `tile` pin takes besides the product steps: small tiles a
 * software GPU bakes in moments, for page tests and end-to-end runs.
 */
export const TILE_TEST_WIDTHS = [128, 256, 512, 1024, 2048];

/** The `tile` pin: one of the listed widths, else none (the default size applies). */
export function tileWidthPin(raw: string | null): number | null {
  if (raw === null || !/^\s*\d+\s*$/.test(raw)) return null;
  const w = Number(raw);
  return TILE_STEPS.includes(w) || TILE_TEST_WIDTHS.includes(w) ? w : null;
}

/** The `stripmp` pin, given in megapixels (0.02 to 40, clamped), as the pixels per strip the baker aims at. */
export function stripPixelsPin(raw: string | null): number | null {
  if (raw === null || raw.trim() === '') return null;
  const mp = Number(raw);
  if (!Number.isFinite(mp)) return null;
  return Math.round(Math.min(40, Math.max(0.02, mp)) * 1e6);
}

/**
 * Widths below the product steps that a tile baked on the page (no WebGL in
 * the worker, often a software GPU) steps down through before the wall is
 * given up: a small wall, magnified, beats none.
 */
export const PAGE_TILE_STEPS = [512, 1024, 2048];

/** The next smaller tile width (the page's smaller widths too when `onPage`), or null below the smallest. */
export function stepDown(w: number, onPage = false): number | null {
  const ladder = onPage ? [...PAGE_TILE_STEPS, ...TILE_STEPS] : TILE_STEPS;
  const lower = ladder.filter((s) => s < w);
  return lower.length ? lower[lower.length - 1] : null;
}

// ---- Derived palettes ---------------------------------------------------

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The SVG hue-rotate colour matrix (luma weights 0.213, 0.715, 0.072), clamped. */
export function hueRotate(c: RGB, deg: number): RGB {
  const a = (deg * Math.PI) / 180;
  const co = Math.cos(a);
  const si = Math.sin(a);
  const [r, g, b] = c;
  return [
    clamp01(r * (0.213 + 0.787 * co - 0.213 * si) + g * (0.715 - 0.715 * co - 0.715 * si) + b * (0.072 - 0.072 * co + 0.928 * si)),
    clamp01(r * (0.213 - 0.213 * co + 0.143 * si) + g * (0.715 + 0.285 * co + 0.14 * si) + b * (0.072 - 0.072 * co - 0.283 * si)),
    clamp01(r * (0.213 - 0.213 * co - 0.787 * si) + g * (0.715 - 0.715 * co + 0.715 * si) + b * (0.072 + 0.928 * co + 0.072 * si)),
  ];
}

export function hueOf([r, g, b]: RGB): number {
  const mx = Math.max(r, g, b);
  const d = mx - Math.min(r, g, b);
  if (d <= 0) return 0;
  let h = mx === r ? ((g - b) / d) % 6 : mx === g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
}

/** The gas palette of a tile's mean colour: base, a turned accent (never yellow-green), a light end. */
export function derivePal(col: RGB): Palette {
  const m = Math.max(col[0], col[1], col[2], 0.001);
  const H: RGB = [col[0] / m, col[1] / m, col[2] / m];
  let B = hueRotate(H, 38);
  const hb = hueOf(B);
  if (hb >= 60 && hb <= 150) B = hueRotate(H, -38);
  return {
    a: [0.6 * col[0], 0.6 * col[1], 0.6 * col[2]],
    b: B.map((v) => (0.88 * v + 0.12) * 0.92) as RGB,
    c: H.map((v) => Math.min(1, (0.55 * v + 0.45) * 1.05)) as RGB,
  };
}

/**
 * The palette of a baked tile, or null when the tile has no lit pixel: its
 * mean colour is then (0, 0, 0) and would grey the gas out, so the caller
 * keeps the provisional palette.
 */
export function tilePal(col: RGB | null | undefined): Palette | null {
  if (!col || !col.every((v) => Number.isFinite(v)) || Math.max(col[0], col[1], col[2]) < 0.001) return null;
  return derivePal(col);
}

const copyPal = (p: Palette): Palette => ({ a: [...p.a] as RGB, b: [...p.b] as RGB, c: [...p.c] as RGB });

/** The palette of a preset before its tile exists. */
export function provisionalPal(presetId: string, universe: Palette): Palette {
  const p = getPreset(bareId(presetId));
  if (!p) return copyPal(universe);
  const low = p.nebulaLow as RGB;
  return derivePal(Math.max(...low) < 0.22 ? (p.nebulaHigh as RGB) : low);
}

/** The per-region hue drift of the gas palette, degrees in [-13, 13). */
export function hueDrift(SEED: number, ridx: number): number {
  return ((hash2(SEED, (ridx ^ 0x8e27) >>> 0) % 977) / 977) * 26 - 13;
}

export function driftPal(p: Palette, dh: number): Palette {
  if (Math.abs(dh) < 0.5) return p;
  return { a: hueRotate(p.a, dh), b: hueRotate(p.b, dh), c: hueRotate(p.c, dh) };
}

// ---- Tile pool and the baker client -------------------------------------

export interface PoolEntry<T> {
  key: string;
  item: T;
  pal: Palette | null;
  gain: number;
}

export interface WorkerLike {
  postMessage(m: unknown): void;
  terminate(): void;
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror: ((e: { message?: string }) => void) | null;
}

export interface TileClientDeps<T> {
  SEED: number;
  makeWorker(): WorkerLike;
  /** The same baker on the page's thread, for where the worker has no WebGL (none: such a worker's jobs just fail). */
  makePageBaker?(): WorkerLike;
  /** The tile size wanted now (the drawing buffer only reaches its size after the first resize). */
  size(): { w: number; h: number };
  stripMp?: number | null;
  log(line: string): void;
  /** Turns a transferred bitmap into a pool item (a texture); the bitmap is the item's from now on. */
  adopt(bitmap: ImageBitmap, res: TileResult): T;
  free(item: T): void;
  /** A key bound to the wall's slot A or B is never evicted. */
  isBound(key: string): boolean;
  onTileBaked(key: string, entry: PoolEntry<T>): void;
  /** Wall-clock milliseconds (injected by tests). */
  now?: () => number;
}

interface Job {
  key: string;
  /** When the job's deadline clock started; null while a page-baked job waits for its first grant. */
  t: number | null;
  msg: Record<string, unknown>;
}

export class TileClient<T> {
  private worker: WorkerLike | null = null;
  /** Unavailable for the rest of the page's life. */
  unavailable = false;
  private workerFailures = 0;
  /** The baker runs on the page (its worker had no WebGL). */
  onPage = false;
  private jobId = 0;
  readonly jobs = new Map<number, Job>();
  private readonly inFlight = new Set<string>();
  private readonly attempts = new Map<string, number>();
  private readonly deferLogged = new Set<string>();
  private readonly giveUpLogged = new Set<string>();
  readonly pool = new Map<string, PoolEntry<T>>();
  variant = 0;
  lastPeak = -1;
  lastMs: TileResult['ms'] | null = null;
  /** The widest tile asked for from now on (lowered by timeouts and by tiles too slow for the page). */
  sizeCap = Infinity;
  private lastPosted = { w: 0, h: 0 };

  constructor(private readonly d: TileClientDeps<T>) {}

  private now(): number {
    return this.d.now ? this.d.now() : Date.now();
  }

  /** Tiles are being baked: the frame rate is no evidence for the auto-degrade. */
  get baking(): boolean {
    return this.jobs.size > 0;
  }

  capacity(): number {
    const { w, h } = this.tileSize();
    return poolCapacity(w, h);
  }

  tileSize(): { w: number; h: number } {
    const s = this.d.size();
    if (s.w <= this.sizeCap) return s;
    return { w: this.sizeCap, h: Math.round((this.sizeCap * 9) / 16) };
  }

  /** The pooled entry of a preset or key, or a bake started (nothing returned). */
  request(presetOrKey: string): PoolEntry<T> | null {
    const key = poolKey(presetOrKey, this.variant);
    const hit = this.pool.get(key);
    if (hit) return hit;
    if (this.inFlight.has(key)) return null;
    if ((this.attempts.get(key) ?? 0) >= MAX_ATTEMPTS) {
      if (!this.giveUpLogged.has(key)) {
        this.giveUpLogged.add(key);
        this.d.log(`backdrop tile gave up on ${key} after ${MAX_ATTEMPTS} attempts — this region flies without a far wall until the next border clears the counters`);
      }
      return null;
    }
    this.giveUpLogged.delete(key);
    const cap = this.capacity();
    if (this.pool.size >= cap && ![...this.pool.keys()].some((k) => !this.d.isBound(k))) {
      if (!this.deferLogged.has(key)) {
        this.deferLogged.add(key);
        this.d.log(`backdrop tile deferred for ${key}: pool ${this.pool.size}/${cap} and every tile is bound (crossfade) — retrying until a slot frees`);
      }
      return null;
    }
    const w = this.ensureWorker();
    if (!w) return null;
    const { w: tw, h: th } = this.tileSize();
    this.attempts.set(key, (this.attempts.get(key) ?? 0) + 1);
    const id = ++this.jobId;
    const variant = Number(key.slice(key.indexOf('#') + 1)) >>> 0;
    const job: Record<string, unknown> = {
      id, presetId: bareId(key), seed: tileSeed(this.d.SEED, variant), w: tw, h: th, scoreW: scoreWidth(tw),
    };
    if (this.d.stripMp) job.stripMp = this.d.stripMp;
    // On the page a job waits for the frame loop's grants: its clock starts at the first one.
    this.jobs.set(id, { key, t: this.onPage ? null : this.now(), msg: job });
    this.inFlight.add(key);
    this.lastPosted = { w: tw, h: th };
    w.postMessage(job);
    return null;
  }

  /** Clears every attempt counter (the pre-warm at a region's fourth sector). */
  clearAttempts(): void {
    this.attempts.clear();
  }

  private ensureWorker(): WorkerLike | null {
    if (this.unavailable) return null;
    if (this.worker) return this.worker;
    try {
      const w = this.d.makeWorker();
      this.listen(w);
      this.worker = w;
      return w;
    } catch (e) {
      this.unavailable = true;
      this.d.log(`backdrop tile worker refused to start: ${e instanceof Error ? e.message : String(e)}`);
      return null;
    }
  }

  /** Only the current baker is heard; a word from one already ended only gives its bitmap back. */
  private listen(w: WorkerLike): void {
    w.onmessage = (e) => {
      if (this.worker === w) this.onMessage(e.data);
      else (e.data as { bitmap?: ImageBitmap } | null)?.bitmap?.close?.();
    };
    w.onerror = (e) => {
      if (this.worker === w) this.onError(e?.message ?? 'error');
    };
  }

  private retire(id: number): Job | undefined {
    const j = this.jobs.get(id);
    if (!j) return undefined;
    this.jobs.delete(id);
    this.inFlight.delete(j.key);
    return j;
  }

  onMessage(data: unknown): void {
    if (!data || typeof data !== 'object') return;
    const m = data as Record<string, unknown>;
    const id = Number(m.id);
    const job = this.jobs.get(id);
    if (m.started === true) {
      if (job) job.t = this.now();
      return;
    }
    const bitmap = m.bitmap as ImageBitmap | undefined;
    if (!job) {
      // A late answer for a retired job: its bitmap is ours to close.
      bitmap?.close?.();
      return;
    }
    if (m.nogl === true && !this.onPage && this.d.makePageBaker) {
      this.moveToPage();
      return;
    }
    this.retire(id);
    if (m.slow === true) {
      bitmap?.close?.();
      // Not the key's fault: the next try is at a smaller size.
      this.attempts.set(job.key, Math.max(0, (this.attempts.get(job.key) ?? 1) - 1));
      this.d.log(`backdrop tile refused for ${job.key}: ${typeof m.error === 'string' ? m.error : 'too slow'}`);
      this.stepDown(true);
      return;
    }
    if (typeof m.error === 'string' || !bitmap) {
      this.lastPeak = -1;
      bitmap?.close?.();
      this.d.log(`backdrop tile failed for ${job.key}: ${typeof m.error === 'string' ? m.error : 'no image'}`);
      return;
    }
    const res = m as unknown as TileResult;
    this.attempts.delete(job.key);
    this.lastPeak = res.peak;
    this.lastMs = res.ms;
    const ms = res.ms ?? ({} as TileResult['ms']);
    const holes = Number(res.holes);
    const { w, h } = { w: bitmap.width || this.lastPosted.w, h: bitmap.height || this.lastPosted.h };
    this.d.log(
      `backdrop tile ${job.key}` +
        (typeof ms.cache === 'number' ? ` [cache ${ms.cache} ms]` : '') +
        (res.unscored ? ' [UNSCORED: all four rolls failed, printed roll 0]' : '') +
        `: ${w}x${h} peak=${res.peak} holes=${holes}${holes >= 0.9 ? ' [EMPTY?]' : ''} gain=${Number(res.gain).toFixed(2)}` +
        ` strips=${ms.strips} ms roll/gen/stats=${ms.roll}/${ms.gen}/${ms.stats} strip med/max=${ms.stripMed}/${ms.stripMax}`,
    );
    let item: T;
    try {
      item = this.d.adopt(bitmap, res);
    } catch (e) {
      bitmap.close?.();
      this.d.log(`backdrop tile failed for ${job.key}: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    const entry: PoolEntry<T> = { key: job.key, item, pal: tilePal(res.col), gain: Number(res.gain) || 1 };
    const cap = this.capacity();
    for (const k of [...this.pool.keys()]) {
      if (this.pool.size < cap) break;
      if (this.d.isBound(k)) continue;
      this.d.free(this.pool.get(k)!.item);
      this.pool.delete(k);
    }
    this.pool.delete(job.key);
    this.pool.set(job.key, entry);
    this.deferLogged.delete(job.key);
    this.d.onTileBaked(job.key, entry);
  }

  /**
   * The worker cannot draw (no WebGL on its canvas): every job in flight goes
   * to the page's baker, which keeps the same ids and keys, and the worker is
   * ended. The attempts already counted stand for the jobs they posted.
   */
  private moveToPage(): void {
    this.onPage = true;
    try {
      this.worker?.terminate();
    } catch {
      /* already gone */
    }
    this.worker = null;
    let w: WorkerLike;
    try {
      w = this.d.makePageBaker!();
    } catch (e) {
      this.unavailable = true;
      this.jobs.clear();
      this.inFlight.clear();
      this.d.log(`backdrop tile baker refused to start on the page: ${e instanceof Error ? e.message : String(e)}`);
      return;
    }
    this.listen(w);
    this.worker = w;
    this.d.log('backdrop tile worker has no WebGL; tiles bake on the page between frames');
    for (const j of this.jobs.values()) {
      j.t = null;
      w.postMessage(j.msg);
    }
  }

  /**
   * Smaller tiles from now on. Below the smallest a timeout changes nothing
   * more (the key's two attempts decide, until the next border); a tile too
   * slow for the page even at its smallest width drops the wall for the session.
   */
  private stepDown(slow: boolean): void {
    const cur = this.tileSize().w;
    const lower = stepDown(cur, this.onPage);
    if (lower !== null) {
      this.sizeCap = lower;
      this.d.log(
        slow
          ? `backdrop tiles step down to ${lower} px wide: a tile of ${cur} is too slow to bake on the page`
          : `backdrop tiles step down to ${lower} px wide after a timeout at ${cur}`,
      );
      return;
    }
    if (!slow) return;
    this.unavailable = true;
    for (const k of [...this.jobs.keys()]) this.retire(k);
    try {
      this.worker?.terminate();
    } catch {
      /* already gone */
    }
    this.worker = null;
    this.d.log(`backdrop wall dropped for this session: a tile of ${cur} px wide is too slow to bake on the page`);
  }

  onError(message: string): void {
    for (const k of this.inFlight) this.attempts.set(k, Math.max(0, (this.attempts.get(k) ?? 1) - 1));
    this.jobs.clear();
    this.inFlight.clear();
    try {
      this.worker?.terminate();
    } catch {
      /* already gone */
    }
    this.worker = null;
    this.workerFailures++;
    if (this.workerFailures === 1) this.d.log(`backdrop tile worker failed (${message}) — retrying once`);
    else {
      this.unavailable = true;
      this.d.log(`backdrop tile worker unavailable: ${message} — giving up for this session`);
    }
  }

  /**
   * The deadline, checked every frame. A machine whose GPU cannot bake a tile
   * in time gets smaller tiles from now on; the key's attempt counter (two,
   * cleared at the next border) decides whether it is asked for again.
   */
  tick(nowMs: number = this.now()): void {
    for (const [id, j] of [...this.jobs]) {
      if (j.t === null) continue;
      const age = nowMs - j.t;
      if (age < TILE_DEADLINE_MS) continue;
      this.retire(id);
      try {
        this.worker?.postMessage({ cancel: id });
      } catch {
        /* worker gone */
      }
      this.d.log(`backdrop tile timeout: ${j.key} after ${Math.round(age)} ms`);
      this.stepDown(false);
    }
  }

  dispose(): void {
    try {
      this.worker?.terminate();
    } catch {
      /* already gone */
    }
    this.worker = null;
    this.unavailable = true;
    this.jobs.clear();
    this.inFlight.clear();
    for (const e of this.pool.values()) this.d.free(e.item);
    this.pool.clear();
  }
}

// ---- The wall's crossfade -----------------------------------------------

/** Which keys the wall's two slots show, and the one crossfade that may run. */
export class WallFade {
  /** The key shown (slot A); null before the first tile. */
  cur: string | null = null;
  /** The key wanted. */
  next: string | null = null;
  slotB: string | null = null;
  mixing = false;
  t0 = 0;
  mix = 0;

  /**
   * A pooled tile for `key` is on offer: the page's first tile goes straight
   * into slot A ('first'), a later one starts a crossfade ('fade'). Ignored
   * unless it is the key wanted and not the one shown, and while a crossfade
   * runs: a running crossfade is never restarted; the next one waits.
   */
  offer(key: string, t: number): 'first' | 'fade' | null {
    if (key !== this.next || key === this.cur || this.mixing) return null;
    if (this.cur === null) {
      this.cur = key;
      return 'first';
    }
    this.slotB = key;
    this.mixing = true;
    this.t0 = t;
    this.mix = 0;
    return 'fade';
  }

  /** Advances the crossfade; true on the step where slot B becomes slot A. */
  step(t: number): boolean {
    if (!this.mixing) return false;
    this.mix = Math.min(1, Math.max(0, (t - this.t0) / WALL_FADE_S));
    if (this.mix < 1) return false;
    this.cur = this.slotB;
    this.slotB = null;
    this.mixing = false;
    this.mix = 0;
    return true;
  }

  bound(key: string): boolean {
    return key === this.cur || key === this.slotB;
  }
}
