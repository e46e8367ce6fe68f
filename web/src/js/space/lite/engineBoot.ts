// Start-up and quality for the lite engine: the WebGL renderer and the bake
// machinery every baked texture goes through, the render-scale ladder with
// the resize it drives, the warm-up that compiles the programs before the
// first real frame, and the reloads a new quality tier or seed needs (both are
// fixed for a page's life, so changing one loads the page again).
import * as THREE from 'three';
import { DegradeLadder, tierName, type DegradeInput, type Tier } from './quality';
import { fragOut } from './panini';
import type { Steps } from './steps';

export const innerW = () => window.innerWidth || 1280;
export const innerH = () => window.innerHeight || 720;
export const dpr = () => window.devicePixelRatio || 1;

/** The renderer, set up before any bake. */
export function createRenderer(canvas: HTMLCanvasElement, tier: Tier) {
  THREE.ColorManagement.enabled = false;
  const renderer = new THREE.WebGLRenderer({
    canvas,
    antialias: tier > 0,
    powerPreference: 'high-performance',
  });
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.toneMapping = THREE.NoToneMapping;
  renderer.autoClear = true;
  renderer.setClearColor(0x000000, 1);
  renderer.setSize(innerW(), innerH(), false);
  const gl = renderer.getContext() as WebGL2RenderingContext;
  const maxTex = renderer.capabilities.maxTextureSize;
  const maxAniso = renderer.capabilities.getMaxAnisotropy();
  return { renderer, gl, maxTex, maxAniso };
}

/**
 * Draws on the canvas itself, in one pixel, to compile programs ahead of
 * their first frame. A software rasteriser builds each program's code for the
 * kind of buffer it draws into, and no target is of the canvas's kind: code
 * built in a target was built again, for seconds in all, the first time its
 * objects reached the canvas. A draw that reaches the canvas loses its
 * picture (a drawing buffer is cleared before its first draw after it was
 * shown): `dirty` says so, and the frame then draws its picture again. So
 * nothing is cleared, and a draw of objects all culled leaves it clean.
 */
export class CanvasPixel {
  /** The canvas was drawn on since `dirty` was last cleared. */
  dirty = false;
  private readonly box = new THREE.Vector4();

  constructor(private readonly renderer: THREE.WebGLRenderer) {}

  draw(draw: () => void): void {
    const r = this.renderer;
    const prev = r.getRenderTarget();
    const scissored = r.getScissorTest();
    const clears = r.autoClear;
    r.getScissor(this.box);
    try {
      r.setRenderTarget(null);
      // Two layout pixels: at least one drawing-buffer pixel at any render scale.
      r.setScissor(0, 0, 2, 2);
      r.setScissorTest(true);
      r.autoClear = false;
      draw();
      if (r.info.render.calls > 0) this.dirty = true;
    } finally {
      r.autoClear = clears;
      r.setScissor(this.box);
      r.setScissorTest(scissored);
      r.setRenderTarget(prev);
    }
  }
}

export const BAKE_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

export type BakeFn = (
  w: number,
  h: number,
  fragment: string,
  uniforms: Record<string, THREE.IUniform>,
  mip?: boolean,
  wrapT?: THREE.Wrapping,
  hdr?: boolean,
  aniso?: boolean,
) => THREE.WebGLRenderTarget;

/** A bake drawn in strips: its target exists at once, its rows are filled over later frames. */
interface StripBake {
  rt: THREE.WebGLRenderTarget;
  mat: THREE.ShaderMaterial;
  fragment: string;
  row: number;
  mip: boolean;
  /** Pixels a millisecond this program fills, measured on its strips; null before its first. */
  pxPerMs: number | null;
  /** What the bake belongs to (`defer`'s tag), for `finish`. */
  tag: unknown;
  drop: () => void;
}

/** Stepped work in the bake queue (`Baker.task`): a step at a time; the bakes it asks for follow it. */
interface StepJob {
  steps: Steps;
  tag: unknown;
  /** Bakes asked for by its steps so far, queued right after it in the order asked. */
  made: number;
}

type BakeJob = StripBake | StepJob;
const isSteps = (job: BakeJob): job is StepJob => 'steps' in job;

