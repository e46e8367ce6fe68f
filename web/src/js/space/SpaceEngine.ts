// The mesh engine: the seeded forward journey as a three.js scene graph (a
// direction-space nebula, streaming star layers, cluster haze, comets and
// sphere-impostor bodies) drawn through the shared post chain, with a cheap
// tier-0 sky for weak machines without WebGPU.
import * as THREE from 'three/webgpu';
import type { WallpaperEngine } from '../wallpaper-bridge';
import { JourneyDirector } from './JourneyDirector';
import { QualityManager, type QualityPreset } from './QualityManager';
import { makeRng } from './rng';
import { presetPalette, NAMED_PRESETS, type Palette } from './palette';
import { NebulaField } from './NebulaField';
import { Starfield } from './Starfield';
import { ClusterField } from './ClusterField';
import { CometSystem } from './CometSystem';
import { CelestialBodySystem } from './CelestialBodySystem';
import { PostFX } from './PostFX';
import { FallbackSkybox } from './FallbackSkybox';
import { isSoftwareRenderer, rendererName } from './gpuTier';
import { Beat, FpsMeter, FrameClock, Parallax, clamp, cssSize, finite, serveCapture, urlQuality } from './engineLoop';

export interface EngineOptions {
  canvas: HTMLCanvasElement;
  seed?: string;
  onLog?: (line: string) => void;
  forceFallback?: boolean;
}

/** A named palette of the lock, or null. */
export function lockOf(p: unknown): string | null {
  return typeof p === 'string' && p !== '' ? p : null;
}

/** The Space panel's top speed: an unbounded one would make the schedulers build a whole schedule in one frame. */
export const SPEED_MAX = 2.5;

/**
 * What the mesh and demo engines share: the tagged log line, the smoothed
 * frame rate, the liveness beat, and the quality manager with its override
 * (an initial lock from the page URL). Presets reach `applyPreset`, which the
 * base calls before the subclass's own fields exist: it must return early
 * until the renderer is up.
 */
export abstract class SeededEngine {
  seed: string;
  /** Journey seconds. */
  t = 0;
  speed = 1;
  paused = false;
  cap = 60;
  running = false;
  bloom = 0.7;
  paletteLock: string | null = null;
  comets = false;
  exotic = true;
  post: PostFX | null = null;
  qualityOverride = 'auto';
  renderScale = 1;
  pixelRatioCap = 1.5;
  quality: QualityManager;
  protected readonly meter = new FpsMeter();
  protected readonly beat = new Beat();

  constructor(
    private readonly tag: string,
    seed: string | undefined,
    private readonly sink?: (line: string) => void,
  ) {
    this.seed = seed || 'calyvane';
    this.quality = new QualityManager((p) => this.applyPreset(p));
    const q = urlQuality();
    if (q) this.setQuality(q);
  }

  protected abstract applyPreset(p: QualityPreset): void;

  get fps(): number | null {
    return this.meter.fps;
  }

  protected log(line: string): void {
    try {
      this.sink?.(`[${this.tag}] ` + line);
    } catch {
      /* logging never breaks the engine */
    }
  }

  /**
   * Whether the tier-0 dome is painted. A renderer that names itself a
   * software one is left with a flat dome (its worker would take minutes);
   * where the name is masked (the web view) and only the fill probe found a
   * software rasteriser, the dome is still painted, on the page a slice
   * after each frame where no worker can draw it, so the sky is never flat.
   */
  protected paintsDome(gl: WebGL2RenderingContext | null): boolean {
    return !isSoftwareRenderer(rendererName(gl));
  }

  /** What the tier lookup made of the GPU. */
  protected logGpu(): void {
    const g = this.quality.gpu;
    if (!g) return;
    const fill = g.fillMs === undefined ? '' : `, fill probe ${g.fillMs.toFixed(1)} ms`;
    this.log(`gpu ${g.gpu ?? '?'}: tier ${g.tier} (${g.type.toLowerCase()}${fill})`);
  }

