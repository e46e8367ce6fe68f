// The lite engine: an endless seeded flight through space on a WebGL 2
// context. Everything expensive is baked once; a frame only composes baked
// textures, points and simple meshes. This class wires the parts (start-up
// and quality, the flight, the region scenery, the backdrop, the pins and the
// metrics, each in an engine*.ts of its own), keeps the sectors along the way
// and runs the frame loop; calls made before init() are queued and replayed.
import * as THREE from 'three';
import type { WallpaperEngine } from '../../wallpaper-bridge';
import { inHost, post, transport } from '../../shared/transport';
import { Streams, randomSeedInteger, seedFromText } from './seed';
import { Regions, SKY_T } from './regions';
import { FrameMeter, pickTileStep, qpick, qtier, startsAtFloor, type Tier } from './quality';
import { measureFillMs, placeGpu, probeContext, rendererName, type GpuTier } from '../gpuTier';
import { forceTypeOf, SectorPlanner, type SystemPlan } from './sectorPlan';
import { planHeroSystem } from './heroSystem';
import { buildHeroSystem } from './heroBuild';
import { SectorSpawner } from './engineSectors';
import { appearFactor } from './sectorGate';
import { HERO_REBAKE, rebakeDue } from './heroRebake';
import { disposeMaps, warmPlanetShaders, type PlanetMaps } from './planetBake';
import { disposeSharedMaps } from './glow';
import { FloatingOrigin } from './origin';
import { spanFor, uPan } from './panini';
import { makeShared } from './scenery';
import { classifyGroups, createVScan, vscanConfig, type VScan } from './vscan';
import { BodyRoster } from './sectorBodies';
import { Cinematics } from './cinematics';
import { gpuRenderer, isSoftwareRenderer } from './backdropTier';
import { presetPalette } from '../palette';
import { regionGlowRGB } from './hueLock';
import { orderEvents, systemEvents } from './systemEvents';
import { VistaDirector, vistaPinsOf } from './vista/director';
import {
  clamp, readParams, readPins, storageGet, storageSet, STORE_FORCE_TYPE,
} from './enginePins';
import { aheadCompiler, Baker, CanvasPixel, FirstDraws, createRenderer, dpr, innerH, innerW, lapRender, reloadWithQuality, reloadWithSeed, RenderScale, WarmUp, WARM_SLICE_MS } from './engineBoot';
import { Flight } from './engineFlight';
import { Backdrop } from './engineBackdrop';
import { REGION_TAU, RegionScenery, sectorOf, STRIP_BUDGET_MS } from './engineRegions';
import { BILLBOARD_FRAGMENTS } from './galaxyBuild';
import { HelperHold, WARM_REQUEST, warmList } from './programWarmer';
import { FrameStats, GapTrace, GpuTimer, logBootLines, measureRender, withHidden, writeLog } from './engineMetrics';

export { qtier, pickTileStep };

export interface LiteOptions {
  canvas: HTMLCanvasElement;
  seed?: string;
  onLog?: (line: string) => void;
  cruise?: number;
  hud?: (key: string, value: string) => void;
}

type Fn = (...a: unknown[]) => unknown;

/** The renderer's placement, probed once per page (the fill probe costs a software GPU a tenth of a second). */
let placed: GpuTier | null = null;
function placement(): GpuTier {
  if (placed) return placed;
  let gl: WebGL2RenderingContext | null = null;
  try {
    gl = probeContext();
    const probe = gl;
    placed = placeGpu(rendererName(probe), () => measureFillMs(() => probe));
  } catch {
    placed = { type: 'FALLBACK', tier: 1 };
  } finally {
    try {
      gl?.getExtension('WEBGL_lose_context')?.loseContext();
    } catch {
      /* gone already */
    }
  }
  return placed;
}
/** The tier a quality setting asks for; "auto" (or none) is the middle one. */
const wantedTier = (q: unknown): Tier => (q === 'auto' || !q ? 1 : qtier(q));

/** One task's turn for the page's other work. */
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** What the hero's denser re-bake defers its bakes under. */
const REBAKE_TAG = 'rebake';

/** The layer the sky dome is also on: the warm-up's frames show it alone. */
const SKY_LAYER = 5;

const QUEUED = [
  'setSpeed', 'setFps', 'setPaused', 'setPaletteLock', 'setComets', 'setExotic', 'setParallax', 'setCursor',
  'setMeteors', 'setCinematics', 'setSpeedDust', 'setVolCloud', 'setSpeedDustAmount', 'setSkySaturation',
  'setBackdropPresence', 'setRenderScale', 'setFlyGas', 'setSkyLock', 'setAutoDegrade', 'onGesture', 'flyHero',
  'setCruise', 'setTimeLapse',
] as const;

export class LiteSpaceEngine implements WallpaperEngine {
  readonly seedText: string;
  seed: number | null = null;
  fallback = null;
  private readonly params: URLSearchParams;
  private readonly tier: Tier;
  private queue: [string, unknown[]][] = [];
  private live: Record<string, Fn> | null = null;
  private reloading = false;
  private meter = new FrameMeter();
  /** Test-harness hooks, assigned by init(). */
  api: Record<string, Fn> = {};

  constructor(private readonly opts: LiteOptions) {
    this.seedText = opts.seed ?? randomSeedInteger();
    this.params = readParams();
    this.tier = wantedTier(this.params.get('quality'));
    for (const name of QUEUED) {
      (this as unknown as Record<string, Fn>)[name] = (...args: unknown[]) => {
        if (this.live) return this.live[name]?.(...args);
        this.queue.push([name, args]);
      };
    }
  }

  get fps(): number | null {
    return this.meter.fps;
  }