/**
 * First draws, one a frame. A program's first draw compiles it, which holds
 * a software GPU for a tenth of a second or more: work that may make one (a
 * deferred bake's first strip, an object the warm-up draws for the first
 * time) asks first, and goes ahead only early in a frame's work and only once
 * a frame, so no frame adds two compiles, or one to a full slice of work.
 * Until the first frame nothing is held back; after it, none while `held`
 * says so (a helper page builds those programs: `HelperHold`).
 */
export class FirstDraws {
  private from = -Infinity;
  private used = false;
  private framed = false;

  constructor(
    private readonly now: () => number = () => performance.now(),
    /** How far into a frame's work a first draw may still start, in ms. */
    readonly earlyMs = 6,
    private readonly held: (now: number) => boolean = () => false,
  ) {}

  /** A frame's work begins. */
  frame(): void {
    this.framed = true;
    this.from = this.now();
    this.used = false;
  }

  /** Claims this frame's first draw: false once it is taken or the frame's work is too far along. */
  claim(): boolean {
    if (!this.framed) return true;
    const now = this.now();
    if (this.used || now - this.from > this.earlyMs || this.held(now)) return false;
    this.used = true;
    return true;
  }
}

/** The material of a bake program: a full-screen quad drawing `fragment`. */
export function bakeMaterial(fragment: string, uniforms: Record<string, THREE.IUniform>): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: BAKE_VS,
    fragmentShader: fragOut(fragment),
    uniforms,
    depthTest: false,
    depthWrite: false,
  });
}

/**
 * Gives a render target's texture its mip levels, empty, without making them:
 * making them is a pass over the whole map (on a software rasteriser a
 * 1024 x 1024 half-float map's took 150 ms), which a map drawn in strips
 * needs once, after its last strip.
 */
export function allocateMipLevels(renderer: THREE.WebGLRenderer, rt: THREE.WebGLRenderTarget): void {
  const tex = rt.texture;
  tex.generateMipmaps = false;
  // Level 0 and the framebuffer, as three.js makes them.
  renderer.initRenderTarget(rt);
  const handle = (renderer.properties.get(tex) as { __webglTexture?: WebGLTexture }).__webglTexture;
  if (!handle) return;
  const gl = renderer.getContext() as WebGL2RenderingContext;
  const half = tex.type === THREE.HalfFloatType;
  renderer.state.bindTexture(gl.TEXTURE_2D, handle);
  for (let level = 1, w = rt.width, h = rt.height; w > 1 || h > 1; level++) {
    w = Math.max(1, w >> 1);
    h = Math.max(1, h >> 1);
    gl.texImage2D(gl.TEXTURE_2D, level, half ? gl.RGBA16F : gl.RGBA8, w, h, 0, gl.RGBA, half ? gl.HALF_FLOAT : gl.UNSIGNED_BYTE, null);
  }
  renderer.state.unbindTexture();
}

/** Milliseconds one strip of a deferred bake aims at. */
export const BAKE_STRIP_MS = 8;

