// The backdrop tile baker: a module worker that rolls four small wall
// candidates, keeps the best-scoring one, prints it at full size in equal
// vertical strips (yielding between them so the wallpaper's own frames get
// the shared GPU), measures it and hands back a flipped ImageBitmap. Jobs run
// one at a time on one promise chain and on one reused drawing context.
// Where the worker gets no WebGL the same baker runs on the page, paced by
// the frame loop (tilePace).
import './worker-dom-shim';
import { NoDrawingContext, registerSpace2D, Space2D, Space2DContext } from './space-scene-2d.umd';
import { buildParams } from './SkyboxGenerator';
import { SlowBake, slicePixels, workerPace, type Pace } from './tilePace';
import {
  adaptStripTarget, artVersion, cacheKey, DARK, squeezeTile, stripCount, STRIP_TARGET0, tileGain, tileStats,
  upperMedian, type TileStats,
} from './tile-quality';

export interface TileJob {
  id: number;
  presetId: string;
  seed: string;
  w: number;
  h: number;
  scoreW: number;
  stripMp?: number;
}

export interface TileTimings {
  roll: number;
  gen: number;
  stats: number;
  flip: number;
  strips: number;
  stripMed: number;
  stripMax: number;
  cache?: number;
}

export interface TileResult {
  col: [number, number, number];
  gain: number;
  peak: number;
  holes: number;
  ms: TileTimings;
  unscored: boolean;
}

export type Post = (msg: unknown, transfer?: Transferable[]) => void;

export const CACHE_PREFIX = 'calyvane-tile-';
export const CACHE_ENTRIES = 6;
/** The cache never holds more than this many bytes of PNG (large tiles are tens of megabytes each). */
export const CACHE_BYTES = 200 * 1024 * 1024;

const now = () => performance.now();

export interface BakerOptions {
  /** How renders are drawn and the baker yields (the worker's by default). */
  pace?: Pace;
  /** Posts a start acknowledgment again after each candidate and strip (the page's baker: its deadline measures progress). */
  progress?: boolean;
}

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

interface Baked extends TileResult {
  bitmap: ImageBitmap;
  canvas: AnyCanvas;
}
type BakeOutcome = Baked | { error: string; slow?: boolean } | null;