  /**
   * Builds every program of a scene before its first frame, so the first
   * frames do not stall on compiles (a software rasteriser takes a good
   * part of a second for a lit material).
   */
  protected async compileAhead(renderer: THREE.WebGPURenderer, scene: THREE.Scene, camera: THREE.Camera): Promise<void> {
    try {
      await renderer.compileAsync(scene, camera);
    } catch (e) {
      this.log('compile ahead failed, compiling at first use: ' + (e instanceof Error ? e.message : String(e)));
    }
  }

  setQuality(q: unknown): void {
    this.qualityOverride = typeof q === 'string' && q ? q : 'auto';
    this.quality.setOverride(this.qualityOverride);
  }

  /** The state both engines report to the test harness; `drawn` counts presented frames. */
  protected probeState(drawn: number, tier0: boolean) {
    return { t: this.t, frames: drawn, running: this.running, paused: this.paused, tier0, preset: this.quality.current.name };
  }

  setSpeed(n: number): void {
    if (finite(n)) this.speed = clamp(n, 0, SPEED_MAX);
  }

  setBloom(n: number): void {
    if (!finite(n)) return;
    this.bloom = clamp(n, 0, 1);
    this.post?.setBloom(this.bloom);
  }

  setPaused(b: boolean): void {
    this.paused = !!b;
  }

  setPaletteLock(p: unknown): void {
    this.paletteLock = lockOf(p);
  }
}

export const MESH = { fov: 62, near: 0.1, far: 12000, maxDt: 0.05, speedMax: SPEED_MAX };


export class SpaceEngine extends SeededEngine implements WallpaperEngine {
  fallback: FallbackSkybox | null = null;
  renderer: THREE.WebGPURenderer | null = null;
  scene: THREE.Scene | null = null;
  camera: THREE.PerspectiveCamera | null = null;
  director: JourneyDirector;
  nebula: NebulaField | null = null;
  stars: Starfield | null = null;
  clusters: ClusterField | null = null;
  cometLayer: CometSystem | null = null;
  bodies: CelestialBodySystem | null = null;
  readonly parallax = new Parallax();
  private readonly clock = new FrameClock(MESH.maxDt);
  private readonly canvas: HTMLCanvasElement;
  private readonly onResize = () => this.resize();
  private readonly camPos = new THREE.Vector3();
  private initialised = false;
  private drawn = 0;
  private paintDome = true;
  /** A lock above the lowest came after the tier-0 sky was chosen. */
  private wantFull = false;

  constructor(private readonly opts: EngineOptions) {
    super('mesh', opts.seed, opts.onLog);
    this.canvas = opts.canvas;
    this.director = new JourneyDirector(this.seed);
  }

  async init(): Promise<void> {
    const renderer = new THREE.WebGPURenderer({ canvas: this.canvas, antialias: false });
    await renderer.init();
    this.renderer = renderer;
    const webgpu = !!(renderer.backend as { isWebGPUBackend?: boolean }).isWebGPUBackend;
    this.log('renderer ready: ' + (webgpu ? 'WebGPU' : 'WebGL2 (fallback)'));

    this.scene = new THREE.Scene();
    this.camera = new THREE.PerspectiveCamera(MESH.fov, 1, MESH.near, MESH.far);
    this.scene.add(this.camera);
    const gl = webgpu ? null : ((renderer.backend as { gl?: WebGL2RenderingContext }).gl ?? null);
    try {
      await this.quality.detect(gl, webgpu);
    } catch (e) {
      this.log('quality detect failed, keeping default: ' + (e instanceof Error ? e.message : String(e)));
    }
    this.logGpu();

    if (this.opts.forceFallback || (this.quality.current.name === 'low' && !webgpu)) {
      const pal: Palette = presetPalette(this.paletteLock ?? Object.keys(NAMED_PRESETS)[0]);
      this.paintDome = this.paintsDome(gl);
      this.fallback = new FallbackSkybox(this.scene, makeRng(this.seed + ':fallback'), pal, this.paintDome);
      if (!this.paintDome) this.log('tier-0 dome left flat on a software renderer');
      this.log('tier-0 FallbackSkybox active (no raymarch / no PostFX)' + (this.opts.forceFallback ? ' [forced]' : ''));
      await this.fallback.prepareAhead();
      await this.compileAhead(renderer, this.scene, this.camera);
    } else {
      this.buildFull(renderer, this.scene, this.camera);
    }
    this.initialised = true;
    this.resize();
    window.addEventListener('resize', this.onResize);
    if (this.parallax.on) this.parallax.bind();

  }