/** Bake machinery: one orthographic quad rendered into a new target. */
export class Baker {
  readonly scene = new THREE.Scene();
  readonly cam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  readonly quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2));
  // Bake programs stay compiled: the first material of each fragment program
  // is kept, so the next body baked with it does not compile it again.
  private readonly keep = new Map<string, THREE.ShaderMaterial>();
  /** Fragment programs drawn at least once (compiled), by the texel type they drew into. */
  private readonly drawn = new Set<string>();
  /** Bakes asked for inside `defer` and stepped work (`task`), run by `pump`, first come first run. */
  private readonly queue: BakeJob[] = [];
  private deferDepth = 0;
  private deferTag: unknown = undefined;
  /** The stepped job whose step is running: its bakes are queued right after it. */
  private stepping: StepJob | null = null;
  private readonly syncTexel = new Uint8Array(4);
  /** A texel to read after a strip drawn into a target whose own texels cannot be read as bytes. */
  private syncRT: THREE.WebGLRenderTarget | null = null;

  constructor(
    private readonly renderer: THREE.WebGLRenderer,
    private readonly maxAniso: number,
    private readonly now: () => number = () => performance.now(),
    /** Asked before the first strip of a program not drawn before (`FirstDraws.claim`). */
    private readonly firstDraw: () => boolean = () => true,
    /** Gives a mip-mapped target its levels, empty, before its first strip (`allocateMipLevels`). */
    private readonly allocLevels: (rt: THREE.WebGLRenderTarget) => void = (rt) => allocateMipLevels(renderer, rt),
  ) {
    this.quad.frustumCulled = false;
    this.scene.add(this.quad);
  }

  private material(fragment: string, uniforms: Record<string, THREE.IUniform>): THREE.ShaderMaterial {
    return bakeMaterial(fragment, uniforms);
  }

  /**
   * A bake's material is done with: the first one of each program is kept
   * (so is the program), any other freed.
   */
  retire(fragment: string, mat: THREE.ShaderMaterial): void {
    if (!this.keep.has(fragment) && this.keep.size < 64) this.keep.set(fragment, mat);
    else mat.dispose();
  }

  readonly bake: BakeFn = (w, h, fragment, uniforms, mip = false, wrapT = THREE.ClampToEdgeWrapping, hdr = false, aniso = true) => {
    const { renderer } = this;
    const mirrored = wrapT === THREE.MirroredRepeatWrapping;
    const rt = new THREE.WebGLRenderTarget(w, h, {
      depthBuffer: false,
      type: hdr ? THREE.HalfFloatType : THREE.UnsignedByteType,
      minFilter: mip ? THREE.LinearMipmapLinearFilter : THREE.LinearFilter,
      magFilter: THREE.LinearFilter,
      generateMipmaps: mip,
      wrapS: mirrored ? THREE.MirroredRepeatWrapping : THREE.RepeatWrapping,
      wrapT,
      anisotropy: mip && aniso ? Math.min(16, this.maxAniso) : 1,
    });
    const mat = this.material(fragment, uniforms);
    if (this.deferDepth > 0) {
      const job: StripBake = { rt, mat, fragment, row: 0, mip, pxPerMs: null, tag: this.deferTag, drop: () => {} };
      // A target freed before its strips are drawn (a pruned sector) leaves the queue.
      job.drop = () => {
        const i = this.queue.indexOf(job);
        if (i >= 0) this.queue.splice(i, 1);
        this.retire(fragment, mat);
      };
      rt.addEventListener('dispose', job.drop);
      const by = this.stepping;
      if (by) this.queue.splice(this.queue.indexOf(by) + 1 + by.made++, 0, job);
      else this.queue.push(job);
      return rt;
    }
    this.quad.material = mat;
    const prev = renderer.getRenderTarget();
    renderer.setRenderTarget(rt);
    renderer.render(this.scene, this.cam);
    renderer.setRenderTarget(prev);
    this.drawn.add(`${rt.texture.type}:${fragment}`);
    this.retire(fragment, mat);
    return rt;
  };

  /**
   * Bakes asked for inside `fn` are drawn later in strips (`pump`) rather than
   * at once: a body's maps at full size hold a software GPU for seconds. Their
   * targets are returned at once, and are filled in the order asked for, so a
   * bake that samples an earlier one sees it complete.
   */
  defer<T>(fn: () => T, tag?: unknown): T {
    const outer = this.deferTag;
    this.deferDepth++;
    this.deferTag = tag;
    try {
      return fn();
    } finally {
      this.deferDepth--;
      this.deferTag = outer;
    }
  }

  /**
   * Queues stepped work under `tag`: `pump` runs its steps one at a time
   * within its budget, each inside `defer` with that tag, so the bakes a step
   * asks for are drawn in strips after the work ends and before anything
   * queued later.
   */
  task(steps: Steps, tag?: unknown): void {
    this.queue.push({ steps, tag, made: 0 });
  }

  /** Draws at once every strip left of the bakes deferred with `tag` (and of those asked for before them), and runs their stepped work to its end. */
  finish(tag: unknown): void {
    while (this.has(tag)) this.pump(Infinity, 1);
  }

  /** Drops the stepped work and the bakes queued with `tag` (their targets are freed). */
  cancel(tag: unknown): void {
    for (const job of this.queue.filter((j) => j.tag === tag)) {
      if (isSteps(job)) {
        this.queue.splice(this.queue.indexOf(job), 1);
        job.steps.return(undefined);
      } else job.rt.dispose();
    }
  }

  /** Runs one step of the job at the queue's head; true when its work has ended. */
  private runStep(job: StepJob): boolean {
    const outer = this.stepping;
    this.stepping = job;
    try {
      return !!this.defer(() => job.steps.next(), job.tag).done;
    } catch (e) {
      // Failed work is not tried again every frame; the bakes it asked for are still drawn.
      this.queue.splice(this.queue.indexOf(job), 1);
      throw e;
    } finally {
      this.stepping = outer;
    }
  }

  /** Strips of bakes deferred with `tag` are waiting. */
  has(tag: unknown): boolean {
    return this.queue.some((j) => j.tag === tag);
  }

  /** Strips of deferred bakes are waiting. */
  get pending(): boolean {
    return this.queue.length > 0;
  }

  /** Draws strips of the deferred bakes and runs steps of queued work for about `budgetMs` (or until `jobs` jobs end); true once none is left. */
  pump(budgetMs: number, jobs = Infinity): boolean {
    const { renderer, queue } = this;
    if (!queue.length) return true;
    const start = this.now();
    const prev = renderer.getRenderTarget();
    let finished = 0;
    try {
      while (queue.length && finished < jobs && this.now() - start < budgetMs) {
        const head = queue[0];
        if (isSteps(head)) {
          if (this.runStep(head)) {
            queue.shift();
            finished++;
          }
          continue;
        }
        const job = head;
        // A program never drawn yet compiles on its first strip: within a
        // budget it waits for a frame with room for it (the budget being
        // spent meanwhile); `finish` draws at once.
        const drawnKey = `${job.rt.texture.type}:${job.fragment}`;
        const fresh = !this.drawn.has(drawnKey);
        if (job.pxPerMs === null && budgetMs !== Infinity && fresh && !this.firstDraw()) break;
        this.drawn.add(drawnKey);
        const { rt } = job;
        const { width: w, height: h } = rt;
        const aim = Math.min(BAKE_STRIP_MS, Math.max(1, budgetMs - (this.now() - start)));
        // A program's cost is unknown until its first strip: one row; then sized to its measured speed.
        const rows = job.pxPerMs === null ? 1 : Math.max(1, Math.min(h - job.row, Math.floor((aim * job.pxPerMs) / w)));
        const last = job.row + rows >= h;
        // Mipmaps are made once, after the last strip. The levels exist, empty,
        // from the first: sampled meanwhile, the map is complete (an incomplete
        // one is drawn with another texture, which a software rasteriser
        // builds another variant of the program for).
        if (job.row === 0 && job.mip) this.allocLevels(rt);
        rt.texture.generateMipmaps = job.mip && last;
        const t0 = this.now();
        this.quad.material = job.mat;
        rt.scissor.set(0, job.row, w, rows);
        rt.scissorTest = true;
        renderer.setRenderTarget(rt);
        renderer.render(this.scene, this.cam);
        // One texel read waits for the strip, so its time is the GPU's.
        if (rt.texture.type === THREE.UnsignedByteType) renderer.readRenderTargetPixels(rt, 0, job.row, 1, 1, this.syncTexel);
        else {
          this.syncRT ??= new THREE.WebGLRenderTarget(1, 1, { depthBuffer: false });
          renderer.setRenderTarget(this.syncRT);
          renderer.readRenderTargetPixels(this.syncRT, 0, 0, 1, 1, this.syncTexel);
        }
        const ms = this.now() - t0;
        const rate = (rows * w) / Math.max(ms, 0.01);
        job.pxPerMs = job.pxPerMs === null ? rate : Math.min(rate, 2 * job.pxPerMs);
        job.row += rows;
        if (job.row >= h) {
          queue.shift();
          finished++;
          rt.scissorTest = false;
          rt.texture.generateMipmaps = job.mip;
          rt.removeEventListener('dispose', job.drop);
          this.retire(job.fragment, job.mat);
        }
        // A strip that compiled its program has had the frame's time.
        if (fresh && budgetMs !== Infinity) break;
      }
    } finally {
      renderer.setRenderTarget(prev);
    }
    return queue.length === 0;
  }

  /**
   * Compiles a bake program ahead of its first bake, in a frame that may make
   * a first draw (a tiny target of the texel type the bake draws into, so the
   * bake later reuses both the program and the GPU's build of it). True once
   * the program is compiled; false while it waits for a frame with room.
   */
  precompile(fragment: string, mip = false, hdr = false): boolean {
    const type = hdr ? THREE.HalfFloatType : THREE.UnsignedByteType;
    if (this.drawn.has(`${type}:${fragment}`)) return true;
    if (!this.firstDraw()) return false;
    const prev = this.deferDepth;
    this.deferDepth = 0;
    try {
      this.bake(4, 4, fragment, {}, mip, THREE.ClampToEdgeWrapping, hdr).dispose();
    } finally {
      this.deferDepth = prev;
    }
    return true;
  }

  /** The kept programs (and the materials of strips never drawn). */
  disposeKept(): void {
    for (const job of this.queue.splice(0)) {
      if (isSteps(job)) job.steps.return(undefined);
      else job.mat.dispose();
    }
    this.syncRT?.dispose();
    this.keep.forEach((m) => m.dispose());
  }
  disposeQuad(): void {
    this.quad.geometry.dispose();
    (this.quad.material as THREE.Material).dispose();
  }
}