  // Declared for the interface; replaced per instance by the queueing forwarders.
  setSpeed!: (n: number) => void;
  setFps!: (n: number) => void;
  setPaused!: (b: boolean) => void;
  setPaletteLock!: (p: unknown) => void;
  setComets!: (b: boolean) => void;
  setExotic!: (b: boolean) => void;
  setParallax!: (b: boolean) => void;
  setCursor!: (x: number, y: number) => void;
  setMeteors!: (b: boolean) => void;
  setCinematics!: (b: boolean) => void;
  setSpeedDust!: (b: boolean) => void;
  setVolCloud!: (b: boolean) => void;
  setSpeedDustAmount!: (n: number) => void;
  setSkySaturation!: (n: number) => void;
  setBackdropPresence!: (n: number) => void;
  setRenderScale!: (n: number) => void;
  setFlyGas!: (v: unknown) => void;
  setSkyLock!: (v: unknown) => void;
  setAutoDegrade!: (b: boolean) => void;
  onGesture!: (kind: string, nx: number, ny: number, delta: number) => void;
  flyHero!: () => void;
  setCruise!: (n: number) => void;
  setTimeLapse!: (n: number) => void;
  start: () => void = () => this.queue.push(['start', []]);
  stop: () => void = () => {};
  dispose: () => void = () => {};
  state: () => unknown = () => null;

  private log(line: string): void {
    writeLog(this.opts.onLog, line);
  }

  setBloom(): void {}
  setDensity(): void {}
  setGasGain(): void {}

  setQuality(q: unknown): void {
    const want = wantedTier(q);
    if (want === this.tier || this.reloading) return;
    reloadWithQuality(this.tier, want, () => (this.reloading = true), (l) => this.log(l));
  }

  setSeed(s: unknown): void {
    if (s === null || s === undefined || s === '') return;
    const want = String(s);
    if (want === this.seedText || this.reloading) return;
    reloadWithSeed(want, this.seedText, () => (this.reloading = true), (l) => this.log(l));
  }

