// How the tile baker spends its time. In its worker a render is drawn whole
// and the baker yields one task between candidates and strips, so the page's
// frames take turns on the shared GPU. On the page's own thread (where the
// worker has no WebGL) nothing may hold a frame up: each render is drawn a
// few nebula slices at a time inside the budget the frame loop grants after
// its own render, and a bake that would hold the GPU for too long is refused
// up front so a slow machine steps down to smaller tiles instead.
import type { Space2DRender } from './space-scene-2d.umd';

export interface Pace {
  /** Between two candidates or two strips. */
  between(): Promise<void>;
  /** The job about to be baked will draw this many slice-pixels in all. */
  plan(slicePixels: number): void;
  /** Draws a started render to its end; false when the job was cancelled meanwhile. */
  draw(job: Space2DRender, cancelled: () => boolean): Promise<boolean>;
}

const yieldTask = () => new Promise<void>((r) => setTimeout(r, 0));

/** The worker's pace: whole renders, one task yielded between them. */
export const workerPace: Pace = {
  between: yieldTask,
  plan() {},
  async draw(job) {
    job.step(Infinity);
    return true;
  },
};

/** A bake the page would need more drawing than this for is refused (about a minute of GPU time). */
export const PAGE_BAKE_LIMIT_MS = 60000;

/**
 * What counts as a measurement of the GPU's speed: a chunk that took this
 * long, of a render this large, and not its first (which pays for compiling
 * the programs); smaller ones are mostly the fixed cost of a draw and a read.
 */
const MEASURE_MS = 8;
const MEASURE_PX = 65536;

/**
 * A bake the page would need longer than this for, from its first grant to
 * its end, is refused too: the page draws only in the grants after its
 * frames, so a bake of a minute's drawing takes several minutes, and the
 * wall would come long after its tile's deadline (and a smaller tile, in
 * time, beats a large one never seen).
 */
export const PAGE_BAKE_WALL_LIMIT_MS = 72000;

/** Wall time a job is watched for before its share of the wall time is trusted. */
const DUTY_AFTER_MS = 2000;
/**
 * The longest gap between two grants that counts whole: a page paused or
 * hidden hands out no grants, and its pause says nothing of the pace.
 */
const GRANT_GAP_CAP_MS = 1000;

/** The bake would take too long on this GPU; `ms` is the estimate (of its drawing, or with `wall` of its wall time). */
export class SlowBake extends Error {
  constructor(readonly ms: number, wall = false) {
    super(
      wall
        ? `the page would take about ${Math.round(ms / 1000)} s between its frames to bake this tile (limit ${PAGE_BAKE_WALL_LIMIT_MS / 1000} s)`
        : `the page would draw this tile for about ${Math.round(ms / 1000)} s on this GPU (limit ${PAGE_BAKE_LIMIT_MS / 1000} s)`,
    );
  }
}

/** The slice-pixels a render of w x h with this many slices draws. */
export const slicePixels = (w: number, h: number, layers: number) => w * h * Math.max(2, Math.floor(layers));

/**
 * The page's pace. The frame loop calls `grant(ms)` once per rendered frame;
 * the baker waits for a grant, draws slices for about that long (each chunk
 * ends with a one-pixel read, so the time is the GPU's), and waits again.
 */
export class FramePace implements Pace {
  private waiting: ((ms: number) => void) | null = null;
  /** Milliseconds per slice-pixel, measured; null before the first measurement. */
  private msPerPx: number | null = null;
  private left = 0;
  /** Drawing time spent on the current job. */
  private spent = 0;
  /** Wall time the current job has been watched across its grants (gaps capped). */
  private watched = 0;
  /** When the current job's last grant came (null before its first). */
  private lastGrant: number | null = null;
  /** Slice-pixels drawn per chunk (a count of slices would not carry over from small renders to large ones). */
  private chunkPx = 0;
  /** Grants handed out (for tests and logs). */
  grants = 0;
  /** Chunks drawn so far: the first one compiles the baker's programs. */
  chunks = 0;
  /** Called as each grant is handed to a waiting baker, before it draws. */
  onGrant: (() => void) | null = null;

  /**
   * `settle` waits for the GPU to finish the page's own frame: the GPU runs
   * the page's contexts one after the other (and a software rasterizer
   * shares its threads), so without it the bake's first read would wait
   * out the frame and its time would say nothing of the bake's cost.
   */
  constructor(
    private readonly now: () => number = () => performance.now(),
    private readonly limitMs = PAGE_BAKE_LIMIT_MS,
    private readonly settle: () => void = () => {},
    private readonly wallLimitMs: number | (() => number) = Infinity,
  ) {}

  /** A waiting baker may draw for about `ms` now. */
  grant(ms: number): void {
    const w = this.waiting;
    if (!w) return;
    this.waiting = null;
    this.grants++;
    this.onGrant?.();
    w(Math.max(1, ms));
  }

