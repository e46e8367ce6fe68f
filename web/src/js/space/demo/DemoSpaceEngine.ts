// The demo engine: the same seeded journey as one full-screen ray-marching
// shader. Far skies are baked once per region into two panoramas and
// crossfaded; gas clouds are marched at reduced resolution; two schedulers fill
// the shader's cloud and body slots each frame; everything goes through the
// shared post chain. Weak machines without WebGPU get the tier-0 sky.
import * as THREE from 'three/webgpu';
import type { WallpaperEngine } from '../../wallpaper-bridge';
import { JourneyDirector } from '../JourneyDirector';
import { type QualityPreset } from '../QualityManager';
import { SeededEngine, SPEED_MAX } from '../SpaceEngine';
import { makeRng } from '../rng';
import { presetPalette, NAMED_PRESETS, type Palette } from '../palette';
import { PostFX } from '../PostFX';
import { FallbackSkybox } from '../FallbackSkybox';
import { FrameClock, Parallax, clamp, cssSize, finite, serveCapture } from '../engineLoop';
import { DemoCloudField } from './DemoCloudField';
import { DemoBodyScheduler } from './DemoBodyScheduler';
import { buildSkyBakeNode, skyTypeFor, SKY_PALETTES, SKY_TYPES, type SkyTypeName } from './demoSkyBake';
import { buildDemoNodes, buildSkyNode, makeDemoUniforms, type DemoUniforms } from './demoShader';

export interface DemoOptions {
  canvas: HTMLCanvasElement;
  seed?: string;
  onLog?: (line: string) => void;
  forceFallback?: boolean;
  forceWebGL?: boolean;
}

export const DEMO = { fov: 62, near: 0.1, far: 12000, maxDt: 0.05, speedMax: SPEED_MAX, region: 220, timeWrap: 65536, gasScale: 0.35, intro: 1.5 };
export const CADENCES = [15, 20, 24, 30, 60] as const;
const SKY_SIZE: Record<string, [number, number]> = { high: [3072, 1536], medium: [2048, 1024], low: [1024, 512] };
const TABLE: Record<SkyTypeName, { gas: number; band: number }> = {
  NEBULA: { gas: 1, band: 1 },
  MINIMAL: { gas: 0, band: 0 },
  MILKYWAY: { gas: 0, band: 1 },
  GALAXY: { gas: 0, band: 0 },
  FILAMENTS: { gas: 0, band: 0 },
};

/** The nearest of the supported cadences; a tie goes to the lower. */
export function nearestCadence(n: unknown): number {
  if (typeof n !== 'number' || !Number.isFinite(n)) return 60;
  let best: number = CADENCES[0];
  for (const c of CADENCES) if (Math.abs(c - n) < Math.abs(best - n)) best = c;
  return best;
}

/** The cloud gap scale of a density: 0.5 is the authored spacing, 0 doubles the gaps, 1 halves them. */
export const gapScaleFor = (density: number) => Math.pow(2, 1 - 2 * clamp(density, 0, 1));

/** A body placed by a test in the camera's frame: x right, y up, z ahead; its light (or tail) in the same frame. */
export interface PinnedBody {
  type: number;
  at: [number, number, number];
  radius: number;
  tint?: [number, number, number];
  light?: [number, number, number];
  seed?: number;
}

/** Shader inputs a test may force for one still frame. */
export interface StillInputs {
  quality?: number;
  meteors?: number;
  bandFactor?: number;
}

/** Render-target texels as numbers: half floats come back as their 16-bit patterns. */
function decodeTexels(a: ArrayLike<number>): number[] {
  if (!(a instanceof Uint16Array)) return Array.from(a);
  return Array.from(a, (h) => {
    const e = (h >> 10) & 0x1f;
    const m = h & 0x3ff;
    const v = e === 0 ? m * 2 ** -24 : e === 31 ? (m ? NaN : Infinity) : (1 + m / 1024) * 2 ** (e - 15);
    return h & 0x8000 ? -v : v;
  });
}