  /** The full scene: gas, stars, bodies, clusters and comets behind the post chain. */
  private buildFull(renderer: THREE.WebGPURenderer, scene: THREE.Scene, camera: THREE.PerspectiveCamera): void {
    this.nebula = new NebulaField();
    scene.add(this.nebula.mesh);
    this.stars = new Starfield(this.quality.current.starCount);
    scene.add(this.stars.object3d);
    this.bodies = new CelestialBodySystem(scene, this.director, this.seed);
    this.bodies.setExoticEnabled(this.exotic);
    this.clusters = new ClusterField(scene, makeRng(this.seed + ':clusters'));
    this.cometLayer = new CometSystem(scene, makeRng(this.seed + ':comets'));
    this.cometLayer.setEnabled(this.comets);
    this.post = new PostFX(renderer, scene, camera);
    this.post.setBloom(this.bloom);
    this.initialised = true;
    this.applyPreset(this.quality.current);
  }

  /**
   * A quality lock above the lowest, set after the tier-0 sky was chosen for
   * this GPU (the user asked for more than the lookup gave): the full scene
   * takes the sky's place at the next frame.
   */
  private leaveTier0(): void {
    this.wantFull = false;
    if (!this.fallback || !this.renderer || !this.scene || !this.camera) return;
    this.fallback.dispose();
    this.fallback = null;
    this.log(`quality ${this.quality.current.name}: the full scene replaces the tier-0 sky`);
    this.buildFull(this.renderer, this.scene, this.camera);
  }

  protected applyPreset(p: QualityPreset): void {
    this.renderScale = p.renderScale;
    this.pixelRatioCap = p.pixelRatioCap;
    if (this.fallback && !this.opts.forceFallback && p.name !== 'low') this.wantFull = true;
    if (!this.initialised) return;
    this.stars?.setCount(p.starCount);
    this.post?.setFull(p.postFull);
    this.resize();
    this.log('quality preset: ' + p.name);
  }

  resize(): void {
    const r = this.renderer;
    if (!r || !this.camera) return;
    const [w, h] = cssSize(this.canvas);
    const pr = Math.min(window.devicePixelRatio || 1, this.pixelRatioCap) * this.renderScale;
    r.setPixelRatio(pr);
    r.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.post?.setSize(Math.round(w * pr), Math.round(h * pr));
  }

  start(): void {
    if (this.running || !this.renderer) return;
    this.running = true;
    this.clock.reset();
    this.renderer.setAnimationLoop((now: number) => this.frame(now));
  }

  stop(): void {
    this.running = false;
    this.renderer?.setAnimationLoop(null);
  }

  dispose(): void {
    this.stop();
    window.removeEventListener('resize', this.onResize);
    this.parallax.unbind();
  }

  /** One tick of the animation loop; `now` in milliseconds. */
  frame(now: number): void {
    if (this.paused) {
      // A paused engine does no GPU work; the host still hears it is alive.
      this.clock.reset(now);
      this.beat.tick();
      return;
    }
    if (!this.clock.tick(now, this.cap)) return;
    if (this.wantFull) this.leaveTier0();
    const { dt, wall } = this.clock.take();
    this.advance(dt, wall);
    this.draw();
    serveCapture(this.canvas);
    this.quality.sampleFps(wall);
    this.meter.sample(wall);
    this.beat.tick();
  }