  async init(): Promise<void> {
    const engine = this;
    const log = (l: string) => this.log(l);
    const gaps = new GapTrace(log);
    const P = this.params;
    const tier = this.tier;
    const canvas = this.opts.canvas;
    const SEED = seedFromText(this.seedText);
    const S = new Streams(SEED);

    // Pins read once.
    const pins = readPins(P);
    const { warmLaps, noExpo, urlForce } = pins;
    let preset = forceTypeOf(storageGet(STORE_FORCE_TYPE));
    const regions = new Regions(SEED, pins.region);
    const planner = new SectorPlanner(regions, {
      urlForce,
      preset,
      forcecomet: pins.forcecomet,
      onPresetCleared: () => {
        preset = null;
        storageSet(STORE_FORCE_TYPE, null);
      },
    });

    // The set-up below takes seconds on a software GPU: it yields a task
    // between its stages, so the page's timers (its liveness beats among
    // them) run meanwhile.
    await nextTask();
    // Renderer set-up, before any bake.
    const { renderer, gl, maxTex, maxAniso } = createRenderer(canvas, tier);
    // One first draw (a program's compile) a frame, early in its work.
    // After the first picture (not before: it is what the user waits for),
    // first draws wait while a helper page builds the flight's first programs.
    const helperHold = new HelperHold(log);
    const pictured = { shown: false };
    const firstDraws = new FirstDraws(undefined, undefined, (now) => pictured.shown && helperHold.held(now));
    const firstDraw = () => firstDraws.claim();

    // The renderer's placement (a short fill test) in a task of its own.
    await nextTask();
    placement();
    await nextTask();
    // A software rasteriser samples the baked maps without anisotropic
    // filtering: each sample then costs it up to sixteen taps, and the frame
    // a near planet first fills part of the screen held the page for
    // seconds, at times minutes, while one of its threads drew that tile.
    const softGpu = isSoftwareRenderer(gpuRenderer(gl)) || !!placement().software;
    const baker = new Baker(renderer, softGpu ? 1 : maxAniso, undefined, firstDraw);
    const { bake } = baker;
    // Scene, camera and the floating origin.
    const scene = new THREE.Scene();
    const camera = new THREE.PerspectiveCamera(60, innerW() / innerH(), 1, 20000);
    camera.layers.enable(1);
    const origin = new FloatingOrigin();
    const shared = makeShared();

    // Universe and region scenery: far stars, dust, region 0's panorama, dome and star shell.
    // Where a warm-up will run, the boot's own bakes (region 0's panorama, its
    // galaxy, the gas layers) are drawn in its slices rather than here, so
    // the page is not held for seconds before its first frame.
    const warmPlanned = warmLaps > 0 && !urlForce && !preset;
    const bootBakes = <T,>(fn: () => T): T => (warmPlanned ? baker.defer(fn, 'boot') : fn());
    const scenery = bootBakes(
      () => new RegionScenery({ SEED, tier, regions, renderer, baker, maxTex, pins, scene, shared, log, deferFirstSky: warmPlanned, firstDraw }),
    );
    const { far, dust, dome } = scenery;

    await nextTask();
    // Flight state.
    const flight = new Flight(SEED, this.opts.cruise, pins, log);

    // The backdrop: the region's wall, the flying gas and the near cloud.
    const backdrop = bootBakes(() => new Backdrop({
      SEED, S, tier, P, pins, regions, scenery, flight, renderer, gl, maxTex, bake, scene, camera, origin, shared, log,
      buf: () => ({ w: view.bufW, h: view.bufH }),
      nearest: () => nearestSystem(),
      slowFill: placement().type === 'MEASURED' && !!placement().software,
      defer: (fn) => baker.defer(fn),
      gpuPercent: () => {
        if (!timerExt) return undefined;
        const g = gpuMs();
        return g ? (g / this.meter.interval) * 100 : null;
      },
    }));
    const { tiles, pagePace, gas, cloud, jerk, fade } = backdrop;
    // On a software rasteriser the flight's first programs are built ahead
    // by a helper page in a process of its own while this one builds its
    // first picture (programWarmer.ts).
    if (softGpu && warmPlanned && inHost()) {
      transport().listen((text) => helperHold.hear(text, performance.now()));
      post(WARM_REQUEST + JSON.stringify(warmList(tier, {
        sky: scenery.skyProgram(0),
        boot: gas?.programs ?? [],
        nextSky: scenery.skyProgram(1),
        billboards: BILLBOARD_FRAGMENTS,
        gas: gas?.warm ?? null,
        wall: !tiles.unavailable,
        nearCloud: !!cloud,
      })));
    }
    const billStep = () => {
      const toWorld = (lz: number) => origin.z + lz;
      const toLocal = (z: number) => origin.local(z);
      scenery.cur.bill?.place(camera, flight.simT, true, toWorld, toLocal);
      scenery.next?.bill?.place(camera, flight.simT, false, toWorld, toLocal);
    };
    await nextTask();
    // Sectors.
    const heroFlags = pins.hero;
    // ---- Sector bodies besides the hero system (black holes, exotics, comets) ----
    const roster = new BodyRoster(
      S,
      {
        bake, shared, passbyRes: innerW() * Math.min(dpr(), 1.5) >= 3000 && tier > 0 ? 2048 : 1024, passbyHdr: tier > 0,
        // ---- stellar exotics: tier and the region's hue lock ----
        tier, regionGlow: () => regionGlowRGB(regions.paletteLock ? presetPalette(regions.paletteLock) : scenery.cur.region.pal),
      },
      pins.roster,
      log,
    );
    // A sector ahead of the camera (and every sector during the warm-up, when
    // nothing is shown) is built in steps and bakes its maps in strips over the next frames.
    const spawner = new SectorSpawner({
      planner, roster, queue: baker, scene,
      view: () => ({ vfov: camera.fov, aspect: camera.aspect }),
      planHero: (plan, view) => planHeroSystem(S, plan, tier, { ...heroFlags, ...view }),
      buildHero: (hp) => buildHeroSystem(hp, bake, shared, qpick(tier, 1024, 1536, 1536), qpick(tier, 256, 512, 512), S, tier),
      baked: (type, ms) => {
        const text = `${Math.round(ms)} ms (${type})`;
        this.opts.hud?.('bake', text);
        log(`bake ${text}`);
      },
    });
    const sectors = spawner.entries;
    const allBodies = function* () {
      for (const e of sectors.values()) yield* e.bodies;
    };
    // The planet bake programs are compiled at load, before the first
    // picture: the first compile of the surface program holds a software GPU
    // for seconds, which in a frame after the first picture stood the sky
    // still that long. (Mesa keeps the program on disk: later starts pay
    // nothing for it.)
    let planetWarm: PlanetMaps | null = warmPlanetShaders(bake, S);
    if (!warmPlanned) {
      disposeMaps(planetWarm);
      planetWarm = null;
    }
    const spawnSector = (idx: number, deferred: boolean) => spawner.spawn(idx, deferred);
    const pruneSector = (idx: number) => spawner.prune(idx);
    const appearAt = (z: number) => appearFactor(z, flight.camZ);
    const nearestSystem = (): SystemPlan | null => {
      let best: SystemPlan | null = null;
      let bd = Infinity;
      for (const e of sectors.values()) {
        const s = e.plan.system;
        if (!s || s.zP - flight.camZ > 1500) continue;
        const d = Math.abs(flight.camZ - s.zP);
        if (d < bd) {
          bd = d;
          best = s;
        }
      }
      return best;
    };

    await nextTask();
    // ---- Cinematic events: hyperjump and dive rigs ----
    const cine = new Cinematics(S);
    scene.add(cine.group);
    // ---- Planet-side vistas: their own layer, cover and veil shared with the rig above ----
    // A software rasterizer needs tens of seconds for a landing's bakes at the
    // tier's sizes, which would freeze the page past the host's watchdog: there
    // vistas happen only when asked for, baked small. Unasked, the pieces are
    // built after the boot, once the frame rate shows a fast enough renderer.
    // A web view that masks the renderer's name leaves that to the fill probe.
    const vistaSoft = softGpu;
    const vistaAsked = pins.vistaAsked;
    const vista = new VistaDirector({
      renderer, camera, scene, tier, S, pins: vistaPinsOf(P), cover: cine.cover, veil: cine.veil, log,
      off: vistaSoft && !vistaAsked ? `software rendering (${gpuRenderer(gl) || '?'}${placement().fillMs !== undefined ? `, fill probe ${placement().fillMs!.toFixed(1)} ms` : ''})` : null,
      small: vistaSoft,
      lazy: !vistaAsked,
    });
    flight.baseFov = camera.fov;

    await nextTask();
    // Render scale and resize: what depends on the drawing buffer's size follows it.
    const view = new RenderScale(renderer, (bufW, bufH) => {
      shared.uPxK.value = clamp(bufH / 1080, 0.5, 4);
      const aspect = bufW / Math.max(1, bufH);
      const span = spanFor(aspect);
      camera.aspect = aspect;
      camera.fov = flight.baseFov = span.vfov;
      camera.updateProjectionMatrix();
      uPan.value.set(span.strength, span.tanH);
      dust.uniforms.uBuf.value.set(bufW, bufH);
      dust.uniforms.uFocal.value = (0.5 * bufH) / Math.tan((span.vfov * Math.PI) / 360);
      vista.resize(bufW, bufH);
    }, tier);
    const ladder = view.ladder;
    if (startsAtFloor(tier, placement())) ladder.step = ladder.floorStep;
    const resize = view.resize;
    resize();
    window.addEventListener('resize', resize);
    const onMouse = flight.onMouse;
    if (!inHost()) window.addEventListener('mousemove', onMouse);

    // GPU timing where the extension exists; "unmeasured" otherwise.
    const gpu = new GpuTimer(gl);
    const timerExt = gpu.ext;
    const gpuMs = () => gpu.ms();
    const share = () => gpu.share(this.meter.interval);

    // One simulation step.
    let stepSector = 0;
    const step = (dt: number) => {
      flight.clock(dt, shared);

      const c = sectorOf(flight.camZ);
      // Bodies still baking in strips when the camera reaches their sector are finished at once.
      if (c !== stepSector && !warming) baker.finish(c);
      stepSector = c;
      gaps.mark('finish');
      const aheadDeferred = warming || !(urlForce || preset);
      for (let i = Math.max(0, c - 1); i <= c + 2; i++) spawnSector(i, aheadDeferred && (warming || i > c));
      for (const idx of [...sectors.keys()]) if (idx < c - 1) pruneSector(idx);
      gaps.mark('spawn');

      scenery.step(dt, flight.simT, flight.camZ, backdrop.hooks);
      gaps.mark('scenery');
      const near = nearestSystem();

      // Speed choreography.
      const dz = flight.steer(dt, {
        near, plans: () => [...sectors.values()].map((e) => e.plan), forced: !!(urlForce || preset), planner, cine, vista, camera,
        bufPixels: view.bufW * view.bufH,
      });
      if (Math.abs(dz) <= 300) scenery.dustOff += dz;

      // Camera.
      const lz = flight.placeCamera(dt, camera, origin, cine);

      // Hero systems, placed relative to the floating origin.
      for (const e of sectors.values()) {
        if (!e.hero || !e.gate) continue;
        const k = appearAt(e.plan.system!.zP);
        if (!e.gate.begin(k)) continue;
        e.hero.update({ originZ: origin.z, camWorldZ: flight.camZ, animT: flight.animT, simT: flight.simT, appear: k, camera, exposure: flight.exposure });
        e.gate.end();
      }
      // The nearest hero is painted denser on approach, one stage per frame.
      for (const e of sectors.values()) {
        const sys = e.plan.system;
        if (!e.hero || !sys || e.rebakeMs === -1 || !rebakeDue(flight.camZ, sys.zP, sys.dwellD, sys === near)) continue;
        // Each stage is drawn in strips over the next frames; the next stage waits for them.
        if (baker.pending) break;
        const t0 = performance.now();
        const stage = baker.defer(() => e.hero!.rebake(HERO_REBAKE[tier]), REBAKE_TAG);
        e.rebakeMs = (e.rebakeMs ?? 0) + performance.now() - t0;
        if (stage === 'swap') {
          log(`hero re-bake ${HERO_REBAKE[tier]} ${Math.round(e.rebakeMs)} ms (${sys.type})`);
          e.rebakeMs = -1;
        }
        break;
      }
      gaps.mark('heroes');
      BodyRoster.frame(
        allBodies(),
        {
          originZ: origin.z, cam: { x: camera.position.x, y: camera.position.y, z: flight.camZ }, camera, simT: flight.simT, animT: flight.animT,
          uTime: shared.uTime.value,
        },
        appearAt,
        shared,
      );

      // Placement of the camera-following scenery.
      scenery.place(dt, camera, lz, flight.speed, view.bufW, view.bufH);

      gaps.mark('roster');
      backdrop.wallStep(dt, lz);
      backdrop.gasStep(dt);
      billStep();
      gaps.mark('backdrop');

      // Auto-exposure from the region's richness (no star sprite in view).
      flight.expose(dt, scenery.cur.region.nebK, noExpo, shared, REGION_TAU);
      // A running vista takes the camera over from the flight's pose set above.
      vista.step(flight.simT, dt);
    };

    /** The maximum anisotropy a texture is sampled with, as the GL has it (NaN where unknown). */
    const samplerAniso = (tex: THREE.Texture): number => {
      const ext = gl.getExtension('EXT_texture_filter_anisotropic') as { TEXTURE_MAX_ANISOTROPY_EXT: number } | null;
      const t = (renderer.properties.get(tex) as { __webglTexture?: WebGLTexture }).__webglTexture;
      if (!ext || !t) return NaN;
      renderer.state.bindTexture(gl.TEXTURE_2D, t);
      return Number(gl.getTexParameter(gl.TEXTURE_2D, ext.TEXTURE_MAX_ANISOTROPY_EXT));
    };

    const mipAniso = (): number | null => {
      let most: number | null = null;
      scene.traverse((o) => {
        const uniforms = ((o as THREE.Mesh).material as THREE.ShaderMaterial | undefined)?.uniforms;
        for (const u of Object.values(uniforms ?? {})) {
          const tex = (u as THREE.IUniform | undefined)?.value;
          if (!(tex instanceof THREE.Texture) || tex.minFilter !== THREE.LinearMipmapLinearFilter) continue;
          const a = samplerAniso(tex);
          if (Number.isFinite(a)) most = Math.max(most ?? 0, a);
        }
      });
      return most;
    };

    // Frame loop state.
    /** Milliseconds of the step's own work past which a frame baked something. */
    const STEP_BAKE_MS = 50;
    let running = false;
    let paused = false;
    let lost = false;
    let raf = 0;
    let lastFrame = 0;
    let lastPresent = -Infinity;
    let minInterval = 0;
    let warmed = false;
    let warming = false;
    let beats = 0;
    let lastBeat = -Infinity;
    const stats = new FrameStats();
    const host = inHost();
    // Measured on the clock at the time of sending: a frame's own timestamp is
    // its start, and a slow frame would let two beats leave within a second.
    const beat = () => {
      const now = performance.now();
      beats++;
      if (lost || !host || now - lastBeat < 1000) return;
      lastBeat = now;
      post('__calyvane:alive:' + beats);
    };
    const capture = () => {
      const w = window as unknown as { __calyvane_captureNextFrame?: unknown };
      const fn = w.__calyvane_captureNextFrame;
      if (typeof fn === 'function') {
        w.__calyvane_captureNextFrame = null;
        try {
          (fn as (c: HTMLCanvasElement) => void)(canvas);
        } catch {
          /* a capture never breaks the loop */
        }
      }
    };
    /** The scene with its off-screen passes (the gas drawn at reduced resolution). */
    const drawScene = () => {
      gas?.renderLow(renderer, camera, view.bufW, view.bufH);
      renderer.render(scene, camera);
    };
    const render = () => {
      const q = gpu.begin();
      backdrop.updateCloudRT();
      drawScene();
      gpu.end(q);
    };
    const sceneLine = (now: number) =>
      stats.sceneLine(now, warming, () => ({
        seed: SEED, sector: sectorOf(flight.camZ), camZ: flight.camZ, near: nearestSystem(), fps: this.meter.fps, gpu, bufW: view.bufW, bufH: view.bufH, pan: uPan.value.x,
        interval: this.meter.interval, scale: ladder.factor, tile: tileW, cloudSteps: cloud && backdrop.cloudFadeK > 0.001 ? backdrop.cloudSteps : 0,
        jerk: () => jerk.take(),
        events: [...cine.events().map((e) => (e === 'hyperjump' ? 'jump' : e)), ...vista.events(), ...(flight.approach ? ['approach'] : [])],
      }), log);
    // The page's tile baker compiles its programs on its first chunk: the
    // frame that grants it draws nothing else. True when this frame did.
    const firstTileChunk = (): boolean => {
      if (!pagePace.hungry || pagePace.chunks !== 0 || !firstDraw()) return false;
      pagePace.grant(STRIP_BUDGET_MS);
      gaps.mark('tile');
      beat();
      gaps.end('tile');
      return true;
    };
    const frame = (now: number) => {
      if (running) raf = requestAnimationFrame(frame);
      if (minInterval > 0 && now - lastPresent < minInterval && !view.undrawn) return;
      firstDraws.frame();
      lastPresent = now;
      const gap = lastFrame ? now - lastFrame : 0;
      const dt = clamp(gap / 1000, 0, 0.05);
      lastFrame = now;
      gaps.begin(gap);
      if (paused) {
        // Paused frames draw nothing, unless a resize cleared the picture.
        if (view.undrawn) {
          render();
          view.undrawn = false;
        }
        beat();
        gaps.end('paused');
        return;
      }
      if (view.rescale) {
        view.rescale = false;
        resize();
      }
      if (warming) {
        // On a software GPU the tile baker's first chunk holds a frame for a
        // third of a second: here it falls while the screen shows the still sky.
        if (firstTileChunk()) return;
        warmFrame();
        gaps.mark('warm');
        gaps.end('warm-up');
        return;
      }
      // A program new since the warm-up is compiled ahead, in a frame that
      // only draws the picture again (never two such frames in a row, and not
      // in a frame the test hook runs with the loop stopped).
      pixel.dirty = false;
      if (running && !aheadLast && ahead.step(STRIP_BUDGET_MS)) {
        aheadLast = true;
        gaps.mark('compile');
        // It drew on the canvas: the picture is drawn again, as it stood.
        if (pixel.dirty) {
          render();
          view.undrawn = false;
          capture();
          gaps.mark('render');
        }
        beat();
        gaps.end('compile');
        return;
      }
      aheadLast = false;
      // A baker that first waited after the warm-up gets its first chunk here.
      if (firstTileChunk()) return;
      gaps.mark('pre');
      const stepFrom = performance.now();
      step(dt);
      gaps.mark('step');
      // A step that baked (a sector, a panorama, a re-bake) held this frame up
      // by its own one-off work: its gap says nothing of the render load.
      const baked = performance.now() - stepFrom > STEP_BAKE_MS;
      // A panorama baked ahead of its border advances a little every frame: a
      // quarter of the frame's own time, at least 4 ms and at most 50 ms.
      scenery.advanceAhead(gap);
      gaps.mark('sky');
      // So do the sectors spawned ahead: their builds a step at a time, then their maps in strips.
      if (baker.pending) baker.pump(clamp(gap * 0.25, STRIP_BUDGET_MS, 50));
      gaps.mark('bodies');
      stats.note(now, gap, this.meter.interval);
      placePlant();
      render();
      gaps.mark('render');
      view.undrawn = false;
      vista._warmVista(now >= stats.gapsFrom && !warming ? this.meter.fps : null);
      vscan?.afterRender(flight.simT);
      capture();
      // A tile baking on the page draws after the frame, for a quarter of the frame's own time.
      gaps.mark('after');
      if (pagePace.hungry && pagePace.chunks > 0) pagePace.grant(clamp(gap * 0.25, STRIP_BUDGET_MS, 250));
      gaps.mark('tile');
      if (gap > 0) this.meter.frame(gap);
      gpu.collect();
      // A worker's tile bake competes for the GPU unseen, so its frame rate
      // is no evidence; a bake on the page draws only in the slice granted
      // after each frame, which can last minutes on a software GPU: the
      // ladder keeps judging through it.
      view.judge(gap, { fps: this.meter.fps, minInterval, gpuMs: gpuMs(), busy: (tiles.baking && !tiles.onPage) || !!vscan?.busy() || baked }, share, log);
      sceneLine(now);
      beat();
      gaps.mark('end');
      gaps.end();
    };
    // Programs are compiled ahead on the canvas itself, in one pixel; the frame then draws its picture again.
    const pixel = new CanvasPixel(renderer);
    const ahead = aheadCompiler(renderer, scene, camera, firstDraw, pixel);
    let aheadLast = false;
    // The warm-up runs a slice a frame; meanwhile the frame shows the baked sky alone.
    let warm: WarmUp | null = null;
    const skyCam = new THREE.PerspectiveCamera();
    skyCam.layers.set(SKY_LAYER);
    dome.mesh.layers.enable(SKY_LAYER);
    const beginWarmUp = () => {
      if (urlForce || preset || warmLaps <= 0) return;
      // The passes a frame draws before the scene are drawn too, small (a
      // frame sizes them again), and in the last lap at the frame's own size.
      const lap = lapRender(renderer, scene, camera, pixel, {
        passes: [
          ...(gas ? [(last: boolean) => gas.renderLow(renderer, camera, last ? view.bufW : 4, last ? view.bufH : 4)] : []),
          ...(cloud ? [(last: boolean) => backdrop.drawCloudAhead(last)] : []),
        ],
        firstDraw,
      });
      // Region 0's panorama first: a coarse one, shown in a frame of its own
      // as soon as it is complete, then the full one, shown once it replaced
      // it; then the boot's bakes and the bodies' strips. Then, one a frame,
      // the programs the flight needs next that no lap draws: region 1's sky
      // and the billboards' bakes (each compile holds a software GPU for up
      // to a second, which in flight would be a frame).
      const next: (() => boolean)[] = [() => scenery.precompileSky(1), ...BILLBOARD_FRAGMENTS.map((f) => () => baker.precompile(f, true))];
      warm = new WarmUp(warmLaps, step, lap, (ms) => {
        if (!scenery.advanceFirst(ms)) return false;
        if (!skyShown) {
          skyDue = true;
          return false;
        }
        const coarse = scenery.coarse;
        if (!scenery.advanceFull(ms)) return false;
        if (coarse) {
          skyDue = true;
          return false;
        }
        if (!baker.pump(ms)) return false;
        while (next.length && next[0]()) next.shift();
        return next.length === 0;
      }, undefined, () => {
        // After the laps, the objects no lap showed (the bodies of the sectors
        // ahead), one a frame, so the flight compiles none of them.
        if (!ahead.pending()) return true;
        ahead.step(WARM_SLICE_MS);
        return false;
      });
      warmFrom = performance.now();
      warming = true;
    };
    let warmFrom = 0;
    const endWarmUp = () => {
      warming = false;
      log(`warm-up ${warmLaps} laps in ${Math.round(performance.now() - warmFrom)} ms over ${warm?.slices ?? 0} frames`);
      warm = null;
      if (planetWarm) disposeMaps(planetWarm);
      planetWarm = null;
      // The flight's first real frame: no gap before it, and the boot window starts now.
      lastFrame = 0;
      stats.gapsFrom = performance.now() + 30000;
    };
    // The sky is drawn when a panorama is complete (and again after a resize
    // cleared it, or a draw ahead on the canvas did): the canvas keeps its
    // picture between frames that draw nothing.
    let skyShown = false;
    let skyDue = false;
    const warmFrame = () => {
      let done = false;
      pixel.dirty = false;
      // A panorama's showing (the first compiles the dome's program) has its frame to itself.
      const skyNow = skyDue;
      if (!skyNow) {
        done = true;
        try {
          done = warm!.slice(WARM_SLICE_MS);
        } catch {
          /* a failed warm-up only costs compile stalls later */
        }
      }
      if (done) endWarmUp();
      // A capture asked for meanwhile (the seed's thumbnail) gets the sky, drawn again for it.
      const armed = typeof (window as unknown as { __calyvane_captureNextFrame?: unknown }).__calyvane_captureNextFrame === 'function';
      if (skyNow || (skyShown && (view.undrawn || armed || pixel.dirty))) {
        skyDue = false;
        skyShown = true;
        pictured.shown = true;
        skyCam.copy(camera, false);
        skyCam.layers.set(SKY_LAYER);
        renderer.setRenderTarget(null);
        renderer.render(scene, skyCam);
        view.undrawn = false;
        if (skyNow) log(`sky shown ${scenery.cur.sky.width}x${scenery.cur.sky.height} (page time ${Math.round(performance.now())} ms)`);
        capture();
      }
      beat();
    };

    canvas.addEventListener('webglcontextlost', () => {
      lost = true;
      running = false;
      cancelAnimationFrame(raf);
      log('GPU context lost — heartbeat stopped, waiting for the host to reload');
    });

    const tileW = backdrop.tileSize().w;

    // ---- Vertical-line detector (diagnostic, `vscan` pin) ----
    const vsCfg = vscanConfig(P);
    let vsPlant: THREE.Mesh | null = null;
    const vscan: VScan | null = vsCfg
      ? createVScan(vsCfg, {
          renderer, scene, camera, log,
          groups: () =>
            classifyGroups(scene, {
              skydome: [dome.mesh],
              stars: scenery.stars(),
              dust: [dust.points],
            }),
        })
      : null;
    /** A hard-edged plane over the right half of the view: a known line for the detector's tests. */
    const placePlant = () => {
      if (!vsPlant) return;
      vsPlant.position.copy(camera.position);
      vsPlant.quaternion.copy(camera.quaternion);
      vsPlant.translateZ(-300);
      const halfH = 300 * Math.tan((camera.fov * Math.PI) / 360);
      vsPlant.translateX(halfH * 4 * 0.5 + 0.5);
      vsPlant.scale.set(halfH * 4, halfH * 4, 1);
    };

    // The live setters.
    const live: Record<string, Fn> = {
      setSpeed: (n) => flight.setSpeed(n),
      setCruise: (n) => flight.setCruise(n),
      setTimeLapse: (n) => flight.setTimeLapse(n),
      setFps: (n) => {
        minInterval = typeof n === 'number' && Number.isFinite(n) && n > 0 ? 1000 / n - 2 : 0;
      },
      setPaused: (b) => {
        paused = !!b;
      },
      setPaletteLock: (p) => scenery.setPaletteLock(p),
      setSkyLock: (v) => scenery.setSkyLock(v),
      setComets: (b) => void (planner.settings.cometsOn = !!b),
      setExotic: (b) => void (planner.settings.exoticOn = !!b),
      setMeteors: (b) => void (planner.settings.meteorsOn = !!b),
      setCinematics: (b) => void (planner.settings.cinematicsOn = !!b),
      setParallax: (b) => flight.setParallax(b),
      setCursor: (x, y) => flight.setCursor(x, y),
      setSpeedDust: (b) => scenery.setSpeedDust(b),
      setSpeedDustAmount: (n) => scenery.setSpeedDustAmount(n),
      setVolCloud: (b) => backdrop.setVolCloud(b),
      setSkySaturation: (n) => scenery.setSkySaturation(n),
      setBackdropPresence: (n) => backdrop.setBackdropPresence(n),
      setRenderScale: (n) => {
        ladder.setCeiling(n);
        view.rescale = true;
      },
      setAutoDegrade: (b) => {
        const was = ladder.auto;
        ladder.setAuto(!!b);
        if (was && !b) view.rescale = true;
      },
      setFlyGas: (v) => backdrop.setFlyGas(v),
      onGesture: (kind, nx, ny, delta) =>
        flight.gesture(kind, nx, ny, delta, { vista, plans: () => [...sectors.values()].map((e) => e.plan), camera, origin }),
      flyHero: () => flight.flyHero(),
    };

    this.start = () => {
      if (running || lost) return;
      if (!warmed) {
        warmed = true;
        beginWarmUp();
      }
      running = true;
      lastFrame = 0;
      lastPresent = -Infinity;
      stats.gapsFrom = performance.now() + 30000;
      raf = requestAnimationFrame(frame);
    };
    this.stop = () => {
      running = false;
      cancelAnimationFrame(raf);
    };
    this.dispose = () => {
      const steps: (() => void)[] = [
        () => this.stop(),
        () => window.removeEventListener('mousemove', onMouse),
        () => window.removeEventListener('resize', resize),
        () => [...sectors.keys()].forEach(pruneSector),
        () => vista.dispose(),
        () => cine.dispose(),
        () => disposeSharedMaps(),
        () => baker.disposeKept(),
        () => far.dispose(),
        () => dust.dispose(),
        () => gas?.dispose(),
        () => cloud?.dispose(),
        () => dome.dispose(),
        () => scenery.freeRegionSet(scenery.next),
        () => scenery.freeRegionSet(scenery.cur),
        () => baker.disposeQuad(),
        () => gpu.dispose(),
        () => tiles.dispose(),
        () => backdrop.wall?.dispose(),
        () => renderer.dispose(),
      ];
      for (const s of steps) {
        try {
          s();
        } catch {
          /* every step runs */
        }
      }
    };
    this.state = () => ({
      camZ: flight.camZ,
      speed: flight.speed,
      sector: sectorOf(flight.camZ),
      // ---- scene events: meteor zones, and eclipses, flares and transits of the live systems ----
      meteorZones: BodyRoster.meteorZones(allBodies()),
      approach: !!flight.approach,
      nearest: nearestSystem()?.zP ?? null,
      nearestKind: nearestSystem()?.kind ?? null,
      nearestClass: null,
      activeEvents: orderEvents(
        [
          ...BodyRoster.events(allBodies(), { x: camera.position.x, y: camera.position.y, z: flight.camZ }),
          ...[...sectors.values()].flatMap((e) => {
            const snap = e.hero?.snapshot();
            return snap ? systemEvents(snap, flight.camZ) : [];
          }),
        ],
        [...cine.events(), ...vista.events()],
      ),
    });
    const ff = (seconds: number) => {
      const n = Math.round(seconds * 60);
      for (let i = 0; i < n; i++) step(1 / 60);
      render();
      // The time spent fast-forwarding is no frame's: the next gap starts afresh.
      lastFrame = 0;
    };
    // The scene's layers by name, for cost measurements that leave some out.
    const benchLayers = (): Record<string, THREE.Object3D[]> => {
      const named: Record<string, THREE.Object3D[]> = {
        dome: [dome.mesh],
        wall: backdrop.wall ? [backdrop.wall.mesh] : [],
        gas: gas ? [gas.group] : [],
        bill: [scenery.cur.bill?.mesh, scenery.next?.bill?.mesh].filter((m) => !!m) as THREE.Object3D[],
        stars: scenery.stars(),
        dust: [dust.points],
      };
      const known = new Set(Object.values(named).flat());
      named.rest = scene.children.filter((o) => !known.has(o));
      return named;
    };
    /** Render cost measured in isolation: the loop pauses, frames render back to back; `hide` leaves named layers out. */
    const bench = async (n: number, hide: string[] = []) => {
      const layers = benchLayers();
      return withHidden(hide.flatMap((k) => layers[k] ?? []), () => benchRun(n));
    };
    const benchRun = async (n: number) => {
      const wasRunning = running;
      this.stop();
      const m = await measureRender(gl, timerExt, drawScene, n);
      if (wasRunning) {
        this.start();
        stats.gapsFrom = performance.now() + 1000;
      }
      return { ...m, calls: renderer.info.render.calls };
    };
    /** Where the nearest hero system is drawn: the planet disc and the star, in canvas pixels. */
    const heroProbe = () => {
      const near = nearestSystem();
      const e = [...sectors.values()].find((x) => x.plan.system === near && x.hero);
      if (!e || !e.hero || !near) return null;
      camera.updateMatrixWorld();
      const toPx = (w: THREE.Vector3) => {
        const v = w.clone().project(camera);
        return { x: ((v.x + 1) / 2) * canvas.clientWidth, y: ((1 - v.y) / 2) * canvas.clientHeight, front: v.z < 1 };
      };
      const c = new THREE.Vector3();
      e.hero.planet.getWorldPosition(c);
      const r = e.plan.hero!.pRad;
      const edge = c.clone().add(new THREE.Vector3().setFromMatrixColumn(camera.matrixWorld, 0).multiplyScalar(r));
      const pc = toPx(c);
      const pe = toPx(edge);
      const sw = e.hero.sunWorld();
      return {
        type: near.type, kind: near.kind, planet: pc, radiusPx: Math.hypot(pe.x - pc.x, pe.y - pc.y),
        sun: toPx(new THREE.Vector3(sw[0], sw[1], sw[2] - origin.z)),
        moons: e.hero.group.children.length,
      };
    };
    this.api = {
      ...vista.hooks(
        () => flight.simT,
        () => sectorOf(flight.camZ),
        () => [...sectors.values()].filter((e) => e.plan.vistaSec !== null).map((e) => e.plan.vistaSec!),
      ),
      /** The sector bodies besides hero systems: kind, shown or not, and where on the canvas. */
      bodies: () => {
        camera.updateMatrixWorld();
        return [...allBodies()].map((b) => {
          const w = new THREE.Vector3();
          b.group?.getWorldPosition(w);
          const v = w.clone().project(camera);
          return {
            kind: b.kind, visible: !!b.group?.visible, z: b.z, dist: w.distanceTo(camera.position),
            px: { x: ((v.x + 1) / 2) * canvas.clientWidth, y: ((1 - v.y) / 2) * canvas.clientHeight, front: v.z < 1 },
          };
        });
      },
      vscanLast: () => vscan?.last() ?? null,
      vscanForce: () => vscan?.force(),
      vscanVerdict: () => vscan?.verdict() ?? null,
      vscanPlant: (on) => {
        if (on === false) {
          if (vsPlant) scene.remove(vsPlant);
          vsPlant?.geometry.dispose();
          (vsPlant?.material as THREE.Material | undefined)?.dispose();
          vsPlant = null;
          return;
        }
        if (vsPlant) return;
        vsPlant = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), new THREE.MeshBasicMaterial({ color: 0x303030, depthTest: false }));
        vsPlant.renderOrder = 1000;
        vsPlant.frustumCulled = false;
        scene.add(vsPlant);
        placePlant();
      },
      ff: (s) => ff(Number(s)),
      /** One frame of the loop at the given animation-frame time (the loop stopped: the test sets the clock). */
      frameAt: (now) => frame(Number(now)),
      seekTo: (t) => {
        const tt = Number(t);
        if (!Number.isFinite(tt)) return { seeked: false, reason: 'target time is not a finite number' };
        if (tt < flight.simT) return { seeked: false, reason: 'backward seek: the simulation is forward-only' };
        ff(tt - flight.simT);
        return { seeked: true, simT: flight.simT, ...(engine.state() as object) };
      },
      bench: (n, hide) => bench(n === undefined ? 200 : Number(n), Array.isArray(hide) ? hide.map(String) : []),
      // Test hook of the backdrop: moves the camera ahead at once, as a jump
      // does; the next step spawns the sectors there and runs the region
      // sequence and the wall's border rules as it would on arrival.
      jump: (units) => {
        const u = Number(units);
        if (Number.isFinite(u) && u > 0) flight.camZ -= u;
        return flight.camZ;
      },
      stats: () => ({ gpuMs: gpuMs(), calls: renderer.info.render.calls, triangles: renderer.info.render.triangles, timer: !!timerExt }),
      probe: () => ({
        simT: flight.simT, camZ: flight.camZ, originZ: origin.z, camLocalZ: camera.position.z, scale: ladder.scale, step: ladder.step,
        buf: [view.bufW, view.bufH], pan: uPan.value.x, skyBakeMs: scenery.lastSkyBakeMs, skyW: scenery.cur.sky.width, skyBakePending: scenery.next?.bake ? scenery.next.bake.row / scenery.SKY_H : null,
        nextBillBaking: scenery.next?.bill ? baker.has(scenery.next.tag) : null, sectors: [...sectors.keys()],
        programs: renderer.info.programs?.length ?? 0, region: scenery.cur.ridx, crossfade: !!scenery.xfade, prepared: scenery.next?.ridx ?? null, skyType: SKY_T[scenery.cur.region.skyType],
        exposure: flight.exposure, flyGas: backdrop.flyGas, skySat: scenery.skySat, interval: this.meter.interval, fov: camera.fov,
        memory: { ...renderer.info.memory }, running, warming, bakesPending: baker.pending, bakeMs: spawner.lastBakeMs,
        hero: heroProbe(),
        wall: {
          cur: fade.cur, next: fade.next, mixing: fade.mixing, mix: fade.mix, opacity: backdrop.wallOpacity, visible: !!backdrop.wall?.mesh.visible,
          baking: tiles.baking, pool: [...tiles.pool.keys()], peak: tiles.lastPeak, ms: tiles.lastMs, size: tiles.tileSize(),
          unavailable: tiles.unavailable, pal: backdrop.regionNebPal(scenery.cur.ridx), t0: fade.t0, onPage: tiles.onPage, grants: pagePace.grants, chunks: pagePace.chunks,
        },
        gas: {
          built: !!gas, visible: (gas?.meshes ?? []).filter((m) => m.mesh.visible).length, gains: backdrop.planes.map((p) => +p.gain.toFixed(3)),
          // The anisotropy the GL samples the layers with (not the texture objects' own field).
          aniso: gas ? Math.max(...gas.meshes.map((m) => samplerAniso(m.uniforms.tLayer.value))) : null,
        },
        // The highest anisotropy any mip-mapped map in the scene is sampled with (null: none drawn yet).
        mipAniso: mipAniso(),
        bill: {
          cur: scenery.cur.bill ? `${scenery.cur.bill.plan.kind}/${scenery.cur.bill.plan.morph ?? ''}` : null,
          next: scenery.next?.bill ? `${scenery.next.bill.plan.kind}/${scenery.next.bill.plan.morph ?? ''}` : null,
          visible: !!scenery.cur.bill?.mesh.visible,
        },
        void: shared.uVoid.value.w,
        cloud: backdrop.cloudPlan
          ? {
              z: backdrop.cloudPlan.centre[2], radius: backdrop.cloudPlan.radius, steps: backdrop.cloudSteps, scissor: false, fade: backdrop.cloudFadeK,
              visible: !!cloud?.composite.visible, centre: backdrop.cloudPlan.centre, light: backdrop.cloudLight.toArray(), on: backdrop.cloudOn,
            }
          : null,
        lens: shared.uBHon.value,
      }),
    };

    this.seed = SEED;
    this.live = live;
    const queued = this.queue;
    this.queue = [];
    let startAfter = false;
    for (const [name, args] of queued) {
      if (name === 'start') startAfter = true;
      else live[name]?.(...args);
    }
    log(`lite engine ready, seed=${SEED}, cruise=${Math.round(flight.cruise)}`);
    if (placed) log(`renderer placed ${placed.type}${placed.software ? ' software' : ''}${placed.fillMs !== undefined ? ` fill=${placed.fillMs.toFixed(1)}ms` : ''}`);
    logBootLines(log, {
      P, gl, maxTex, maxAniso, tier, bufW: view.bufW, bufH: view.bufH, canvas, dpr: dpr(), innerW: innerW(), innerH: innerH(), tile: tileW,
    });
    if (startAfter) this.start();
  }
}
