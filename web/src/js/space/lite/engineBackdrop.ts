// The lite engine's backdrop: the far wall of a region (its preset, the tile
// pool and the baker behind it, the crossfade from one tile to the next), the
// flying gas planes with their region palettes, the ambient light, the edge
// void and the lens they lend the bodies, and the near-field volumetric cloud.
// These follow the region sequence but bake and fade at their own pace.
import * as THREE from 'three';
import { REGION_LEN, LITE_PALETTES, type Regions } from './regions';
import { pickTileStep, qpick, type Tier } from './quality';
import { CAM_Z0 } from './flight';
import type { SystemPlan } from './sectorPlan';
import type { Streams } from './seed';
import { hash2 } from './seed';
import {
  hueDrift, driftPal, poolKey, presetForRegion, provisionalPal, TileClient, WallFade, bareId, PAGE_TILE_STEPS, type PoolEntry,
} from './backdrop';
import { backdropPlan, gpuRenderer, isSoftwareRenderer } from './backdropTier';
import { startPageBaker, startTileWorker } from './tileWorkerStart';
import { FramePace, PAGE_BAKE_WALL_LIMIT_MS } from './tilePace';
import { freeTileTexture, makeBackdropWall, tileTexture, type BackdropWall } from './backdropWall';
import { presetPalette, type Palette } from '../palette';
import { heroFactor } from './galaxyPlan';
import { initialPlanes, layerSpecs, rebakeSpecs, recyclePlane, type FlyGas, type GasPlane } from './gasPlan';
import { makeGas } from './gasBuild';
import { lensDrive, voidAxis, type LensBody } from './lensDrive';
import { cloudDue, cloudFade, cloudLimits, JerkMeter, nextSteps, pickCloud, START_STEPS, type CloudPlan } from './nearCloudPlan';
import { makeNearCloud } from './nearCloud';
import type { makeShared } from './scenery';
import type { FloatingOrigin } from './origin';
import type { BakeFn } from './engineBoot';
import type { Flight } from './engineFlight';
import { REGION_TAU, sectorOf, type RegionHooks, type RegionScenery } from './engineRegions';
import { clamp, flyGasMode, intPin, num, type LitePins } from './enginePins';

type Shared = ReturnType<typeof makeShared>;

export interface BackdropCtx {
  SEED: number;
  S: Streams;
  tier: Tier;
  P: URLSearchParams;
  pins: LitePins;
  regions: Regions;
  scenery: RegionScenery;
  flight: Flight;
  renderer: THREE.WebGLRenderer;
  gl: WebGL2RenderingContext;
  maxTex: number;
  bake: BakeFn;
  scene: THREE.Scene;
  camera: THREE.PerspectiveCamera;
  origin: FloatingOrigin;
  shared: Shared;
  log: (line: string) => void;
  /** The drawing buffer's size (known once the first resize ran). */
  buf: () => { w: number; h: number };
  /** The nearest live system ahead. */
  nearest: () => SystemPlan | null;
  /** The GPU's share of the frame in percent where measured: null while unmeasured, undefined without a timer. */
  gpuPercent: () => number | null | undefined;
  /** A rasteriser on the processor behind a masked name (the fill probe found it). */
  slowFill?: boolean;
  /** Bakes asked for inside `fn` are drawn in strips over the next frames (`Baker.defer`). */
  defer?: <T>(fn: () => T) => T;
}

