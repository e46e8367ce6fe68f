// The tier-0 sky of the mesh and demo engines for weak machines without
// WebGPU: a dome painted once by the 2D nebula renderer, a star shell and one
// lit body. It costs a few draw calls a frame.
import * as THREE from 'three/webgpu';
import { float, instancedBufferAttribute } from './tsl/nodes';
import { buildParams, RENDERER_GLOBAL, type RecipeOptions, type RecipeParams } from './lite/SkyboxGenerator';
import { FramePace } from './lite/tilePace';
import type { Space2D, Space2DRender } from './lite/space-scene-2d.umd';
import type { GeneratedPalette, Palette } from './palette';

type Stream = () => number;
export type FallbackPalette = Partial<Palette> & Partial<Pick<GeneratedPalette, 'bg'>>;

export const DOME_SIZE = 1024;
/**
 * Where the page paints the dome, it paints the same picture this small
 * first (a sixteenth of the drawing) and shows it, then the full size: every
 * slice of the nebula is a pass over the whole picture, and at the full size
 * a software rasteriser needs minutes of frames to finish them.
 */
export const DOME_PREVIEW_SIZE = 256;
export const FALLBACK_STARS = 500;
/**
 * Where its worker cannot draw, the page paints the dome in the frames' own
 * time: each frame earns the painting DOME_SHARE of its wall time (at most
 * DOME_CREDIT_MAX_MS saved up, which is also the most one frame spends) and
 * the painting spends what it draws. A
 * slice cannot be split, so where one costs more than a frame earns (a
 * software rasteriser at full size) the frames between slices draw none: the
 * frame rate keeps about three quarters of itself either way, where a fixed
 * grant of a few milliseconds a frame drew one slice in every frame.
 */
export const DOME_SHARE = 0.25;
/** Until the small first picture shows, the painting earns this share: the sky is flat meanwhile. */
export const DOME_PREVIEW_SHARE = 0.5;
/**
 * The most painting time saved up, and so about the most one frame paints.
 * A frame that stood still (the first one, whose programs a software
 * rasteriser builds, takes half a second) earns its share of that time too;
 * a quarter of a second saved up and spent at once held the frame after the
 * first picture about as long again.
 */
export const DOME_CREDIT_MAX_MS = 100;
/**
 * Each grant ends with a wait for the GPU (a one-pixel read) whose cost does
 * not shrink with the grant: the credit is saved up to this much before it
 * is handed out, or a software rasteriser spends most of every frame's share
 * on that wait and draws one slice a frame.
 */
export const DOME_GRANT_MIN_MS = 24;

/**
 * The same picture drawn k times smaller: the renderer's plane is measured in
 * pixels, so its scales grow and its offset and star places shrink by k.
 */
function smaller(p: RecipeParams, k: number): RecipeParams {
  return {
    ...p,
    scale: p.scale * k,
    backgroundScale: p.backgroundScale * k,
    offset: [p.offset[0] / k, p.offset[1] / k],
    stars: p.stars.map((s) => ({ ...s, position: [s.position[0] / k, s.position[1] / k, s.position[2]] })),
  };
}
const FLAT: [number, number, number] = [0.02, 0.02, 0.05];

function warn(msg: string): void {
  const lg = (globalThis as { logger?: { warn?: (m: string, t: string) => void } }).logger;
  try {
    lg?.warn?.('FallbackSkybox', msg);
  } catch {
    /* logging never breaks the sky */
  }
}

/**
 * Whether an OffscreenCanvas can draw with WebGL here. Web views that give
 * the page none give its workers none either: the dome's worker would only
 * start, load the renderer and report that it cannot draw.
 */
function offscreenWebGl(): boolean {
  try {
    const gl = new OffscreenCanvas(1, 1).getContext('webgl') as WebGLRenderingContext | null;
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    return !!gl;
  } catch {
    return false;
  }
}

/** A 2D copy of a renderer's canvas (whose picture lasts only until its next render). */
function copyCanvas(src: HTMLCanvasElement | OffscreenCanvas): HTMLCanvasElement | OffscreenCanvas {
  const out: HTMLCanvasElement | OffscreenCanvas =
    typeof document !== 'undefined' ? document.createElement('canvas') : new OffscreenCanvas(src.width, src.height);
  out.width = src.width;
  out.height = src.height;
  // Kept in memory: it is uploaded as a texture once, not drawn on the GPU.
  const g = out.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D | null;
  if (!g) throw new Error('space-scene-2d: no 2D context');
  g.drawImage(src as CanvasImageSource, 0, 0);
  return out;
}