/**
 * Render scale and resize. Resizing clears the drawing buffer, so a size
 * change is made where a render follows in the same task: a window resize
 * is followed by its animation frame (which then draws even under a frame
 * cap, or while paused), and a render-scale change waits for the next
 * frame that draws. A frame presented between would show the bare page.
 */
export class RenderScale {
  readonly ladder: DegradeLadder;
  bufW = 0;
  bufH = 0;
  /** The drawing buffer was cleared and nothing drawn since. */
  undrawn = false;
  /** A render-scale change waits for the next frame that draws. */
  rescale = false;

  constructor(
    private readonly renderer: THREE.WebGLRenderer,
    /** The drawing buffer's new size, for what depends on it. */
    private readonly onResize: (bufW: number, bufH: number) => void,
    tier: Tier = 1,
  ) {
    this.ladder = DegradeLadder.forTier(tier);
  }

  pixelRatio(): number {
    return Math.min(dpr(), 1.5) * this.ladder.scale;
  }

  readonly resize = () => {
    this.undrawn = true;
    const pr = this.pixelRatio();
    this.renderer.setPixelRatio(pr);
    this.renderer.setSize(innerW(), innerH(), false);
    const v = this.renderer.getDrawingBufferSize(new THREE.Vector2());
    this.bufW = v.x;
    this.bufH = v.y;
    this.onResize(this.bufW, this.bufH);
  };