const smoothstep = (e0: number, e1: number, x: number) => {
  const t = clamp((x - e0) / (e1 - e0), 0, 1);
  return t * t * (3 - 2 * t);
};

export class DemoSpaceEngine extends SeededEngine implements WallpaperEngine {
  busy = false;
  meteors: boolean | null = null;
  density: number | null = null;
  gasGain: number | null = null;
  intro = 0;
  fallback: FallbackSkybox | null = null;
  renderer: THREE.WebGPURenderer | null = null;
  director: JourneyDirector;
  clouds: DemoCloudField;
  bodies: DemoBodyScheduler;
  readonly parallax = new Parallax();
  readonly slotRegion: [number, number] = [-1, -1];
  private bakeLock: string | null = null;
  private readonly skyMemo = new Map<number, SkyTypeName>();
  private time = 0;
  private lastGas = -Infinity;
  private gasDirty = true;
  private gasCleared = false;
  private readonly clock = new FrameClock(DEMO.maxDt);
  private drawn = 0;
  private gasMarches = 0;
  private u: DemoUniforms | null = null;
  private scene: THREE.Scene | null = null;
  private camera: THREE.Camera | null = null;
  private tier0Camera: THREE.PerspectiveCamera | null = null;
  /** A lock above the lowest came after the tier-0 sky was chosen. */
  private wantFull = false;
  private gasScene: THREE.Scene | null = null;
  /** The baked sky alone, drawn until the intro has faded in. */
  private skyScene: THREE.Scene | null = null;
  /**
   * The main pass is in: until then frames draw the sky alone. On a software
   * GPU building the main program holds the page for seconds, and the sky is
   * up (and fading in) by then instead of a black page.
   */
  mainIn = false;
  private skyFrames = 0;
  /** One bake scene per sky type, built when the type is first baked. */
  private readonly skyScenes = new Map<number, THREE.Scene>();
  private quad: ((node: unknown) => THREE.Mesh) | null = null;
  private gasRT: THREE.RenderTarget | null = null;
  private skyRT: THREE.RenderTarget[] = [];
  private quads: THREE.Mesh[] = [];
  private webgpu = false;
  private recovering = false;
  private lastError = '';
  private lastErrorAt = 0;
  private dprQuery: MediaQueryList | null = null;
  /** Test lever: when set, these bodies fill the slots in place of the schedule. */
  private pinned: PinnedBody[] | null = null;
  private readonly onResize = () => this.resize();
  private readonly onDpr = () => {
    this.resize();
    this.watchDpr();
  };
  private readonly onLost = (e: Event) => {
    e.preventDefault();
    this.log('GPU context lost — recovering');
    void this.recover();
  };

  constructor(private readonly opts: DemoOptions) {
    super('demo', opts.seed, opts.onLog);
    this.director = new JourneyDirector(this.seed);
    this.clouds = new DemoCloudField(this.seed);
    this.bodies = new DemoBodyScheduler(this.seed, this.director);
  }