export class FallbackSkybox {
  readonly object3d = new THREE.Group();
  private readonly dome: THREE.Mesh;
  private readonly body: THREE.Mesh;
  private readonly stars: THREE.Sprite;
  private readonly next: Stream;
  /** The page's painter once it is made, where the page paints the dome (null: it does not, or not yet). */
  private painter: Promise<{ r: Space2D; recipe: ReturnType<typeof buildParams> } | null> | null = null;
  private disposed = false;
  /** The dome shows a painted picture (on the page, first the small one). */
  painted = false;
  /** The dome shows its painted picture at full size. */
  full = false;
  private worker: Worker | null = null;
  /** The page's painting pace, while the dome is painted on the page between frames. */
  private pace: FramePace | null = null;
  /** Painting time earned and not yet drawn (below 0 after a slice that cost more than was earned). */
  private credit = 0;

  constructor(
    scene: THREE.Object3D,
    rng: Stream | { next(): number } | null,
    private readonly palette: FallbackPalette | null,
    /** False on a software rasteriser, where painting the dome would take minutes. */
    paint = true,
  ) {
    this.next = typeof rng === 'function' ? rng : rng ? () => rng.next() : Math.random;
    // While it is painted the dome shows its flat colour through a map, so the
    // painted map later takes its place in the same program: a new program in
    // the frame the picture arrives held a software GPU for a third of a second.
    this.dome = new THREE.Mesh(new THREE.SphereGeometry(4000, 32, 24), paint ? this.textured(this.flatMap()) : this.flat());
    this.dome.frustumCulled = false;
    this.object3d.add(this.dome);
    if (paint) this.bakeDome();
    else this.next();

    const pos = new Float32Array(FALLBACK_STARS * 3);
    const col = new Float32Array(FALLBACK_STARS * 3);
    for (let i = 0; i < FALLBACK_STARS; i++) {
      const u = 2 * this.next() - 1;
      const phi = 2 * Math.PI * this.next();
      const rad = 350 + 1450 * this.next();
      const s = Math.sqrt(1 - u * u);
      pos.set([Math.cos(phi) * s * rad, u * rad, Math.sin(phi) * s * rad], i * 3);
      const w = 0.7 + 0.3 * this.next();
      const k = this.next();
      col.set([w, w * (0.85 + 0.15 * k), w * (0.9 + 0.1 * (1 - k))], i * 3);
    }
    const sm = new THREE.PointsNodeMaterial({ transparent: true, blending: THREE.AdditiveBlending, depthWrite: false });
    sm.positionNode = instancedBufferAttribute(new THREE.InstancedBufferAttribute(pos, 3));
    sm.colorNode = instancedBufferAttribute(new THREE.InstancedBufferAttribute(col, 3));
    sm.sizeNode = float(2.4);
    this.stars = new THREE.Sprite(sm as unknown as THREE.SpriteMaterial);
    this.stars.count = FALLBACK_STARS;
    this.stars.frustumCulled = false;
    this.object3d.add(this.stars);

    let bodyCol: THREE.Color;
    const c = palette?.c;
    if (c) bodyCol = new THREE.Color(...c.map((v) => Math.min(1, Math.max(0, 0.85 * v + 0.08))) as [number, number, number]);
    else {
      const g = 0.5 + 0.3 * this.next();
      bodyCol = new THREE.Color(g, 0.9 * g, 0.8 * g);
    }
    this.body = new THREE.Mesh(
      new THREE.SphereGeometry(130, 48, 32),
      new THREE.MeshStandardMaterial({ color: bodyCol, roughness: 0.85, metalness: 0 }),
    );
    this.body.position.set(-240, -70, -680);
    this.object3d.add(this.body);
    const light = (colour: THREE.ColorRepresentation, intensity: number, dir: [number, number, number]) => {
      const l = new THREE.DirectionalLight(colour, intensity);
      l.position.set(...dir).multiplyScalar(1000);
      // The targets are children of the group: the directions hold wherever it moves.
      this.object3d.add(l.target);
      this.object3d.add(l);
    };
    light(0xffffff, 1.6, [1, 0.6, 0.4]);
    light(0x4060a0, 0.4, [-0.6, -0.3, -0.5]);
    scene.add(this.object3d);
  }