  /** The ladder judges wall time: a frame that took seconds counts as those seconds. */
  judge(gapMs: number, input: DegradeInput, share: () => string, log: (line: string) => void): void {
    const change = this.ladder.tick(gapMs / 1000, input);
    if (!change) return;
    this.rescale = true;
    const cap = change.cap;
    log(`render-scale ${change.dir} → ${change.factor} (${Math.floor(innerW() * this.pixelRatio())}px) fps=${(input.fps ?? 0).toFixed(1)}/${Math.round(cap)} gpuMs=${input.gpuMs.toFixed(2)} share=${share()}`);
  }
}

/** Steps of 1/60 s in one lap of the warm-up; each lap ends with a render. */
export const WARM_LAP_STEPS = 60;
/** Milliseconds of warm-up one frame runs before it hands the page back. */
export const WARM_SLICE_MS = 40;

/**
 * Steps the flight ahead and renders ahead (`lapRender`), so the programs
 * compile before the picture starts. It runs in slices (`slice`, once a frame): a
 * slice takes steps, lap renders and strips of the bakes those steps asked
 * for until its budget is spent, so the page keeps its event loop and no
 * task holds it for seconds.
 */
export class WarmUp {
  private lap = 0;
  private stepInLap = 0;
  /** Slices run so far. */
  slices = 0;

