// What the lite engine measures and says about itself: the log line prefix,
// GPU time where the timer extension exists, the frame-gap tally behind the
// periodic SCENE line, the start-up diagnostics, and the isolated render-cost
// measurement the page tests and benchmarks ask for. Nothing here changes what
// is drawn; a failure to measure or to log never stops the engine.
import type * as THREE from 'three';
import type { SystemPlan } from './sectorPlan';
import { qaKnobs } from './enginePins';

/** One engine log line, prefixed; a throwing sink is ignored. */
export function writeLog(onLog: ((line: string) => void) | undefined, line: string): void {
  try {
    onLog?.('[lite] ' + line);
  } catch {
    /* logging never breaks the engine */
  }
}

type TimerExt = { TIME_ELAPSED_EXT: number; GPU_DISJOINT_EXT: number };

/** GPU timing where the extension exists; "unmeasured" otherwise. */
export class GpuTimer {
  readonly ext: TimerExt | null;
  private readonly pending: WebGLQuery[] = [];
  /** The last 60 frames' GPU times in milliseconds. */
  readonly samples: number[] = [];

  constructor(private readonly gl: WebGL2RenderingContext) {
    this.ext = gl.getExtension('EXT_disjoint_timer_query_webgl2') as TimerExt | null;
  }

  begin(): WebGLQuery | null {
    const { gl, ext } = this;
    if (!ext) return null;
    const q = gl.createQuery();
    if (!q) return null;
    gl.beginQuery(ext.TIME_ELAPSED_EXT, q);
    return q;
  }
  end(q: WebGLQuery | null): void {
    if (!this.ext || !q) return;
    this.gl.endQuery(this.ext.TIME_ELAPSED_EXT);
    this.pending.push(q);
  }
  collect(): void {
    const { gl, ext, pending, samples } = this;
    if (!ext) return;
    while (pending.length) {
      const q = pending[0];
      if (!gl.getQueryParameter(q, gl.QUERY_RESULT_AVAILABLE)) break;
      pending.shift();
      const disjoint = gl.getParameter(ext.GPU_DISJOINT_EXT);
      const ns = gl.getQueryParameter(q, gl.QUERY_RESULT) as number;
      gl.deleteQuery(q);
      if (disjoint) continue;
      samples.push(ns / 1e6);
      if (samples.length > 60) samples.shift();
    }
  }
  /** The mean GPU time of the recent frames, 0 when unmeasured. */
  ms(): number {
    return this.samples.length ? this.samples.reduce((a, b) => a + b, 0) / this.samples.length : 0;
  }
  /** The GPU's share of the presentation interval, as text. */
  share(interval: number): string {
    return this.ms() ? `${Math.round((this.ms() / interval) * 100)}%` : '?';
  }
  dispose(): void {
    this.pending.forEach((q) => this.gl.deleteQuery(q));
  }
}

/** What the SCENE line reports, gathered only when a line is due. */
export interface SceneFacts {
  seed: number;
  sector: number;
  camZ: number;
  near: SystemPlan | null;
  fps: number | null;
  gpu: GpuTimer;
  bufW: number;
  bufH: number;
  pan: number;
  interval: number;
  scale: number;
  tile: number;
  cloudSteps: number;
  /** Takes the near cloud's on-screen jerk since the last line. */
  jerk: () => string;
  events: string[];
}

/**
 * The frame-gap tally: the worst gap and the late frames between SCENE lines,
 * and the first 30 s (the boot, with its bakes and compiles) kept apart.
 */
export class FrameStats {
  /** Gaps count from this time on; before it they are the boot's. */
  gapsFrom = Infinity;
  private worst = 0;
  private late = 0;
  private bootWorst = 0;
  private bootReported = false;
  private lastScene = 0;
  private lastSceneLine = 0;