  /** True while a baker waits for its next grant. */
  get hungry(): boolean {
    return this.waiting !== null;
  }

  private slot(): Promise<number> {
    return new Promise((r) => (this.waiting = r));
  }

  /**
   * Between two candidates or two strips the baker waits for the next
   * grant: what follows a render (reading it back and scoring it) and what
   * precedes the next (sizing its buffers and its background passes) then
   * fall in two frames, not both in the one that drew the render's last chunk.
   */
  async between(): Promise<void> {
    await this.slot();
  }

  /** Waits for the next grant and tells its budget, for work the caller paces itself. */
  nextGrant(): Promise<number> {
    return this.slot();
  }

  plan(px: number): void {
    this.left = px;
    this.spent = 0;
    this.watched = 0;
    this.lastGrant = null;
    this.check();
  }

  /**
   * Refuses the job once its drawing so far, or so far and as measured still
   * ahead, passes the limit; or once, at the share of the wall time the
   * grants have given it so far, it would end past the wall-time limit.
   */
  private check(): void {
    const ahead = this.msPerPx === null ? 0 : this.left * this.msPerPx;
    if (this.spent + ahead > this.limitMs) throw new SlowBake(this.spent + ahead);
    if (this.lastGrant === null || this.spent <= 0 || this.msPerPx === null) return;
    const elapsed = this.watched + Math.min(this.now() - this.lastGrant, GRANT_GAP_CAP_MS);
    if (elapsed < DUTY_AFTER_MS) return;
    const wall = elapsed + ahead * (elapsed / this.spent);
    const limit = typeof this.wallLimitMs === 'function' ? this.wallLimitMs() : this.wallLimitMs;
    if (wall > limit) throw new SlowBake(wall, true);
  }

  async draw(job: Space2DRender, cancelled: () => boolean): Promise<boolean> {
    const px = job.w * job.h;
    for (;;) {
      const budget = await this.slot();
      if (cancelled()) return false;
      const granted = this.now();
      if (this.lastGrant !== null) this.watched += Math.min(granted - this.lastGrant, GRANT_GAP_CAP_MS);
      this.lastGrant = granted;
      this.settle();
      // What the render queued at its start (its buffers cleared, its
      // background drawn) is waited for here; a grant it used up draws no slice.
      const s0 = this.now();
      job.sync();
      if (this.now() - s0 >= budget) continue;
      const t0 = this.now();
      for (;;) {
        const before = job.drawn;
        const t = this.now();
        const slices = Math.max(1, Math.floor(this.chunkPx / px));
        const done = job.step(slices);
        job.sync();
        this.chunks++;
        const ms = this.now() - t;
        const drawn = Math.max(1, job.drawn - before);
        this.left = Math.max(0, this.left - drawn * px);
        this.spent += ms;
        if (ms >= MEASURE_MS && px >= MEASURE_PX && before > 0) {
          // Only a chunk long enough to hide the fixed cost of a draw and a read tells the speed.
          const rate = ms / (drawn * px);
          this.msPerPx = this.msPerPx === null ? rate : this.msPerPx * 0.7 + rate * 0.3;
        }
        // Chunks grow while they take under a quarter of the budget and shrink
        // past half of it: a chunk ends with a read whose fixed cost does not
        // grow with it, so the size is found by trying, not by division.
        const size = slices * px;
        if (ms < budget / 4) this.chunkPx = 2 * size;
        else if (ms > budget / 2) this.chunkPx = size / 2;
        else this.chunkPx = size;
        if (done) return true;
        this.check();
        if (this.now() - t0 + ms > budget) break;
      }
    }
  }
}

/**
 * The page baker's messages on their way to the tile client. A job's start
 * acknowledgment starts its deadline clock, but on the page a job only begins
 * to draw at the frame loop's next grant, which a long start-up can keep far
 * off: the first acknowledgment of each job is held back until that grant.
 * Later ones (after each candidate and strip) pass as they come.
 */
export function startsAtGrant(pace: FramePace, forward: (msg: unknown) => void): (msg: unknown) => void {
  let held: number | null = null;
  const begun = new Set<number>();
  pace.onGrant = () => {
    if (held === null) return;
    const id = held;
    held = null;
    begun.add(id);
    forward({ id, started: true });
  };
  return (msg) => {
    const m = msg as { id?: unknown; started?: unknown } | null;
    if (m && m.started === true && typeof m.id === 'number') {
      if (!begun.has(m.id)) {
        held = m.id;
        return;
      }
    } else if (m && typeof m.id === 'number') {
      // The job's answer: nothing more is held for it.
      begun.delete(m.id);
      if (held === m.id) held = null;
    }
    forward(msg);
  };
}