  async init(): Promise<void> {
    const canvas = this.opts.canvas;
    let renderer: THREE.WebGPURenderer;
    if (this.opts.forceWebGL) {
      this.log('forceWebGL: building WebGL2 backend (debug)');
      renderer = new THREE.WebGPURenderer({ canvas, antialias: false, forceWebGL: true });
      await renderer.init();
    } else {
      try {
        renderer = new THREE.WebGPURenderer({ canvas, antialias: false });
        await renderer.init();
      } catch (e) {
        this.log('WebGPU renderer init failed, retrying forced WebGL2: ' + (e instanceof Error ? e.message : String(e)));
        renderer = new THREE.WebGPURenderer({ canvas, antialias: false, forceWebGL: true });
        await renderer.init();
      }
    }
    this.renderer = renderer;
    this.webgpu = !!(renderer.backend as { isWebGPUBackend?: boolean }).isWebGPUBackend;
    this.log('demo renderer ready: ' + (this.webgpu ? 'WebGPU' : 'WebGL2 (fallback)'));
    this.watchDeviceLoss();

    const gl = this.webgpu ? null : ((renderer.backend as { gl?: WebGL2RenderingContext }).gl ?? null);
    try {
      await this.quality.detect(gl, this.webgpu);
    } catch (e) {
      this.log('quality detect failed, keeping default: ' + (e instanceof Error ? e.message : String(e)));
    }
    this.logGpu();

    if (this.opts.forceFallback || (this.quality.current.name === 'low' && !this.webgpu)) {
      this.scene = new THREE.Scene();
      const pal: Palette = presetPalette(this.paletteLock ?? Object.keys(NAMED_PRESETS)[0]);
      this.fallback = new FallbackSkybox(this.scene, makeRng(this.seed + ':fallback'), pal, this.paintsDome(gl));
      this.tier0Camera = new THREE.PerspectiveCamera(DEMO.fov, 1, DEMO.near, DEMO.far);
      this.camera = this.tier0Camera;
      this.log('tier-0 FallbackSkybox active (no demoscene raymarch)' + (this.opts.forceFallback ? ' [forced]' : ''));
      await this.fallback.prepareAhead();
      await this.compileAhead(renderer, this.scene, this.camera);
    } else {
      this.buildFull(renderer);
    }
    this.applyPreset(this.quality.current, true);
    window.addEventListener('resize', this.onResize);
    if (this.parallax.on) this.parallax.bind();

  }