export class Backdrop {
  /** What this renderer can afford: a wall, gas and at which sizes. */
  readonly plan;
  private readonly universePal: Palette;
  wall: BackdropWall | null = null;
  private wallBorn = 0;
  wallOpacity = 0;
  private presence = 1;
  private remapK = 0;
  readonly fade = new WallFade();
  readonly pagePace: FramePace;
  private readonly settleTexel = new Uint8Array(4);
  readonly tiles: TileClient<THREE.Texture>;
  readonly gas;
  readonly planes: GasPlane[];
  private readonly recycles: number[];
  private readonly gasPal = new Map<number, Palette>();
  private voidK = 0;
  private readonly voidDir = new THREE.Vector3(0, 0, -1);
  flyGas: string;
  private readonly cloudLim;
  private readonly cloudPin: number | null;
  readonly cloud;
  cloudOn = true;
  cloudPlan: CloudPlan | null = null;
  cloudSteps: number;
  cloudFadeK = 0;
  private marched = 0;
  readonly jerk = new JerkMeter();
  readonly cloudLight = new THREE.Vector3(0, 1, 0);
  private readonly cloudCentre = new THREE.Vector3();

  constructor(private readonly c: BackdropCtx) {
    const { SEED, tier, gl, renderer, pins, log, scene, shared, scenery } = c;
    this.flyGas = pins.flyGas;
    // Backdrop wall: a region's wall preset, the tile pool and its baker, the
    // derived gas palettes and the crossfade of the wall plane.
    const backdrop = (this.plan = backdropPlan(tier, gpuRenderer(gl), pins.tilePin !== null));
    if (backdrop.note) log(backdrop.note);
    this.universePal = LITE_PALETTES[scenery.uni.palIdx];
    // Where the baker's worker has no WebGL it bakes on the page, in grants
    // the frame loop hands out after each render.
    const pagePace = (this.pagePace = new FramePace(
      undefined,
      undefined,
      () => {
        renderer.setRenderTarget(null);
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, this.settleTexel);
      },
      // At the smallest width a slow wall still beats none: only the drawing limit holds there.
      () => (this.tiles.tileSize().w > PAGE_TILE_STEPS[0] ? PAGE_BAKE_WALL_LIMIT_MS : Infinity),
    ));
    this.tiles = new TileClient<THREE.Texture>({
      SEED,
      makeWorker: () => startTileWorker() as never,
      makePageBaker: () => startPageBaker(pagePace),
      size: () => this.tileSize(),
      stripMp: pins.stripPin,
      log,
      adopt: (bitmap) => tileTexture(bitmap),
      free: (t) => freeTileTexture(t),
      isBound: (k) => this.fade.bound(k),
      onTileBaked: (k, e) => this.offerWall(k, e),
    });
    // Without a wall no tile is ever asked for: the baker never starts.
    if (!backdrop.wall) this.tiles.unavailable = true;
    // A processor's rasteriser refuses every larger tile after a measuring
    // draw of it, each one holding a frame for the better part of a second:
    // there the tiles start at the smallest width the page bakes.
    else if (c.slowFill && this.tiles.sizeCap > PAGE_TILE_STEPS[0]) {
      this.tiles.sizeCap = PAGE_TILE_STEPS[0];
      log(`backdrop tiles start at ${PAGE_TILE_STEPS[0]} px wide: a software rasteriser`);
    }
    // Built right after the scene exists, in a microtask, so that nothing at boot waits for it.
    queueMicrotask(() => {
      if (!backdrop.wall) return;
      try {
        const wall = (this.wall = makeBackdropWall());
        scene.add(wall.mesh);
        this.wallBorn = c.flight.simT;
        this.fade.next = poolKey(this.presetOf(0), 0);
      } catch (e) {
        log(`backdrop wall not built: ${e instanceof Error ? e.message : String(e)}`);
      }
    });
    // Flying gas: eight recycling planes sampling eight baked layers.
    this.gas = backdrop.gas
      ? makeGas(shared, c.bake, layerSpecs(SEED), backdrop.gasSize ?? scenery.PASSBY, tier > 0, 1 + (56 * (hash2(SEED, 0x7107) % 977)) / 977, {
          lowRes: backdrop.gasRes,
          lowOct: backdrop.gasLowOct,
        })
      : null;
    if (this.gas) scene.add(this.gas.group);
    this.planes = initialPlanes(SEED, CAM_Z0);
    this.recycles = new Array<number>(this.planes.length).fill(0);
    // Near-field volumetric nebula (tiers 1 and 2): one cloud ahead, marched at half resolution.
    // Software rendering marches it only under the step pin (a march per frame on the processor stalls the page).
    const cloudLim = (this.cloudLim = cloudLimits(tier));
    this.cloudPin = cloudLim ? intPin(c.P, 'cloudsteps', 6, cloudLim.maxSteps) : null;
    const cloudWanted = !!cloudLim && !pins.noCloud && (this.cloudPin !== null || !isSoftwareRenderer(gpuRenderer(gl)));
    this.cloud = cloudWanted ? makeNearCloud(shared) : null;
    if (this.cloud) scene.add(this.cloud.composite);
    this.cloudSteps = this.cloudPin ?? START_STEPS;
  }

  /** A region's wall preset. */
  presetOf(r: number): string {
    const { SEED, regions, pins } = this.c;
    return presetForRegion(SEED, (i) => regions.core(i).skySeed, r, pins.presetPin);
  }
  tileSize(): { w: number; h: number } {
    const { pins, maxTex, tier } = this.c;
    const w = pins.tilePin ?? pickTileStep(this.c.buf().w, maxTex, qpick(tier, 3840, 6144, 8192));
    return { w, h: Math.round((w * 9) / 16) };
  }

  /** The gas palette of a region: its own tile's, a tile of the same preset, or the provisional one; drifted. */
  regionNebPal(ridx: number): Palette {
    const { tiles } = this;
    const id = this.presetOf(ridx);
    let pal = tiles.pool.get(poolKey(id, ridx))?.pal ?? null;
    if (!pal) for (const e of tiles.pool.values()) if (!pal && bareId(e.key) === id && e.pal) pal = e.pal;
    return driftPal(pal ?? provisionalPal(id, this.universePal), hueDrift(this.c.SEED, ridx));
  }

  private offerWall(key: string, e: PoolEntry<THREE.Texture>): void {
    const wall = this.wall;
    if (!wall) return;
    const r = this.fade.offer(key, this.c.flight.simT);
    if (r === 'first') {
      wall.setSlot('A', e.item, e.gain);
      this.c.log(`backdrop wall shows ${key}`);
    } else if (r === 'fade') wall.setSlot('B', e.item, e.gain);
  }

  /**
   * The region sequence's border rules: the next region's wall tile
   * pre-warmed and two gas textures re-baked ahead of the border; across it
   * the wall follows the region's preset.
   */
  readonly hooks: RegionHooks = {
    prepared: (ridx) => {
      const { tiles, gas } = this;
      tiles.clearAttempts();
      tiles.variant = ridx;
      tiles.request(this.presetOf(ridx));
      // Drawn in strips over the next frames: a layer in one pass holds a
      // software GPU for the better part of a second, and the planes take it
      // up only as they recycle past the border.
      const defer = this.c.defer ?? (<T,>(fn: () => T) => fn());
      if (gas) for (const spec of rebakeSpecs(this.c.SEED, ridx)) defer(() => gas.rebake(spec));
    },
    crossing: (ridx) => {
      const { tiles, fade } = this;
      tiles.variant = ridx;
      fade.next = poolKey(this.presetOf(ridx), ridx);
      if (this.wall && !fade.mixing && fade.next !== fade.cur) {
        const e = tiles.request(fade.next);
        if (e) this.offerWall(fade.next, e);
      }
    },
  };

  /** The flying gas, the region's ambient light, the edge void and the lens of the nearest system. */
  gasStep(dt: number): void {
    const { SEED, S, regions, flight, origin, shared, camera, scenery } = this.c;
    const { planes, recycles, gas, gasPal, cloud, cloudPlan, voidDir } = this;
    const flyGas = this.flyGas;
    gasPal.clear();
    const palOf = (r: number) => {
      let p = gasPal.get(r);
      if (!p) gasPal.set(r, (p = this.regionNebPal(r)));
      return p;
    };
    for (const p of planes) {
      const moved = recyclePlane(p, flight.camZ, (z) => {
        const sector = sectorOf(z);
        const region = Math.floor(sector / REGION_LEN);
        const reg = regions.regionOf(region);
        return { SEED, sector, region, density: reg.density, richness: reg.nebK, mode: flyGas as FlyGas };
      }, S.tagged(0x9a5c, (p.i * 100003 + recycles[p.i]) >>> 0));
      if (moved) {
        recycles[p.i]++;
        gas?.bind(p.i, p.slot);
      }
    }
    // Near a living star the planes warm up.
    const near = this.c.nearest();
    const living = near && !['blackhole', 'wormhole', 'neutron'].includes(near.type);
    for (const p of planes) {
      const want = living ? 0.5 * Math.max(0, 1 - Math.abs(p.z - near!.zP) / 2600) : 0;
      p.warmth += (want - p.warmth) * Math.min(1, 0.5 * dt);
    }
    if (gas) {
      gas.update(planes, flight.camZ, (z) => origin.local(z), palOf, flyGas !== 'off');
      // Planes behind the near-field cloud are drawn before its composite, planes in front after.
      for (const p of planes) gas.meshes[p.i].mesh.renderOrder = cloudPlan && cloud && p.z < cloudPlan.centre[2] ? -18.5 : -15;
      gas.collect();
    }
    // Region ambient light on bodies, from the region's gas palette.
    const a = palOf(scenery.cur.ridx).a;
    const am = Math.max(a[0], a[1], a[2], 1e-3);
    const level = (0.03 + Math.min(1.6, scenery.cur.region.nebK) * 0.055) * this.c.pins.ambK;
    shared.uAmbient.value.set((a[0] / am) * level, (a[1] / am) * level, (a[2] / am) * level);
    // Edge void: strength 1 in an edge region; its axis snaps while the void is faint.
    const target = scenery.target();
    const vTarget = target.skyType === 3 ? 1 : 0;
    const e = 1 - Math.exp(-dt / REGION_TAU);
    this.voidK += (vTarget - this.voidK) * e;
    const ax = new THREE.Vector3(...voidAxis(target.skySeed));
    if (this.voidK < 0.02) voidDir.copy(ax);
    else voidDir.lerp(ax, e).normalize();
    shared.uVoid.value.set(voidDir.x, voidDir.y, voidDir.z, this.voidK);
    // Gravitational lens of the nearest system with a horizon or a lens radius.
    const body = near as unknown as (LensBody & { zP: number }) | null;
    const lens = lensDrive([camera.position.x, camera.position.y, flight.camZ], body && (body.hR || body.lensR)
      ? { hR: body.hR, lensR: body.lensR, x: (near!.xP ?? 0), y: (near!.yP ?? 0), z: near!.zP }
      : null);
    shared.uBHon.value = lens.on;
    shared.uBHdir.value.set(...lens.dir);
    shared.uBHang.value = lens.ang;
    shared.uBHcut.value = lens.cut;
  }

  /** The near cloud's passes drawn ahead, to compile them: small, or (`full`) at the frame's size. */
  drawCloudAhead(full: boolean): void {
    const { w, h } = full ? this.c.buf() : { w: 8, h: 8 };
    this.cloud?.render(this.c.renderer, this.c.camera, w, h);
  }

  /** The near cloud's off-screen march, before the scene is drawn. */
  updateCloudRT(): void {
    const { cloud, cloudLim } = this;
    const { SEED, regions, flight, origin, camera, renderer } = this.c;
    if (!cloud || !cloudLim) return;
    if (!this.cloudOn) {
      cloud.hide();
      return;
    }
    if (cloudDue(this.cloudPlan, flight.camZ)) {
      this.cloudPlan = pickCloud(SEED, sectorOf(flight.camZ), (sec) => {
        const r = regions.regionOfSector(sec);
        return { richness: r.nebK, density: r.density, ridx: r.ridx };
      });
    }
    const c = this.cloudPlan!;
    const { cloudCentre, cloudLight } = this;
    cloudCentre.set(c.centre[0], c.centre[1], origin.local(c.centre[2]));
    this.cloudFadeK = cloudFade(camera.position.distanceTo(cloudCentre), c.radius);
    if (this.cloudFadeK <= 0.001) {
      cloud.hide();
      return;
    }
    this.marched++;
    if (this.cloudPin === null && this.marched % 30 === 0) {
      const pct = this.c.gpuPercent();
      if (pct !== undefined && !this.tiles.baking) this.cloudSteps = nextSteps(this.cloudSteps, pct, cloudLim);
    }
    // Lit from the nearest emitter; without one the previous direction stays.
    const near = this.c.nearest();
    if (near && !['blackhole', 'wormhole'].includes(near.type)) {
      cloudLight.set((near.xP ?? 0) - c.centre[0], (near.yP ?? 0) - c.centre[1], near.zP - c.centre[2]);
      if (cloudLight.lengthSq() > 0) cloudLight.normalize();
      else cloudLight.set(0, 1, 0);
    }
    const pal = this.regionNebPal(c.region);
    const u = cloud.uniforms;
    u.uC.value.copy(cloudCentre);
    u.uR.value = c.radius;
    u.uSeed.value = c.seed;
    u.uDens.value = c.density;
    u.uFade.value = this.cloudFadeK;
    u.uSteps.value = this.cloudSteps;
    u.uColA.value.set(...pal.a);
    u.uColB.value.set(...pal.b);
    u.uLight.value.copy(cloudLight);
    const { w: bufW, h: bufH } = this.c.buf();
    cloud.render(renderer, camera, bufW, bufH);
    const v = cloudCentre.clone().project(camera);
    this.jerk.add([((v.x + 1) / 2) * bufW, ((1 - v.y) / 2) * bufH]);
  }

  /** The wall's tile requests, its crossfade, its opacity under a hero billboard and its palette remap. */
  wallStep(dt: number, camLocalZ: number): void {
    const wall = this.wall;
    if (!wall) return;
    const { flight, camera, regions, scenery } = this.c;
    const { fade, tiles } = this;
    const age = flight.simT - this.wallBorn;
    // Keep asking for the wanted tile; the first only once the plane is 3 s old.
    if (fade.next && fade.next !== fade.cur && age > 3) {
      const e = tiles.request(fade.next);
      if (e && !fade.mixing) this.offerWall(fade.next, e);
    }
    if (fade.step(flight.simT)) {
      wall.uniforms.tA.value = wall.uniforms.tB.value;
      wall.uniforms.uGainA.value = wall.uniforms.uGainB.value;
      wall.setSlot('B', null, 1);
    }
    wall.uniforms.uMix.value = fade.mix;
    const hero = heroFactor([scenery.cur.bill?.cover() ?? 0, scenery.next?.bill?.cover() ?? 0], (camera.fov * Math.PI) / 180);
    const target = hero * Math.min(1, age * 0.3) * this.presence;
    this.wallOpacity += (target - this.wallOpacity) * (1 - Math.exp(-dt / 0.55));
    wall.setOpacity(this.wallOpacity);
    const lock = regions.paletteLock;
    const pal = lock ? presetPalette(lock) : scenery.cur.region.pal;
    const kTarget = lock ? 1 : regions.bdTintFor(scenery.cur.ridx);
    const ease = 1 - Math.exp(-dt / 1.6);
    this.remapK += (kTarget - this.remapK) * ease;
    wall.setRemap(pal, this.remapK, ease);
    if (wall.mesh.visible) wall.place(camera, camLocalZ);
    tiles.tick(Date.now());
  }

  // Settings.
  setVolCloud(b: unknown): void {
    this.cloudOn = !!b;
    if (!this.cloudOn) this.cloud?.hide();
  }
  setBackdropPresence(n: unknown): void {
    this.presence = clamp(num(n, 1), 0, 2);
  }
  setFlyGas(v: unknown): void {
    this.flyGas = flyGasMode(v);
  }
}