  note(now: number, gap: number, interval: number): void {
    if (now >= this.gapsFrom) {
      this.worst = Math.max(this.worst, gap);
      if (gap > Math.max(33, 1.5 * interval)) this.late++;
    } else this.bootWorst = Math.max(this.bootWorst, gap);
  }

  /** The SCENE line every 3 s (never while warming up), then the boot's worst frame once. */
  sceneLine(now: number, warming: boolean, facts: () => SceneFacts, log: (line: string) => void): void {
    if (warming || now - this.lastScene < 3000) return;
    const win = this.lastSceneLine ? Math.round(now - this.lastSceneLine) : 0;
    this.lastScene = now;
    this.lastSceneLine = now;
    const f = facts();
    const near = f.near;
    const fps = f.fps;
    const fpsT = fps === null ? '?' : fps < 10 ? fps.toFixed(1) : String(Math.round(fps));
    const nearT = near ? `${near.type}/${near.kind || 'star'}@${Math.round(Math.abs(f.camZ - near.zP))}` : 'none';
    const evt = f.events.length ? ` evt=${f.events.join(',')}` : '';
    const gpu = f.gpu;
    log(
      `SCENE seed=${f.seed} sec=${f.sector} camZ=${Math.round(f.camZ)} near=${nearT} fps=${fpsT} gpuMs=${gpu.ms().toFixed(2)}` +
        ` gpuMax=${(gpu.samples.length ? Math.max(...gpu.samples) : 0).toFixed(2)} buf=${f.bufW}x${f.bufH} pan=${f.pan.toFixed(2)}` +
        ` share=${gpu.share(f.interval)} hz=${Math.round(1000 / f.interval)} scale=${f.scale} tile=${f.tile} worstMs=${Math.round(this.worst)}` +
        ` late=${this.late} cloudSteps=${f.cloudSteps} cjerk=${f.jerk()} win=${win}${evt}`,
    );
    this.worst = 0;
    this.late = 0;
    if (!this.bootReported && now >= this.gapsFrom) {
      this.bootReported = true;
      log(`boot worst frame ${Math.round(this.bootWorst)} ms (first 30 s, not counted in worstMs)`);
    }
  }
}