  private flat(): THREE.Material {
    return new THREE.MeshBasicMaterial({ color: new THREE.Color(...(this.palette?.bg ?? FLAT)), side: THREE.BackSide, depthWrite: false });
  }

  /** The flat colour as a small map, sampled as the painted one will be (mip-mapped, sRGB). */
  private flatMap(): THREE.Texture {
    const c = new THREE.Color(...(this.palette?.bg ?? FLAT)).convertLinearToSRGB();
    const px = new Uint8Array(4 * 4 * 4);
    for (let i = 0; i < px.length; i += 4) px.set([Math.round(c.r * 255), Math.round(c.g * 255), Math.round(c.b * 255), 255], i);
    const tex = new THREE.DataTexture(px, 4, 4);
    tex.magFilter = THREE.LinearFilter;
    tex.minFilter = THREE.LinearMipmapLinearFilter;
    tex.generateMipmaps = true;
    tex.colorSpace = THREE.SRGBColorSpace;
    tex.needsUpdate = true;
    return tex;
  }

  private texture(image: HTMLCanvasElement | OffscreenCanvas | ImageBitmap): THREE.Texture {
    const tex = typeof HTMLCanvasElement !== 'undefined' && image instanceof HTMLCanvasElement ? new THREE.CanvasTexture(image) : new THREE.Texture(image);
    tex.colorSpace = THREE.SRGBColorSpace;
    tex.needsUpdate = true;
    return tex;
  }

  private textured(tex: THREE.Texture): THREE.Material {
    return new THREE.MeshBasicMaterial({ map: tex, side: THREE.BackSide, depthWrite: false });
  }

  /** The painted picture takes the flat map's (or the small picture's) place. */
  private showPainted(image: HTMLCanvasElement | OffscreenCanvas | ImageBitmap): void {
    const mat = this.dome.material as THREE.MeshBasicMaterial;
    const old = mat.map;
    mat.map = this.texture(image);
    old?.dispose();
    this.painted = true;
    this.full = image.width >= DOME_SIZE;
  }

  /**
   * The dome starts flat and takes its painted picture when the bake is done.
   * The bake runs in a worker where one can draw off-screen; else (no module
   * workers, or a worker without WebGL, as in some web views) on the page, a
   * few slices after each frame.
   */
  private bakeDome(): void {
    const p = this.palette;
    const options: RecipeOptions = {
      seed: 'fallback-' + Math.floor(this.next() * 1e9), nebulaLow: p?.a, nebulaHigh: p?.b, starColor: p?.c, backgroundColor: p?.bg,
    };
    if (typeof Worker !== 'undefined' && typeof OffscreenCanvas !== 'undefined' && offscreenWebGl()) {
      try {
        const worker = new Worker(new URL('./domeBake.worker.ts', import.meta.url), { type: 'module' });
        this.worker = worker;
        worker.onmessage = (e: MessageEvent<{ bitmap?: ImageBitmap; error?: string }>) => {
          worker.terminate();
          this.worker = null;
          if (this.disposed) return e.data.bitmap?.close();
          if (e.data.bitmap) this.showPainted(e.data.bitmap);
          else this.paintOnPage(options, String(e.data.error));
        };
        worker.onerror = (e) => {
          worker.terminate();
          this.worker = null;
          if (!this.disposed) this.paintOnPage(options, e.message || 'worker error');
        };
        worker.postMessage({ id: 1, size: DOME_SIZE, options });
        return;
      } catch {
        /* no module workers: paint on the page */
      }
    }
    this.paintOnPage(options, typeof OffscreenCanvas === 'undefined' ? null : 'no WebGL on an OffscreenCanvas here');
  }

  /**
   * Where the page paints the dome, makes its painter and gets the small
   * picture's size ready (its buffers, its programs' first draws) at once.
   * For the engine's start, before its first picture: in the frames after
   * it, each of those programs would hold a software GPU a tenth of a second
   * and more. Elsewhere (a worker paints it, or the sky stays flat) nothing.
   */
  async prepareAhead(): Promise<void> {
    const made = await this.painter?.catch(() => null);
    if (!made || this.disposed) return;
    while (!this.disposed && !made.r.prepare(DOME_PREVIEW_SIZE, DOME_PREVIEW_SIZE));
  }