  constructor(
    private readonly laps: number,
    private readonly step: (dt: number) => void,
    /** One render of the scene ahead (`last`: the last lap's), or a part of it: false while parts of it are left. */
    private readonly render: (last: boolean) => boolean | void,
    /** Draws strips of pending bakes for about this long; true when none is left. */
    private readonly pump: (budgetMs: number) => boolean,
    private readonly now: () => number = () => performance.now(),
    /**
     * After the laps, once a slice: draws ahead what the flight's first
     * frames would draw first (objects the laps never showed, `aheadCompiler`);
     * true once nothing is left.
     */
    private readonly finale: () => boolean = () => true,
  ) {}

  /** The laps are done. */
  get done(): boolean {
    return this.lap >= this.laps;
  }

  /** Runs the warm-up for about `budgetMs`; true once it is complete, its finale included. */
  slice(budgetMs: number): boolean {
    const t0 = this.now();
    this.slices++;
    const left = () => budgetMs - (this.now() - t0);
    while (!this.done && left() > 0) {
      // What the steps asked to bake is drawn before the flight moves on (a lap renders it).
      // Strips left once the pump returns: its budget is spent, or a new program waits for a later frame.
      if (!this.pump(left())) break;
      if (this.stepInLap < WARM_LAP_STEPS) {
        this.step(1 / 60);
        this.stepInLap++;
      } else {
        // Parts of the lap's render left: a new object waits for a later frame.
        if (this.render(this.lap === this.laps - 1) === false) break;
        this.lap++;
        this.stepInLap = 0;
      }
    }
    return this.done && this.finale();
  }
}

/**
 * The warm-up's lap render, drawn on the canvas in one pixel (`CanvasPixel`).
 * A lap's render comes in parts: each visible object whose material has no
 * program yet alone, then each extra pass not drawn yet (the passes a frame
 * draws before the scene, into targets of their own), then the whole scene.
 * Such a part compiles programs, so each call draws at most one, and only
 * when `firstDraw` grants it; `render` is called again until it says the
 * lap's render is done. A lap that met nothing new draws nothing: each draw
 * on the canvas costs the frame a redraw of its picture. The last lap draws
 * its passes again at the frame's own size (`last`), and the whole scene, as
 * the flight's first frame will: what samples the passes' targets is then
 * built for targets of that size.
 */
export function lapRender(
  renderer: THREE.WebGLRenderer,
  scene: THREE.Scene,
  camera: THREE.Camera,
  canvas: CanvasPixel,
  opts: { passes?: ((last: boolean) => boolean | void)[]; firstDraw?: () => boolean } = {},
): (last: boolean) => boolean {
  const passes = opts.passes ?? [];
  const firstDraw = opts.firstDraw ?? (() => true);
  const passesDone = new WeakSet<object>();
  let parts: { key: object | null; draw: () => boolean | void }[] | null = null;
  /** A part of this lap drew something. */
  let drew = false;
  /** Whether a material has no program yet. */
  const uncompiled = (m: THREE.Material) => !(renderer.properties.get(m) as { currentProgram?: unknown }).currentProgram;
  return (last) => {
    if (!parts) {
      parts = [];
      drew = false;
      scene.traverseVisible((o) => {
        if (drawsMaterial(o)?.some(uncompiled)) parts!.push({ key: o, draw: () => drawAlone(renderer, o, camera, canvas) });
      });
      for (const p of passes) if (last || !passesDone.has(p)) parts.push({ key: p, draw: () => p(last) });
      parts.push({
        key: null,
        draw: () => {
          if (drew || last) canvas.draw(() => renderer.render(scene, camera));
        },
      });
    }
    while (parts.length) {
      const part = parts[0];
      if (part.key && !firstDraw()) return false;
      parts.shift();
      const result = part.draw();
      const isPass = passes.includes(part.key as (last: boolean) => boolean | void);
      if (part.key) drew ||= !isPass || result !== false;
      // A pass with nothing to draw yet is tried again in a later lap.
      if (isPass && result !== false) passesDone.add(part.key!);
      if (part.key && parts.length) return false;
    }
    parts = null;
    return true;
  };
}