  /**
   * Moves the journey and every animation by dt seconds and places the
   * camera; `wall` is the wall time the frame stands for (dt unless given).
   */
  advance(dt: number, wall = dt): void {
    const cam = this.camera!;
    this.t += dt * this.speed;
    const s = this.director.sample(this.t);
    this.parallax.ease();
    this.camPos.set(...s.camPos);
    cam.position.set(s.camPos[0] + this.parallax.x, s.camPos[1] + this.parallax.y, s.camPos[2]);
    cam.lookAt(...s.camLook);
    if (this.fallback) {
      // Without the parallax offset, so the tier-0 sky reads as infinitely far.
      this.fallback.object3d.position.copy(this.camPos);
      this.fallback.update(dt, wall * 1000);
      return;
    }
    const region = s.region;
    const pal = this.paletteLock ? presetPalette(this.paletteLock) : region.palette;
    this.nebula!.setPalette({ a: pal.a, b: pal.b, c: pal.c });
    this.nebula!.setRegion(region.contrast, region.density);
    this.nebula!.update(cam.position);
    this.stars!.update(dt, cam.position);
    this.bodies!.update(this.t, dt, cam.position);
    this.clusters!.update(dt, cam.position);
    this.cometLayer!.update(this.t, dt, cam.position);
  }

  private draw(): void {
    if (this.fallback || !this.post) this.renderer!.render(this.scene!, this.camera!);
    else this.post.render();
    this.drawn++;
  }

  /** Frames drawn so far (for tests and the benchmark). */
  get frames(): number {
    return this.drawn;
  }

  /** Test-harness hooks: fly ahead without drawing, and read the state. */
  readonly api = {
    ff: (seconds: number) => {
      for (let left = seconds; left > 0; left -= MESH.maxDt) this.advance(Math.min(MESH.maxDt, left));
    },
    probe: () => ({
      ...this.probeState(this.drawn, !!this.fallback),
      bodies: this.bodies ? [...this.bodies.active.keys()] : [],
      comets: this.cometLayer ? this.cometLayer.comets.length : 0,
      stars: this.stars ? this.stars.counts : [],
      cam: this.camera ? this.camera.position.toArray() : null,
    }),
  };

  setFps(n: number): void {
    this.cap = n === 30 ? 30 : 60;
  }
  setComets(b: boolean): void {
    this.comets = !!b;
    this.cometLayer?.setEnabled(this.comets);
    this.bodies?.setCometsEnabled(this.comets);
  }
  setExotic(b: boolean): void {
    this.exotic = !!b;
    this.bodies?.setExoticEnabled(this.exotic);
  }
  /**
   * A new universe in place: the seeded parts are rebuilt from the new seed and
   * the journey starts over, as a fresh boot with that seed would.
   */
  setSeed(s: unknown): void {
    const seed = typeof s === 'string' ? s.trim() : '';
    if (!seed || seed === this.seed) return;
    this.seed = seed;
    this.director = new JourneyDirector(seed);
    this.t = 0;
    const scene = this.scene;
    if (!scene) return;
    if (this.fallback) {
      this.fallback.dispose();
      const pal: Palette = presetPalette(this.paletteLock ?? Object.keys(NAMED_PRESETS)[0]);
      this.fallback = new FallbackSkybox(scene, makeRng(seed + ':fallback'), pal, this.paintDome);
      return;
    }
    this.bodies?.dispose();
    this.bodies = new CelestialBodySystem(scene, this.director, seed);
    this.bodies.setExoticEnabled(this.exotic);
    this.clusters?.dispose();
    this.clusters = new ClusterField(scene, makeRng(seed + ':clusters'));
    this.cometLayer?.dispose();
    this.cometLayer = new CometSystem(scene, makeRng(seed + ':comets'));
    this.cometLayer.setEnabled(this.comets);
    this.log('reseed in place: ' + seed);
  }

  setParallax(b: boolean): void {
    this.parallax.set(b);
  }
  setCursor(nx: number, ny: number): void {
    this.parallax.cursor(nx, ny);
  }
}