/** A 2D canvas of w x h: an OffscreenCanvas where there is one, else a page canvas. */
function newCanvas2D(w: number, h: number): AnyCanvas {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(w, h);
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

export class TileBaker {
  private ctx: Space2DContext | null = null;
  readonly cancelled = new Set<number>();
  stripTarget = STRIP_TARGET0;
  private chain: Promise<void> = Promise.resolve();
  private store: Promise<Cache | null> | null = null;

  private readonly pace: Pace;
  /** Closed: every job is abandoned at its next check and nothing more is posted. */
  private closed = false;

  constructor(
    private readonly post: Post,
    readonly version: string | null,
    private readonly opts: BakerOptions = {},
  ) {
    this.pace = opts.pace ?? workerPace;
  }

  /** The one drawing context of the worker, rebuilt only when the browser took it away. */
  private context(): Space2DContext {
    if (!this.ctx || this.ctx.lost) {
      this.ctx?.destroy();
      this.ctx = new Space2DContext();
    }
    return this.ctx;
  }

  /**
   * Ends the baker (a page baker that is done with): the running job stops at
   * its next check, nothing more is posted, and the drawing context goes back
   * to the browser once the job chain has settled.
   */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    void this.chain.finally(() => {
      this.ctx?.destroy();
      this.ctx = null;
    });
  }

  private isCancelled(id: number): boolean {
    return this.closed || this.cancelled.has(id);
  }

  private progress(id: number): void {
    if (this.opts.progress) this.safePost({ id, started: true });
  }

  onMessage(data: unknown): void {
    if (!data || typeof data !== 'object') return;
    const m = data as Record<string, unknown>;
    if ('cancel' in m) {
      const id = Number(m.cancel);
      if (Number.isFinite(id)) this.cancelled.add(id);
      return;
    }
    const job = m as unknown as TileJob;
    this.chain = this.chain
      .then(() => this.run(job))
      .catch((e) => {
        this.safePost({ id: job.id, error: 'bake chain: ' + messageOf(e) });
      });
  }

  /** Resolves when every job queued so far has finished. */
  idle(): Promise<void> {
    return this.chain;
  }

  private safePost(msg: unknown, transfer?: Transferable[]): void {
    if (this.closed) return;
    try {
      this.post(msg, transfer);
    } catch {
      /* the page is gone */
    }
  }

  private takeCancel(id: number): boolean {
    if (this.closed) return true;
    if (!this.cancelled.has(id)) return false;
    this.cancelled.delete(id);
    return true;
  }

  async run(job: TileJob): Promise<void> {
    const id = job.id;
    this.safePost({ id, started: true });
    let out: BakeOutcome;
    try {
      const hit = await this.cacheRead(job);
      if (hit) {
        if (this.takeCancel(id)) {
          hit.bitmap.close();
          return;
        }
        const { bitmap, ...rest } = hit;
        this.safePost({ id, bitmap, ...rest }, [bitmap]);
        return;
      }
      out = await this.bake(job);
    } catch (e) {
      this.cancelled.delete(id);
      // No drawing context here: the page may bake where this thread cannot.
      this.safePost({ id, error: messageOf(e), ...(e instanceof NoDrawingContext ? { nogl: true } : {}) });
      return;
    }
    if (this.takeCancel(id)) {
      if (out && 'bitmap' in out) out.bitmap.close();
      return;
    }
    if (!out) {
      this.safePost({ id, error: 'bake returned null with no reason (unaccounted path)' });
      return;
    }
    if ('error' in out) {
      this.safePost({ id, error: out.error, ...(out.slow ? { slow: true } : {}) });
      return;
    }
    const { bitmap, canvas, ...rest } = out;
    this.safePost({ id, bitmap, ...rest }, [bitmap]);
    // The next job must not wait for the encode.
    void this.cacheWrite(job, canvas, rest).catch(() => {});
  }

  async bake(job: TileJob): Promise<BakeOutcome> {
    const { id, presetId, w, h } = job;
    const scoreW = Math.max(16, Math.floor(job.scoreW) || 1024);
    const scoreH = Math.round((scoreW * 9) / 16);
    // Taken first: a thread without a drawing context fails at once, before any roll.
    this.context();
    const full = buildParams(w, h, { seed: candidateSeed(job, 0), presetId });
    const cancelled = () => this.isCancelled(id);
    const t0 = now();
    let best = -1;
    let bestScore = -Infinity;
    let threw = 0;
    let inRow = 0;
    let nocanvas = 0;
    let nostats = 0;
    try {
      this.pace.plan(4 * slicePixels(scoreW, scoreH, full.params.nebulaLayers) + slicePixels(w, h, full.params.nebulaLayers));
      for (let t = 0; t < 4; t++) {
        if (cancelled()) return null;
        const seed = candidateSeed(job, t);
        try {
          const canvas = await this.candidate(seed, presetId, scoreW, scoreH, cancelled);
          if (canvas === null) return null;
          inRow = 0;
          if (!canvas) nocanvas++;
          else {
            const s = tileStats(squeezeTile(canvas));
            if (!s) nostats++;
            else if (s.score > bestScore) {
              bestScore = s.score;
              best = t;
            }
          }
        } catch (e) {
          // An unknown preset fails the same way at every size: no point rolling on.
          if (/^unknown skybox preset: /.test(messageOf(e)) || e instanceof SlowBake) throw e;
          threw++;
          inRow++;
          // Two in a row is a lost context in disguise: stop rolling, still print.
          if (inRow >= 2) break;
        }
        this.progress(id);
        if (t < 3) await this.pace.between();
      }
    } catch (e) {
      if (e instanceof SlowBake) return { error: e.message, slow: true };
      throw e;
    }
    const unscored = best < 0;
    const winner = candidateSeed(job, unscored ? 0 : best);
    const roll = now() - t0;

    const t1 = now();
    let printed: Awaited<ReturnType<TileBaker['printStrips']>>;
    try {
      printed = await this.printStrips(job, winner);
    } catch (e) {
      if (e instanceof SlowBake) return { error: e.message, slow: true };
      throw e;
    }
    if (printed === null) return null;
    const gen_ = now() - t1;
    if (!printed.canvas) {
      const scoring = unscored ? `FAILED: threw=${threw} nocanvas=${nocanvas} nostats=${nostats}` : 'ok';
      return { error: `strip render produced no canvas (${w}x${h}, scoring ${scoring})` };
    }
    const n = printed.times.length;

    const t2 = now();
    let stats: TileStats | null = null;
    let gain = 1;
    try {
      const sq = squeezeTile(printed.canvas);
      stats = tileStats(sq);
      gain = tileGain(sq);
    } catch {
      stats = null;
    }
    const statsMs = now() - t2;
    if (!stats) return { error: `tile measurement failed (${w}x${h}, strips=${n})` };
    if (stats.max < DARK) {
      return { error: `tile rendered black (max=${Math.round(stats.max)}, holes=${stats.holes.toFixed(2)}, ${w}x${h}, strips=${n})` };
    }
    const t3 = now();
    const bitmap = await createImageBitmap(printed.canvas, { imageOrientation: 'flipY' });
    const flip = now() - t3;
    return {
      bitmap,
      canvas: printed.canvas,
      col: stats.col,
      gain,
      peak: Math.round(stats.max),
      holes: Math.round(stats.holes * 100) / 100,
      unscored,
      ms: {
        roll: Math.round(roll),
        gen: Math.round(gen_),
        stats: Math.round(statsMs),
        flip: Math.round(flip),
        strips: n,
        stripMed: Math.round(upperMedian(printed.times)),
        stripMax: Math.round(Math.max(0, ...printed.times)),
      },
    };
  }

  /**
   * One scoring candidate through the recipe builder at candidate size, read
   * from the renderer's own canvas; null when the job was cancelled meanwhile.
   */
  private async candidate(
    seed: string, presetId: string, w: number, h: number, cancelled: () => boolean,
  ): Promise<AnyCanvas | null | undefined> {
    const recipe = buildParams(w, h, { seed, presetId });
    const r = new Space2D('carpet_' + recipe.seed, this.context());
    try {
      if (!(await this.pace.draw(r.begin(w, h, recipe.params), cancelled))) return null;
      return r.canvas;
    } finally {
      r.dispose();
    }
  }

  /** Prints the winner in equal vertical strips; null when cancelled. */
  private async printStrips(job: TileJob, seed: string): Promise<{ canvas: AnyCanvas | null; times: number[] } | null> {
    const { id, presetId, w, h } = job;
    const pin = typeof job.stripMp === 'number' && job.stripMp > 0 ? job.stripMp : null;
    const recipe = buildParams(w, h, { seed, presetId });
    const n = stripCount(w, h, pin ?? this.stripTarget);
    const sw = w / n;
    const r = new Space2D('carpet_' + seed, this.context());
    const cancelled = () => this.isCancelled(id);
    const times: number[] = [];
    try {
      const canvas = newCanvas2D(w, h);
      const g = canvas.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
      if (!g) return { canvas: null, times };
      const [ox, oy] = recipe.params.offset;
      for (let i = 0; i < n; i++) {
        if (cancelled()) return null;
        const t = now();
        const job = r.begin(sw, h, { ...recipe.params, offset: [ox + i * sw, oy] });
        if (!(await this.pace.draw(job, cancelled))) return null;
        // The strip's time is the GPU's, not the time to queue its draws.
        job.sync();
        g.drawImage(r.canvas, i * sw, 0);
        times.push(now() - t);
        this.progress(id);
        if (i < n - 1) await this.pace.between();
      }
      if (pin === null) {
        const mean = times.reduce((a, b) => a + b, 0) / Math.max(1, times.length);
        this.stripTarget = adaptStripTarget(this.stripTarget, mean);
      }
      return { canvas, times };
    } finally {
      r.dispose();
    }
  }

  private openStore(): Promise<Cache | null> {
    if (!this.store) {
      this.store = (async () => {
        if (!this.version || typeof caches === 'undefined') return null;
        const name = CACHE_PREFIX + this.version;
        try {
          for (const k of await caches.keys()) if (k.startsWith(CACHE_PREFIX) && k !== name) await caches.delete(k);
        } catch {
          /* old stores stay; this one still works */
        }
        return caches.open(name);
      })().catch(() => null);
    }
    return this.store;
  }

  private async cacheRead(job: TileJob): Promise<(TileResult & { bitmap: ImageBitmap }) | null> {
    try {
      const store = await this.openStore();
      if (!store) return null;
      const res = await store.match(cacheKey(job.presetId, job.seed, job.w, job.h, job.scoreW));
      if (!res) return null;
      const meta = JSON.parse(res.headers.get('x-tile') || 'null') as TileResult | null;
      if (!meta || typeof meta !== 'object' || !Array.isArray(meta.col) || !meta.ms) return null;
      const t = now();
      const bitmap = await createImageBitmap(await res.blob(), { imageOrientation: 'flipY' });
      return { ...meta, bitmap, ms: { ...meta.ms, cache: Math.round(now() - t) } };
    } catch {
      return null;
    }
  }

  private async cacheWrite(job: TileJob, canvas: AnyCanvas, meta: TileResult): Promise<void> {
    const store = await this.openStore();
    if (!store || !('convertToBlob' in canvas)) return;
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    if (blob.size > CACHE_BYTES) return;
    await store.put(
      cacheKey(job.presetId, job.seed, job.w, job.h, job.scoreW),
      new Response(blob, { headers: { 'content-type': 'image/png', 'x-tile': JSON.stringify(meta), 'x-tile-bytes': String(blob.size) } }),
    );
    // First in, first out by insertion order, within the entry and byte caps.
    const keys = [...(await store.keys())];
    const sizes = await Promise.all(keys.map(async (k) => Number((await store.match(k))?.headers.get('x-tile-bytes')) || 0));
    let total = sizes.reduce((a, b) => a + b, 0);
    for (let i = 0; i < keys.length - 1 && (keys.length - i > CACHE_ENTRIES || total > CACHE_BYTES); i++) {
      await store.delete(keys[i]);
      total -= sizes[i];
    }
  }
}

export function candidateSeed(job: Pick<TileJob, 'seed' | 'presetId'>, t: number): string {
  return `lite_${job.seed}_${job.presetId}_${t}`;
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// Worker entry: only inside a dedicated worker scope.
const scope = globalThis as unknown as { WorkerGlobalScope?: unknown; postMessage?: Post; location?: Location; onmessage?: unknown };
if (typeof scope.WorkerGlobalScope !== 'undefined' && typeof scope.postMessage === 'function') {
  registerSpace2D();
  const baker = new TileBaker((m, t) => (scope.postMessage as Post)(m, t ?? []), artVersion(String(scope.location?.href ?? '')));
  scope.onmessage = (e: MessageEvent) => baker.onMessage(e.data);
}