/** Draws one object alone on the canvas (`CanvasPixel`), shown or not, in view or not. */
export function drawAlone(renderer: THREE.WebGLRenderer, o: THREE.Object3D, camera: THREE.Camera, canvas: CanvasPixel): void {
  const shown = o.visible;
  const culled = o.frustumCulled;
  try {
    o.visible = true;
    o.frustumCulled = false;
    canvas.draw(() => renderer.render(o, camera));
  } finally {
    o.visible = shown;
    o.frustumCulled = culled;
  }
}

/** Whether an object draws with a material (meshes, points, lines, sprites). */
function drawsMaterial(o: THREE.Object3D): THREE.Material[] | null {
  const d = o as THREE.Mesh & { isPoints?: boolean; isLine?: boolean; isSprite?: boolean };
  if (!d.isMesh && !d.isPoints && !d.isLine && !d.isSprite) return null;
  const m = d.material as THREE.Material | THREE.Material[] | undefined;
  return !m ? null : Array.isArray(m) ? m : [m];
}

/**
 * Programs compiled ahead of need. Objects added after the warm-up (a
 * sector's bodies, hidden until the camera comes near) would compile their
 * programs in the frame that first shows them. A frame that may make a first
 * draw draws objects whose materials have no program yet alone on the canvas
 * (`CanvasPixel`), shown or not: one after another until one of them made a
 * new program (at most one compile a frame) or the budget is spent, since a
 * material whose program another one made costs next to nothing. `step` says
 * whether it drew any, so the frame can leave it at that (with its picture
 * drawn again).
 */
export function aheadCompiler(
  renderer: THREE.WebGLRenderer,
  scene: THREE.Scene,
  camera: THREE.Camera,
  firstDraw: () => boolean,
  canvas: CanvasPixel,
  now: () => number = () => performance.now(),
) {
  /** Materials with a program, or tried once (an object that draws nothing gets none). */
  const known = new WeakSet<THREE.Material>();
  const compiled = (m: THREE.Material) => !!(renderer.properties.get(m) as { currentProgram?: unknown }).currentProgram;
  const programs = () => renderer.info.programs?.length ?? 0;
  /** The next object to draw ahead, with its materials. */
  const next = (): [THREE.Object3D, THREE.Material[]] | null => {
    let pick: [THREE.Object3D, THREE.Material[]] | null = null;
    scene.traverse((o) => {
      if (pick) return;
      const ms = drawsMaterial(o);
      if (!ms || ms.every((m) => known.has(m))) return;
      if (ms.every(compiled)) ms.forEach((m) => known.add(m));
      else pick = [o, ms];
    });
    return pick;
  };
  return {
    /** An object waits to be drawn ahead. */
    pending: (): boolean => next() !== null,
    /** Draws ahead for about `budgetMs` past the first object; true when it drew any. */
    step(budgetMs = 0): boolean {
      let pick = next();
      if (!pick || !firstDraw()) return false;
      const t0 = now();
      do {
        const made = programs();
        try {
          drawAlone(renderer, pick[0], camera, canvas);
        } finally {
          pick[1].forEach((m) => known.add(m));
        }
        if (programs() > made) break;
      } while (now() - t0 < budgetMs && (pick = next()));
      return true;
    },
  };
}

/** Loads the page again with another quality tier; `leaving` marks the page as on its way out. */
export function reloadWithQuality(from: Tier, want: Tier, leaving: () => void, log: (line: string) => void): void {
  try {
    const u = new URL(window.location.href);
    u.searchParams.set('quality', tierName(want));
    leaving();
    log(`quality tier ${from}→${want} → reload (${u.toString()})`);
    window.location.replace(u.toString());
  } catch {
    /* no location to replace */
  }
}

/** Loads the page again with another seed (the salt the page adds is taken off). */
export function reloadWithSeed(want: string, cur: string, leaving: () => void, log: (line: string) => void): void {
  try {
    const u = new URL(window.location.href);
    const salt = u.searchParams.get('seedsalt') || '';
    const suffix = salt ? `-${salt}` : '';
    const bare = suffix && want.endsWith(suffix) ? want.slice(0, -suffix.length) : want;
    u.searchParams.set('seed', bare);
    leaving();
    log(`reseed → reload (want=${want} cur=${cur} href=${u.toString()})`);
    window.location.replace(u.toString());
  } catch {
    /* no location to replace */
  }
}