/** The start-up diagnostics: the URL's pins, the GPU, and the drawing buffer against the window. */
export function logBootLines(
  log: (line: string) => void,
  d: {
    P: URLSearchParams; gl: WebGL2RenderingContext; maxTex: number; maxAniso: number; tier: number;
    bufW: number; bufH: number; canvas: HTMLCanvasElement; dpr: number; innerW: number; innerH: number; tile: number;
  },
): void {
  try {
    const { gl, bufW, bufH } = d;
    const qa = qaKnobs(d.P);
    if (qa) log('qa knobs: ' + qa);
    const dbg = gl.getExtension('WEBGL_debug_renderer_info');
    const vendor = dbg ? gl.getParameter(dbg.UNMASKED_VENDOR_WEBGL) : gl.getParameter(gl.VENDOR);
    const rend = dbg ? gl.getParameter(dbg.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    log(`gpu ${vendor} | ${rend} | maxTex=${d.maxTex} aniso=${d.maxAniso} tier=${d.tier}`);
    log(
      `render-diag: dbuf=${bufW}x${bufH} css=${d.canvas.clientWidth}x${d.canvas.clientHeight} dpr=${d.dpr} inner=${d.innerW}x${d.innerH}` +
        ` screen=${screen.width}x${screen.height} TILE_SPAN=${bufW >= 5000} tile=${d.tile}`,
    );
  } catch {
    /* diagnostics never throw */
  }
}

/** Runs `fn` with the given objects hidden (those already hidden stay so). */
export async function withHidden<T>(objects: THREE.Object3D[], fn: () => Promise<T>): Promise<T> {
  const hidden = objects.filter((o) => o.visible);
  for (const o of hidden) o.visible = false;
  try {
    return await fn();
  } finally {
    for (const o of hidden) o.visible = true;
  }
}

/**
 * Render cost measured in isolation: 60 frames to settle, then `n` drawn back
 * to back; the wall time per frame and, where the timer exists, the median GPU time.
 */
export async function measureRender(
  gl: WebGL2RenderingContext,
  ext: TimerExt | null,
  draw: () => void,
  n: number,
): Promise<{ msPerFrame: number; gpuMedianMs: number; samples: number }> {
  if (ext) gl.getParameter(ext.GPU_DISJOINT_EXT);
  for (let i = 0; i < 60; i++) draw();
  const queries: WebGLQuery[] = [];
  const t0 = performance.now();
  for (let i = 0; i < n; i++) {
    const q = ext ? gl.createQuery() : null;
    if (q) gl.beginQuery(ext!.TIME_ELAPSED_EXT, q);
    draw();
    if (q) {
      gl.endQuery(ext!.TIME_ELAPSED_EXT);
      queries.push(q);
    }
  }
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  const ms = (performance.now() - t0) / Math.max(1, n);
  const results: number[] = [];
  for (let wait = 0; wait < 10 && queries.length; wait++) {
    await new Promise((r) => setTimeout(r, 30));
    while (queries.length && gl.getQueryParameter(queries[0], gl.QUERY_RESULT_AVAILABLE)) {
      const q = queries.shift()!;
      results.push((gl.getQueryParameter(q, gl.QUERY_RESULT) as number) / 1e6);
      gl.deleteQuery(q);
    }
  }
  queries.forEach((q) => gl.deleteQuery(q));
  results.sort((a, b) => a - b);
  const median = results.length ? results[Math.floor(results.length / 2)] : 0;
  return { msPerFrame: ms, gpuMedianMs: median, samples: results.length };
}

/**
 * Where a long frame gap went: the costs of the frame before it, by part of
 * its work. A gap whose frame spent little in its own parts was spent
 * presenting or rasterising it. One line per `everyMs` window at most, for
 * the worst gap of it: the window opens at its first long gap and its line
 * is written as the first frame after it begins (a sector crossing's
 * stalls of seconds are not hidden by a shorter gap that came first).
 */
export class GapTrace {
  /** Time by part of the frame's work; a part met more than once (a warm-up's many steps) adds up. */
  private parts = new Map<string, number>();
  private last = new Map<string, number>();
  private at = 0;
  private kind = '';

  /** The open window: when it began, its worst gap so far and that gap's line. */
  private window: { from: number; gap: number; line: string } | null = null;

  constructor(
    private readonly log: (line: string) => void,
    readonly overMs = 250,
    readonly everyMs = 5000,
  ) {}

  /** A frame begins after `gap` ms: the previous frame is kept when its gap is the window's worst. */
  begin(gap: number, now = performance.now()): void {
    const w = this.window;
    if (w && now - w.from >= this.everyMs) {
      this.window = null;
      this.log(w.line);
    }
    if (gap > this.overMs && this.last.size && (!this.window || gap > this.window.gap)) {
      const own = [...this.last.values()].reduce((s, ms) => s + ms, 0);
      const list = [...this.last].filter(([, ms]) => ms >= 1).map(([k, ms]) => `${k}=${Math.round(ms)}`).join(' ');
      const line = `long gap ${Math.round(gap)} ms after a ${this.kind} frame of ${Math.round(own)} ms${list ? ': ' + list : ''}`;
      this.window = { from: this.window?.from ?? now, gap, line };
    }
    this.parts = new Map();
    this.kind = 'full';
    this.at = now;
  }
  /** The work since the last mark was `name`. */
  mark(name: string, now = performance.now()): void {
    this.parts.set(name, (this.parts.get(name) ?? 0) + now - this.at);
    this.at = now;
  }
  /** The frame ends (`kind`: what it did). */
  end(kind = 'full'): void {
    this.kind = kind;
    this.last = this.parts;
  }
}