  private buildFull(renderer: THREE.WebGPURenderer): void {
    const u = makeDemoUniforms();
    this.u = u;
    const ortho = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
    this.camera = ortho;
    const quad = (node: unknown) => {
      const m = new THREE.MeshBasicNodeMaterial();
      m.colorNode = node as never;
      m.depthTest = false;
      m.depthWrite = false;
      const mesh = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), m);
      mesh.frustumCulled = false;
      this.quads.push(mesh);
      return mesh;
    };
    const half = { type: THREE.HalfFloatType, depthBuffer: false };
    this.gasRT = new THREE.RenderTarget(1, 1, half);
    this.gasRT.texture.minFilter = THREE.LinearFilter;
    this.gasRT.texture.magFilter = THREE.LinearFilter;
    const [sw, sh] = SKY_SIZE[this.quality.current.name] ?? SKY_SIZE.medium;
    this.skyRT = [0, 1].map(() => {
      const rt = new THREE.RenderTarget(sw, sh, { ...half, wrapS: THREE.RepeatWrapping });
      rt.texture.wrapS = THREE.RepeatWrapping;
      return rt;
    });
    this.quad = quad;
    // three.js reads render targets top-down on WebGL 2 as on WebGPU, so the gas comes back mirrored on both.
    const nodes = buildDemoNodes(u, this.gasRT.texture, { flipNebY: true, skyTexA: this.skyRT[0].texture, skyTexB: this.skyRT[1].texture });
    this.scene = new THREE.Scene();
    this.scene.add(quad(nodes.mainNode));
    this.gasScene = new THREE.Scene();
    const gasQuad = quad(nodes.nebulaNode);
    // Written as is: an opaque material would force the alpha to 1 and lose the gas transmittance.
    (gasQuad.material as THREE.Material).blending = THREE.NoBlending;
    this.gasScene.add(gasQuad);
    this.skyScene = new THREE.Scene();
    this.skyScene.add(quad(buildSkyNode(u, this.skyRT[0].texture, this.skyRT[1].texture)));
    this.post = new PostFX(renderer, this.scene, ortho);
    this.post.setBloom(this.bloom);
    if (this.gasGain !== null) u.gasGain.value = this.gasGain;
    if (this.density !== null) this.clouds.setGapScale(gapScaleFor(this.density));
  }

  /**
   * A quality lock above the lowest, set after the tier-0 sky was chosen for
   * this GPU (the user asked for more than the lookup gave): the full scene
   * takes the sky's place, its intro fading in as at a start.
   */
  private leaveTier0(): void {
    this.wantFull = false;
    const renderer = this.renderer;
    if (!this.fallback || !renderer) return;
    this.fallback.dispose();
    this.fallback = null;
    this.tier0Camera = null;
    this.intro = 0;
    this.skyFrames = 0;
    this.mainIn = false;
    this.log(`quality ${this.quality.current.name}: the full scene replaces the tier-0 sky`);
    this.buildFull(renderer);
    this.applyPreset(this.quality.current, true);
  }

  protected applyPreset(p: QualityPreset, quiet = false): void {
    this.renderScale = p.renderScale;
    this.pixelRatioCap = p.pixelRatioCap;
    if (this.fallback && !this.opts.forceFallback && p.name !== 'low') this.wantFull = true;
    if (!this.renderer) return;
    if (this.u) {
      this.u.steps.value = p.nebulaSteps ?? 48;
      this.u.quality.value = p.name === 'high' ? 1 : p.name === 'medium' ? 0.5 : 0;
    }
    this.resize();
    if (!quiet || this.u || this.fallback) this.log('demo quality preset: ' + p.name);
  }

  resize(): void {
    const r = this.renderer;
    if (!r) return;
    const [w, h] = cssSize(this.opts.canvas);
    const pr = Math.min(window.devicePixelRatio || 1, this.pixelRatioCap) * this.renderScale;
    r.setPixelRatio(pr);
    r.setSize(w, h, false);
    const bw = Math.max(1, Math.round(w * pr));
    const bh = Math.max(1, Math.round(h * pr));
    if (this.u) {
      this.u.aspect.value = w / h;
      this.u.res.value.set(bw, bh);
    }
    if (this.tier0Camera) {
      this.tier0Camera.aspect = w / h;
      this.tier0Camera.updateProjectionMatrix();
    }
    this.post?.setSize(bw, bh);
    if (this.gasRT) {
      this.gasRT.setSize(Math.max(1, Math.round(DEMO.gasScale * bw)), Math.max(1, Math.round(DEMO.gasScale * bh)));
      // Its contents are lost with the resize.
      this.gasDirty = true;
    }
  }

  private watchDpr(): void {
    this.dprQuery?.removeEventListener('change', this.onDpr);
    if (typeof window.matchMedia !== 'function') return;
    this.dprQuery = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    this.dprQuery.addEventListener('change', this.onDpr, { once: true });
  }

  private watchDeviceLoss(): void {
    this.opts.canvas.addEventListener('webglcontextlost', this.onLost);
    const dev = (this.renderer?.backend as { device?: { lost?: Promise<{ reason: string }> } }).device;
    dev?.lost?.then((info: { reason: string }) => {
      if (info.reason === 'destroyed') return;
      this.log(`WebGPU device lost (${info.reason}) — recovering`);
      void this.recover();
    });
  }

  private async recover(): Promise<void> {
    if (this.recovering) return;
    this.recovering = true;
    try {
      this.teardown();
      this.u = null;
      this.fallback = null;
      await this.init();
      this.start();
      this.log('demo renderer recovered');
    } catch (e) {
      this.log('demo recover failed: ' + (e instanceof Error ? e.message : String(e)));
    } finally {
      this.recovering = false;
    }
  }

  start(): void {
    if (this.running || !this.renderer) return;
    this.running = true;
    this.clock.reset();
    this.watchDpr();
    this.renderer.setAnimationLoop((now: number) => this.frame(now));
  }

  stop(): void {
    this.running = false;
    this.renderer?.setAnimationLoop(null);
  }

  private teardown(): void {
    this.stop();
    window.removeEventListener('resize', this.onResize);
    this.opts.canvas.removeEventListener('webglcontextlost', this.onLost);
    this.dprQuery?.removeEventListener('change', this.onDpr);
    this.parallax.unbind();
    this.gasRT?.dispose();
    for (const rt of this.skyRT) rt.dispose();
    for (const q of this.quads) {
      q.geometry.dispose();
      (q.material as THREE.Material).dispose();
    }
    this.post?.dispose();
    this.fallback?.dispose();
    this.renderer?.dispose();
    this.gasRT = null;
    this.skyRT = [];
    this.quads = [];
    this.skyScene = null;
    this.mainIn = false;
    this.skyScenes.clear();
    this.quad = null;
    this.post = null;
    this.renderer = null;
    this.slotRegion[0] = this.slotRegion[1] = -1;
  }

  dispose(): void {
    this.teardown();
  }

  /** Sky type of a region (memoised for the 8 most recent). */
  skyType(region: number): SkyTypeName {
    let t = this.skyMemo.get(region);
    if (!t) {
      t = skyTypeFor(makeRng, this.seed, region);
      this.skyMemo.set(region, t);
      if (this.skyMemo.size > 8) this.skyMemo.delete(this.skyMemo.keys().next().value!);
    }
    return t;
  }

  private bakeSky(region: number, slot: number): void {
    const u = this.u!;
    const r = makeRng(this.seed + ':sky:' + region);
    const pal = this.paletteLock ? presetPalette(this.paletteLock) : SKY_PALETTES[r.int(0, 7)];
    const type = this.skyType(region);
    u.skySeed.value = r.range(1, 999);
    u.coverage.value = r.range(0.35, 0.65);
    u.asymmetry.value = type === 'MINIMAL' ? r.range(0.55, 1.0) : 0;
    u.skyType.value = SKY_TYPES[type];
    u.colA.value.setRGB(...pal.a);
    u.colB.value.setRGB(...pal.b);
    u.colC.value.setRGB(...pal.c);
    const rr = this.renderer!;
    let skyScene = this.skyScenes.get(SKY_TYPES[type]);
    if (!skyScene) {
      skyScene = new THREE.Scene();
      skyScene.add(this.quad!(buildSkyBakeNode(u, SKY_TYPES[type])));
      this.skyScenes.set(SKY_TYPES[type], skyScene);
    }
    rr.setRenderTarget(this.skyRT[slot]);
    rr.render(skyScene, this.camera!);
    rr.setRenderTarget(null);
    this.slotRegion[slot] = region;
    this.log(`sky bake: region ${region} -> slot ${slot} (type ${SKY_TYPES[type]})`);
  }

  private updateSky(): { f: number; i0: number } {
    const r = this.t / DEMO.region;
    const i0 = Math.floor(r);
    if (this.bakeLock !== this.paletteLock) {
      this.slotRegion[0] = this.slotRegion[1] = -1;
      this.bakeLock = this.paletteLock;
    }
    if (this.u) {
      // The next region's panorama (needed 176 s on) waits for the main pass: the first frames bake one.
      for (const g of this.mainIn ? [i0, i0 + 1] : [i0]) if (this.slotRegion[g % 2] !== g) this.bakeSky(g, g % 2);
    }
    const f = smoothstep(0.8, 1.0, r - i0);
    if (this.u) {
      this.u.skyMix.value = i0 % 2 === 0 ? f : 1 - f;
      const a = TABLE[this.skyType(i0)] ?? { gas: 1, band: 1 };
      const b = TABLE[this.skyType(i0 + 1)] ?? { gas: 1, band: 1 };
      this.u.gasFactor.value = a.gas + (b.gas - a.gas) * f;
      this.u.bandFactor.value = a.band + (b.band - a.band) * f;
    }
    return { f, i0 };
  }

  /** One tick of the animation loop; `now` in milliseconds. */
  frame(now: number): void {
    if (this.paused) {
      // No GPU work at all: the last frame stays on screen; the host still hears a beat.
      this.clock.reset(now);
      this.beat.tick();
      return;
    }
    if (!this.clock.tick(now, this.cap)) return;
    // A render still running keeps its time: the journey clock must not lag real time.
    if (this.busy) return;
    if (this.wantFull) this.leaveTier0();
    const { dt, wall } = this.clock.take();
    this.busy = true;
    try {
      this.step(dt, wall);
      this.draw();
      serveCapture(this.opts.canvas);
      this.quality.sampleFps(wall);
      this.meter.sample(wall);
      this.beat.tick();
    } catch (e) {
      const msg = e instanceof Error ? e.message : String(e);
      const t = performance.now();
      if (msg !== this.lastError || t - this.lastErrorAt >= 10000) {
        this.log('demo frame error: ' + msg);
        this.lastError = msg;
        this.lastErrorAt = t;
      }
    } finally {
      this.busy = false;
    }
  }

  /**
   * Advances the journey by dt and fills every input of the next frame. The
   * intro fades over wall time (`wall`, dt unless given): a picture drawn at
   * a frame every few seconds is lit after 1.5 s, not after thirty frames.
   */
  step(dt: number, wall = dt): void {
    this.t += dt * this.speed;
    const s = this.director.sample(this.t);
    this.time += dt;
    if (this.time > DEMO.timeWrap) {
      this.time -= DEMO.timeWrap;
      this.lastGas -= DEMO.timeWrap;
    }
    this.intro = Math.min(1, this.intro + wall / DEMO.intro);
    this.updateSky();
    this.parallax.ease();
    const pos = new THREE.Vector3(s.camPos[0] + this.parallax.x, s.camPos[1] + this.parallax.y, s.camPos[2]);
    const look = new THREE.Vector3(...s.camLook);
    if (this.fallback) {
      this.fallback.object3d.position.set(...s.camPos);
      this.fallback.update(dt, wall * 1000);
      this.tier0Camera!.position.copy(pos);
      this.tier0Camera!.lookAt(look);
      return;
    }
    const u = this.u!;
    const fwd = look.clone().sub(pos).normalize();
    const right = fwd.clone().cross(new THREE.Vector3(0, 1, 0)).normalize();
    const up = right.clone().cross(fwd).normalize();
    u.camPos.value.copy(pos);
    u.camFwd.value.copy(fwd);
    u.camRight.value.copy(right);
    u.camUp.value.copy(up);
    u.time.value = this.time;
    u.intro.value = this.intro * this.intro * (3 - 2 * this.intro);
    const lock = this.paletteLock ? presetPalette(this.paletteLock) : null;
    const cl = this.clouds.active(s.camPos[2]);
    for (let i = 0; i < u.arrays.cloudPos.length; i++) {
      const c = cl[i];
      if (!c) {
        u.arrays.cloudPos[i].set(0, 0, 0, 0);
        continue;
      }
      u.arrays.cloudPos[i].set(c.x, c.y, c.z, c.radius);
      const mixTo = (own: number[], to: number[] | undefined, k: number) => (to ? own[k] + (to[k] - own[k]) * 0.75 : own[k]);
      u.arrays.cloudA[i].set(mixTo(c.a, lock?.a, 0) * c.fade, mixTo(c.a, lock?.a, 1) * c.fade, mixTo(c.a, lock?.a, 2) * c.fade, 0);
      u.arrays.cloudB[i].set(mixTo(c.b, lock?.b, 0) * c.fade, mixTo(c.b, lock?.b, 1) * c.fade, mixTo(c.b, lock?.b, 2) * c.fade, 0);
    }
    u.meteors.value = (this.meteors === null ? this.comets : this.meteors) ? 1 : 0;
    if (this.pinned) {
      this.pinBodies(u, pos, fwd, right, up, this.pinned);
      return;
    }
    const bs = this.bodies.active(s.camPos[2], this.comets, this.exotic);
    for (let i = 0; i < u.arrays.bodyPos.length; i++) {
      const b = bs[i];
      if (!b) {
        u.arrays.bodyPos[i].set(0, 0, 0, 0);
        continue;
      }
      u.arrays.bodyPos[i].set(b.x, b.y, b.z, b.radius);
      u.arrays.bodyTint[i].set(b.tint[0], b.tint[1], b.tint[2], b.type);
      u.arrays.bodyLight[i].set(b.light[0], b.light[1], b.light[2], b.seed);
    }
  }

  private pinBodies(u: DemoUniforms, pos: THREE.Vector3, fwd: THREE.Vector3, right: THREE.Vector3, up: THREE.Vector3, list: PinnedBody[]): void {
    const world = (v: [number, number, number]) => right.clone().multiplyScalar(v[0]).addScaledVector(up, v[1]).addScaledVector(fwd, v[2]);
    for (let i = 0; i < u.arrays.bodyPos.length; i++) {
      const b = list[i];
      if (!b) {
        u.arrays.bodyPos[i].set(0, 0, 0, 0);
        continue;
      }
      const p = world(b.at).add(pos);
      const l = world(b.light ?? [0, 1, 0]).normalize();
      const t = b.tint ?? [1, 1, 1];
      u.arrays.bodyPos[i].set(p.x, p.y, p.z, b.radius);
      u.arrays.bodyTint[i].set(t[0], t[1], t[2], b.type);
      u.arrays.bodyLight[i].set(l.x, l.y, l.z, b.seed ?? 0);
    }
  }

  private draw(): void {
    const r = this.renderer!;
    if (this.fallback) {
      r.render(this.scene!, this.camera!);
      this.drawn++;
      return;
    }
    if (!this.mainIn && this.skyScene) {
      r.render(this.skyScene, this.camera!);
      this.drawn++;
      this.skyFrames++;
      if (this.intro >= 1) {
        this.mainIn = true;
        this.log(`main pass in after ${this.skyFrames} sky frames`);
      }
      return;
    }
    const u = this.u!;
    if (u.gasFactor.value <= 0.0001) {
      if (!this.gasCleared) {
        // Exactly what the gas shader would output with no gas.
        const old = r.getClearColor(new THREE.Color());
        const oldA = r.getClearAlpha();
        r.setRenderTarget(this.gasRT);
        r.setClearColor(0x000000, 1);
        r.clear();
        r.setRenderTarget(null);
        r.setClearColor(old, oldA);
        this.gasCleared = true;
      }
      this.lastGas = -Infinity;
    } else if (this.gasDirty || this.gasCleared || this.time - this.lastGas >= 1 / 32 - 0.001) {
      r.setRenderTarget(this.gasRT);
      r.render(this.gasScene!, this.camera!);
      r.setRenderTarget(null);
      this.lastGas = this.time;
      this.gasDirty = false;
      this.gasCleared = false;
      this.gasMarches++;
    }
    if (this.gasDirty && u.gasFactor.value <= 0.0001) this.gasDirty = false;
    this.post!.render();
    this.drawn++;
  }

  /** Test-harness hooks: fly ahead without drawing, draw one frame now, and read the state. */
  readonly api = {
    ff: (seconds: number) => {
      for (let left = seconds; left > 0; left -= DEMO.maxDt) this.step(Math.min(DEMO.maxDt, left));
    },
    drawNow: () => {
      this.mainIn = true;
      this.step(0);
      this.draw();
    },
    /** The journey at time t drawn by the main node alone (no post chain, so no grain) at a
     *  fixed shader clock and full intro, as RGBA rows: equal universes give equal bytes. */
    still: (t: number, clock: number, inputs: StillInputs = {}): number[] | null => {
      const u = this.u;
      const r = this.renderer;
      if (!u || !r) return null;
      this.t = t;
      this.step(0);
      u.time.value = clock;
      u.intro.value = 1;
      const saved = { quality: u.quality.value, meteors: u.meteors.value, bandFactor: u.bandFactor.value };
      for (const k of ['quality', 'meteors', 'bandFactor'] as const) if (inputs[k] !== undefined) u[k].value = inputs[k];
      r.render(this.scene!, this.camera!);
      const c = r.domElement;
      const g = new OffscreenCanvas(c.width, c.height).getContext('2d')!;
      g.drawImage(c, 0, 0);
      for (const k of ['quality', 'meteors', 'bandFactor'] as const) u[k].value = saved[k];
      return Array.from(g.getImageData(0, 0, c.width, c.height).data);
    },
    /** Marches the gas once with the gas factor forced to `factor` (optionally with a single cloud of
     *  the given radius straight ahead at `ahead` units and no bodies) and reads the gas target back
     *  as RGBA floats. */
    gas: async (factor: number, cloud?: { ahead: number; radius: number }): Promise<{ w: number; h: number; px: number[] } | null> => {
      const u = this.u;
      const r = this.renderer;
      const rt = this.gasRT;
      if (!u || !r || !rt) return null;
      this.step(0);
      if (cloud) {
        const p = u.camPos.value;
        const f = u.camFwd.value;
        u.arrays.cloudPos.forEach((v, i) => (i ? v.setW(0) : v.set(p.x + f.x * cloud.ahead, p.y + f.y * cloud.ahead, p.z + f.z * cloud.ahead, cloud.radius)));
        // Nothing solid cuts the march short.
        for (const v of u.arrays.bodyPos) v.setW(0);
        u.arrays.cloudA[0].set(0.3, 0.16, 0.55, 0);
        u.arrays.cloudB[0].set(0.45, 0.6, 0.95, 0);
      }
      const gf = u.gasFactor.value;
      u.gasFactor.value = factor;
      r.setRenderTarget(rt);
      r.render(this.gasScene!, this.camera!);
      r.setRenderTarget(null);
      u.gasFactor.value = gf;
      this.gasDirty = true;
      const { width: w, height: h } = rt;
      const raw = (await r.readRenderTargetPixelsAsync(rt, 0, 0, w, h)) as ArrayLike<number>;
      const half = raw instanceof Uint16Array;
      return { w, h, px: Array.from(raw, (v) => (half ? THREE.DataUtils.fromHalfFloat(v) : v)) };
    },
    /** Bodies in the camera's frame fill the slots in place of the schedule; null gives the slots back. */
    pin: (bodies: PinnedBody[] | null) => {
      this.pinned = bodies ? bodies.slice(0, this.u ? this.u.arrays.bodyPos.length : bodies.length) : null;
    },
    /** The first and last two texel columns of a sky slot's panorama (RGBA, half floats decoded). */
    skyEdges: async (slot: number): Promise<{ width: number; height: number; left: number[]; right: number[] } | null> => {
      const r = this.renderer;
      const rt = this.skyRT[slot];
      if (!r || !rt) return null;
      const { width, height } = rt;
      const read = async (x: number) => Array.from(decodeTexels(await r.readRenderTargetPixelsAsync(rt, x, 0, 2, height)));
      return { width, height, left: await read(0), right: await read(width - 2) };
    },
    probe: () => ({
      ...this.probeState(this.drawn, !!this.fallback),
      seed: this.seed,
      intro: this.intro,
      slots: [...this.slotRegion],
      mainIn: this.mainIn,
      gasMarches: this.gasMarches,
      bodies: this.bodies.active(this.director.sample(this.t).camPos[2], this.comets, this.exotic).map((b) => [b.type, Math.round(b.z)]),
      clouds: this.clouds.count,
    }),
  };

  setFps(n: number): void {
    this.cap = nearestCadence(n);
  }
  setComets(b: boolean): void {
    this.comets = !!b;
  }
  setExotic(b: boolean): void {
    this.exotic = !!b;
  }
  setMeteors(b: boolean): void {
    this.meteors = !!b;
  }
  setDensity(n: number): void {
    if (!finite(n)) return;
    this.density = clamp(n, 0, 1);
    this.clouds.setGapScale(gapScaleFor(this.density));
  }
  setGasGain(n: number): void {
    if (!finite(n)) return;
    this.gasGain = clamp(n, 0, 2);
    if (this.u) this.u.gasGain.value = this.gasGain;
  }
  setParallax(b: boolean): void {
    this.parallax.set(b);
  }
  setCursor(nx: number, ny: number): void {
    this.parallax.cursor(nx, ny);
  }

  /** A new universe in place: it fades up from black as a fresh boot with that seed would. */
  setSeed(s: unknown): void {
    const seed = typeof s === 'string' ? s.trim() : '';
    if (!seed || seed === this.seed) return;
    this.seed = seed;
    this.director = new JourneyDirector(seed);
    this.clouds = new DemoCloudField(seed);
    this.bodies = new DemoBodyScheduler(seed, this.director);
    if (this.density !== null) this.clouds.setGapScale(gapScaleFor(this.density));
    this.skyMemo.clear();
    this.slotRegion[0] = this.slotRegion[1] = -1;
    this.t = 0;
    this.time = 0;
    this.lastGas = -Infinity;
    this.intro = 0;
  }
}