  /** Paints the dome on the page in the grants `update` hands out; `why` says why the worker did not. */
  private paintOnPage(options: RecipeOptions, why: string | null): void {
    if (why) warn('dome painted on the page between frames: ' + why);
    const lib = () => (globalThis as Record<string, unknown>)[RENDERER_GLOBAL] as { Space2D?: typeof Space2D } | undefined;
    const ready = lib()?.Space2D
      ? Promise.resolve()
      : import('./lite/space-scene-2d.umd').then((mod) => {
          if (!lib()?.Space2D) mod.registerSpace2D();
        });
    const painter = (this.painter = ready.then(() => {
      if (this.disposed) return null;
      const recipe = buildParams(DOME_SIZE, DOME_SIZE, options);
      return { r: new (lib()!.Space2D!)('carpet_' + recipe.seed), recipe };
    }));
    painter
      .then(async (made) => {
        if (!made) return;
        const { r, recipe } = made;
        // No refusal here: the dome is small, and on a slow GPU it is simply painted over more frames.
        const pace = (this.pace = new FramePace(undefined, Infinity));
        const k = DOME_SIZE / DOME_PREVIEW_SIZE;
        try {
          for (const [size, params] of [[DOME_PREVIEW_SIZE, smaller(recipe.params, k)], [DOME_SIZE, recipe.params]] as const) {
            if (!(await this.prepared(r, size, pace))) return;
            const done = await pace.draw(this.spending(r.begin(size, size, params)), () => this.disposed);
            if (!done || this.disposed) return;
            this.showPainted(copyCanvas(r.canvas));
          }
        } finally {
          this.pace = null;
          r.dispose();
        }
      })
      .catch((e: unknown) => warn('space-scene-2d unavailable; flat background fallback: ' + (e instanceof Error ? e.message : String(e))));
  }

  /**
   * Gets a render ready (its buffers, its programs' first draws) in pieces,
   * paid from the credit like its drawing, as many a grant as fit in half of
   * it: at the full size one piece is a long frame's work on a software
   * rasteriser, and all of them in one frame were a visible stall.
   */
  private async prepared(r: Space2D, size: number, pace: FramePace): Promise<boolean> {
    for (;;) {
      const budget = await pace.nextGrant();
      if (this.disposed) return false;
      const t0 = performance.now();
      for (;;) {
        const t = performance.now();
        const ready = r.prepare(size, size);
        this.credit -= performance.now() - t;
        if (ready) return true;
        if (performance.now() - t0 > budget / 2) break;
      }
    }
  }

  /** A render whose drawing (its slices and its waits for the GPU) is paid from the credit. */
  private spending(job: Space2DRender): Space2DRender {
    const spend = <T,>(fn: () => T): T => {
      const t0 = performance.now();
      try {
        return fn();
      } finally {
        this.credit -= performance.now() - t0;
      }
    };
    return {
      w: job.w,
      h: job.h,
      layers: job.layers,
      get drawn() {
        return job.drawn;
      },
      step: (n) => spend(() => job.step(n)),
      sync: () => spend(() => job.sync()),
    };
  }

  /**
   * Called once a frame: turns the sky by `dt` seconds, and where the dome is
   * painted on the page earns the painting its share of the frame's own time
   * (`frameMs`, the wall time since the last frame) and lets it draw while
   * it has credit.
   */
  update(dt: number, frameMs = dt * 1000): void {
    this.object3d.rotation.y += 0.004 * dt;
    this.body.rotation.y += 0.03 * dt;
    if (!this.pace) return;
    const share = this.painted ? DOME_SHARE : DOME_PREVIEW_SHARE;
    const earned = Number.isFinite(frameMs) && frameMs > 0 ? frameMs * share : 0;
    this.credit = Math.min(DOME_CREDIT_MAX_MS, this.credit + earned);
    if (this.pace.hungry && this.credit >= DOME_GRANT_MIN_MS) this.pace.grant(this.credit);
  }

  dispose(): void {
    this.disposed = true;
    // A painting that waits for its next grant stops there.
    this.pace?.grant(1);
    this.worker?.terminate();
    this.worker = null;
    this.object3d.removeFromParent();
    this.object3d.traverse((o) => {
      const m = o as THREE.Mesh;
      m.geometry?.dispose();
      const mat = m.material as THREE.MeshBasicMaterial | undefined;
      mat?.map?.dispose();
      mat?.dispose?.();
    });
  }
}
