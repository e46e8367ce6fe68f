// The lite engine's region scenery: the far stars and the speed dust of the
// whole universe, and per region its sky panorama, star shell and galaxy
// billboard. The next region's set is made ahead of its border and crossfaded
// in across it; the region's breeze, tint, pulse and the time-of-day grade
// ease toward the new region meanwhile.
import * as THREE from 'three';
import { REGION_LEN, SECTOR, SKY_T, type Region, type Regions } from './regions';
import { qpick, type Tier } from './quality';
import { fragOut } from './panini';
import { skyFragment, skyWidth } from './skyBake';
import { dustRegionFactor, regionShellPlan, shellAxes, universePlan } from './stars';
import { makeDome, makeDust, makeShared, makeStarPoints } from './scenery';
import { billboardPlan } from './galaxyPlan';
import { makeBillboard, type BillboardView } from './galaxyBuild';
import { bakeMaterial, dpr, type Baker } from './engineBoot';
import { clamp, num, type LitePins } from './enginePins';
import { skyTypeIndex } from './regions';

type Shared = ReturnType<typeof makeShared>;

/** The time constant of the region eases, in seconds. */
export const REGION_TAU = 8.5;
/** A panorama baked ahead advances at least this many milliseconds a frame. */
export const STRIP_BUDGET_MS = 4;
/**
 * Width of region 0's coarse first panorama, shown while the full one is
 * baked: a sixteenth of a 4096-wide one's texels, so the page's first
 * picture is the sky a fraction of a second after the warm-up begins.
 */
export const FIRST_SKY_W = 1024;

/**
 * The speed each sky program last drew its strips at (texels a millisecond),
 * so a bake of any width starts with strips the budget covers: region 0's
 * full panorama, four times as wide as its coarse first one, began with
 * strips four times as large as the coarse one's last and held a frame for
 * well past its budget. A strip that built its program is no speed.
 */
export class SkyStripPace {
  private readonly rate = new Map<string, number>();

  /** The rows of a job's first strip: as many as `budgetMs` covers at the known speed, else `rows`. */
  firstRows(src: string, w: number, h: number, budgetMs: number, rows: number): number {
    const r = this.rate.get(src);
    return r ? clamp(Math.round((r * budgetMs) / w), 1, h) : rows;
  }

  /** A strip of `w` x `rows` texels took `ms`; `built`: its draw built the program. */
  took(src: string, w: number, rows: number, ms: number, built: boolean): void {
    if (!built && ms > 0.05) this.rate.set(src, (w * rows) / ms);
  }
}

/** A panorama's target: wrapping around in longitude, bytes, no mipmaps. */
export function skyTarget(w: number, h: number): THREE.WebGLRenderTarget {
  return new THREE.WebGLRenderTarget(w, h, {
    depthBuffer: false,
    type: THREE.UnsignedByteType,
    minFilter: THREE.LinearFilter,
    magFilter: THREE.LinearFilter,
    generateMipmaps: false,
    wrapS: THREE.RepeatWrapping,
    wrapT: THREE.ClampToEdgeWrapping,
  });
}

/** The sector a world z lies in. */
export const sectorOf = (z: number) => Math.max(0, Math.floor(-z / SECTOR));

export interface SkyBake {
  rt: THREE.WebGLRenderTarget;
  mat: THREE.ShaderMaterial | null;
  w: number;
  h: number;
  row: number;
  /** Rows of its next strip, sized to the budget from the last one's speed. */
  rows: number;
  strips: number;
  blockedMs: number;
  /** The sky program's own source (`Baker.retire`). */
  src: string;
}

export interface RegionSet {
  ridx: number;
  region: Region;
  sky: THREE.WebGLRenderTarget;
  /** The panorama's bake while it is still under way (a set made ahead of its border). */
  bake: SkyBake | null;
  /** The full-size panorama under way while `sky` is a coarse first one; it replaces it once complete. */
  full: SkyBake | null;
  shell: ReturnType<typeof makeStarPoints>;
  /** The region's galaxy or quasar billboard, if it has one. */
  bill: BillboardView | null;
  /** What the set's deferred bakes are tagged with (`Baker.finish`). */
  tag: RegionTag;
}

/** A region set's own tag for its deferred bakes: never equal to a sector's. */
export interface RegionTag {
  ridx: number;
}

/** What else follows the region sequence: the backdrop's tiles and gas. */
export interface RegionHooks {
  /** The next region's set was made ahead of its border. */
  prepared(ridx: number): void;
  /** The crossfade into a region began. */
  crossing(ridx: number): void;
}

export class RegionScenery {
  readonly SKY_W: number;
  readonly SKY_H: number;
  private readonly skySources = new Map<number, string>();
  lastSkyBakeMs = 0;
  private readonly syncTexel = new Uint8Array(4);
  /** The universe stream: palette, far stars, dust. */
  readonly uni;
  readonly far;
  readonly dust;
  readonly PASSBY: number;
  cur: RegionSet;
  next: RegionSet | null = null;
  xfade: { t0: number; dur: number } | null = null;
  /** A palette or sky lock changed: the region is made again and crossfaded to. */
  lockDirty = false;
  readonly dome;
  private gradeTimer = -1;
  private readonly gradeTarget = new THREE.Vector3(1, 1, 1);
  private readonly breeze = new THREE.Vector2();
  private readonly tint = new THREE.Vector3(1, 1, 1);
  dustOn = true;
  private dustAmount = 1;
  private dustCount = 0;
  dustOff = 0;
  skySat = 1;

  constructor(
    private readonly c: {
      SEED: number;
      tier: Tier;
      regions: Regions;
      renderer: THREE.WebGLRenderer;
      baker: Baker;
      maxTex: number;
      pins: LitePins;
      scene: THREE.Scene;
      shared: Shared;
      log: (line: string) => void;
      /**
       * Region 0's panorama is drawn in strips later, by a warm-up that shows
       * it only when done: a coarse one first (`advanceFirst`), then the full
       * one that replaces it (`advanceFull`).
       */
      deferFirstSky?: boolean;
      /** Asked before the first strip of a sky program not drawn before (`FirstDraws.claim`). */
      firstDraw?: () => boolean;
    },
  ) {
    const { renderer, maxTex, SEED, scene, shared, tier } = c;
    this.SKY_W = skyWidth(maxTex, renderer.getDrawingBufferSize(new THREE.Vector2()).x, dpr());
    // A sky bake is one fragment program over SKY_W x SKY_W/2 texels; on a
    // slow rasteriser (a software GPU) one pass blocks the page for seconds.
    // So the panorama is rendered in strips of rows: a bake made ahead of a
    // region border advances a few milliseconds per frame, and only a bake
    // needed at once (region 0, a lock change, a border reached early) is
    // finished in one go. Each strip ends with a one-texel read, which waits
    // for the GPU, so the time logged is the time the page was really blocked.
    this.SKY_H = this.SKY_W / 2;

    this.uni = universePlan(SEED);
    this.far = makeStarPoints(this.uni.far, shared);
    scene.add(this.far.points);
    this.dust = makeDust(this.uni.dust, shared);
    scene.add(this.dust.points);

    // Region 0: panorama, dome and star shell.
    this.PASSBY = qpick(tier, 512, 1024, 1024);
    this.cur = this.makeRegionSet(0, !!c.deferFirstSky, !!c.deferFirstSky);
    scene.add(this.cur.shell.points);
    this.dome = makeDome(shared, this.cur.sky.texture);
    scene.add(this.dome.mesh);
  }

  /** Sky programs drawn at least once (compiled). */
  private readonly skyDrawn = new Set<string>();
  private readonly stripPace = new SkyStripPace();
  private skySource(skyType: number): string {
    let src = this.skySources.get(skyType);
    if (!src) {
      src = skyFragment({ skyType, rimK: this.c.pins.rimK, rimM: this.c.pins.rimM, tier: this.c.tier });
      this.skySources.set(skyType, src);
    }
    return src;
  }

  /** Region `ridx`'s sky program (its bake's fragment). */
  skyProgram(ridx: number): string {
    return this.skySource(this.c.regions.regionOf(ridx).skyType);
  }

  /**
   * Compiles region `ridx`'s sky program ahead of its panorama, in a frame
   * that may make a first draw. True once it is compiled.
   */
  precompileSky(ridx: number): boolean {
    const src = this.skyProgram(ridx);
    const key = fragOut(src);
    if (this.skyDrawn.has(key)) return true;
    if (!this.c.baker.precompile(src)) return false;
    this.skyDrawn.add(key);
    return true;
  }

  private beginSkyBake(region: Region, SKY_W = this.SKY_W): SkyBake {
    const { regions, pins } = this.c;
    const SKY_H = SKY_W / 2;
    const src = this.skySource(region.skyType);
    const r = region.ridx;
    const veil = regions.veilPair(r);
    const axes = shellAxes(region.skySeed);
    const uniforms = {
      uSeed: { value: region.skySeed },
      uA: { value: new THREE.Vector3(...region.pal.a) },
      uB: { value: new THREE.Vector3(...region.pal.b) },
      uC: { value: new THREE.Vector3(...region.pal.c) },
      uSkyPx: { value: SKY_W },
      uGrainK: { value: 1 },
      uMwPin: { value: new THREE.Vector2(pins.mwType ?? -1, pins.mwShape ?? -1) },
      uGalDome: { value: pins.galDome },
      uVeilA: { value: new THREE.Vector3(...veil[0]) },
      uVeilB: { value: new THREE.Vector3(...veil[1]) },
      uEdgeK: { value: new THREE.Vector3(...regions.edgeOf(r)) },
      uSkyForm: { value: new THREE.Vector3(regions.nebulaForm(r), regions.clusterForm(r), regions.clusterAge(r)) },
      uBand: { value: new THREE.Vector3(...axes.band) },
      uClus: { value: new THREE.Vector3(...axes.cluster) },
    };
    const rt = skyTarget(SKY_W, SKY_H);
    const mat = bakeMaterial(src, uniforms);
    return { rt, mat, w: SKY_W, h: SKY_H, row: 0, rows: 16, strips: 0, blockedMs: 0, src };
  }

  /** Renders strips until the budget is spent (Infinity: to the end); true when complete. */
  pumpSkyBake(job: SkyBake, budgetMs: number): boolean {
    if (!job.mat) return true;
    const { renderer, baker, log } = this.c;
    const { w: SKY_W, h: SKY_H } = job;
    const prev = renderer.getRenderTarget();
    const start = performance.now();
    // A sky type's program compiles on its first strip: within a budget it
    // waits for a frame with room for it.
    const src = job.mat.fragmentShader;
    if (job.strips === 0 && budgetMs !== Infinity && !this.skyDrawn.has(src) && !(this.c.firstDraw?.() ?? true)) return false;
    let building = !this.skyDrawn.has(src);
    this.skyDrawn.add(src);
    if (job.strips === 0) job.rows = this.stripPace.firstRows(src, SKY_W, SKY_H, STRIP_BUDGET_MS, job.rows);
    try {
      while (job.row < SKY_H && performance.now() - start < budgetMs) {
        // A bake needed at once is finished in one pass: strips would only add their overhead.
        const rows = budgetMs === Infinity ? SKY_H - job.row : Math.min(job.rows, SKY_H - job.row);
        const t0 = performance.now();
        baker.quad.material = job.mat;
        job.rt.scissor.set(0, job.row, SKY_W, rows);
        job.rt.scissorTest = true;
        renderer.setRenderTarget(job.rt);
        renderer.render(baker.scene, baker.cam);
        renderer.readRenderTargetPixels(job.rt, 0, job.row, 1, 1, this.syncTexel);
        const ms = performance.now() - t0;
        this.stripPace.took(src, SKY_W, rows, ms, building);
        building = false;
        job.blockedMs += ms;
        job.strips++;
        job.row += rows;
        // The next strip sized to the budget from this one's speed.
        if (ms > 0.05) job.rows = clamp(Math.round((rows * STRIP_BUDGET_MS) / ms), 1, SKY_H);
        else job.rows = Math.min(SKY_H, job.rows * 2);
      }
    } finally {
      renderer.setRenderTarget(prev);
    }
    if (job.row < SKY_H) return false;
    job.rt.scissorTest = false;
    // Its program is kept: a later region of this sky type compiles nothing
    // (a compile holds a software GPU for a large part of a second).
    this.c.baker.retire(job.src, job.mat);
    job.mat = null;
    this.lastSkyBakeMs = job.blockedMs;
    log(`sky bake ${Math.round(job.blockedMs)} ms (${SKY_W}x${SKY_H}, ${job.strips} strips)`);
    return true;
  }

  /**
   * A panorama baked ahead of its border advances a little every frame: a
   * quarter of the frame's own time, at least 4 ms and at most 50 ms.
   */
  advanceAhead(gap: number): void {
    const next = this.next;
    if (next?.bake && this.pumpSkyBake(next.bake, clamp(gap * 0.25, STRIP_BUDGET_MS, 50))) next.bake = null;
  }

  /** Region 0's panorama (a coarse one, when deferred) advances for about `budgetMs`; true once it is complete. */
  advanceFirst(budgetMs: number): boolean {
    const cur = this.cur;
    if (cur.bake && this.pumpSkyBake(cur.bake, budgetMs)) cur.bake = null;
    return !cur.bake;
  }

  /** The shown panorama is a coarse first one, its full one still under way. */
  get coarse(): boolean {
    return !!this.cur.full;
  }

  /**
   * Region 0's full panorama, after the coarse one, advances for about
   * `budgetMs`; once complete it replaces the coarse one, which is freed.
   * True once no coarse one is left.
   */
  advanceFull(budgetMs: number): boolean {
    const cur = this.cur;
    if (cur.full && this.pumpSkyBake(cur.full, budgetMs)) this.takeFull(cur);
    return !cur.full;
  }

  /** A set's full panorama, complete, replaces its coarse one wherever that is shown. */
  private takeFull(r: RegionSet): void {
    if (!r.full) return;
    const coarse = r.sky;
    r.sky = r.full.rt;
    r.full = null;
    for (const u of [this.dome.uniforms.tSky0, this.dome.uniforms.tSky1]) if (u.value === coarse.texture) u.value = r.sky.texture;
    coarse.dispose();
  }

  /** A region's set; `ahead`: its bakes are drawn later, in strips; `coarse`: a coarse panorama first (`advanceFull`). */
  private makeRegionSet(ridx: number, ahead = false, coarse = false): RegionSet {
    const { regions, SEED, renderer, tier, maxTex, baker, shared, scene, log, pins } = this.c;
    const region = regions.regionOf(ridx);
    const job = this.beginSkyBake(region, coarse ? Math.min(FIRST_SKY_W, this.SKY_W) : this.SKY_W);
    const full = coarse ? this.beginSkyBake(region) : null;
    // The full panorama's target is made now, at boot: made at its first
    // strip, its storage (32 MB at 4096 wide) held that frame for a good
    // part of the gap the first picture's frames may make.
    if (full) renderer.initRenderTarget(full.rt);
    if (!ahead) this.pumpSkyBake(job, Infinity);
    const shell = makeStarPoints(regionShellPlan(SEED, ridx, region.skyType, region.skySeed), shared);
    const plan = billboardPlan(SEED, ridx, SKY_T[region.skyType], pins.bill, {
      bufW: renderer.getDrawingBufferSize(new THREE.Vector2()).x, tier, maxTex, passby: this.PASSBY,
    });
    let bill: BillboardView | null = null;
    // A set made ahead of its border is not shown yet: its billboard's map is
    // drawn in strips over the next frames (in one pass it held a software
    // GPU for a second), and finished at once if the border comes first.
    const tag: RegionTag = { ridx };
    try {
      bill = ahead ? baker.defer(() => makeBillboard(plan, baker.bake, shared), tag) : makeBillboard(plan, baker.bake, shared);
      if (bill) {
        bill.setFade(ahead ? 0 : 1);
        scene.add(bill.mesh);
      }
    } catch (e) {
      log(`billboard not built: ${e instanceof Error ? e.message : String(e)}`);
    }
    return { ridx, region, sky: job.rt, bake: ahead ? job : null, full, shell, bill, tag };
  }
  /** Completes a set's panorama now (it is about to be shown). */
  private finishRegionSet(r: RegionSet): void {
    if (r.bake) this.pumpSkyBake(r.bake, Infinity);
    r.bake = null;
    if (r.full) this.pumpSkyBake(r.full, Infinity);
    this.takeFull(r);
    this.c.baker.finish(r.tag);
  }
  freeRegionSet(r: RegionSet | null): void {
    if (!r) return;
    const { scene } = this.c;
    scene.remove(r.shell.points);
    r.shell.dispose();
    if (r.bill) {
      scene.remove(r.bill.mesh);
      r.bill.dispose();
    }
    r.bake?.mat?.dispose();
    r.full?.mat?.dispose();
    r.full?.rt.dispose();
    r.sky.dispose();
  }

  /** The region being shown, or the one being crossfaded to. */
  target(): Region {
    return (this.xfade && this.next ? this.next : this.cur).region;
  }

  /** Region sequence: pre-bake ahead of a border, crossfade across it; then the region eases. */
  step(dt: number, simT: number, camZ: number, hooks: RegionHooks): void {
    const { scene, shared } = this.c;
    const dome = this.dome;
    const curIdx = sectorOf(camZ);
    const ridx = Math.floor(curIdx / REGION_LEN);
    if (curIdx % REGION_LEN === 3 && !this.xfade && !this.lockDirty && (!this.next || this.next.ridx !== ridx + 1) && this.cur.ridx === ridx) {
      this.freeRegionSet(this.next);
      const next = (this.next = this.makeRegionSet(ridx + 1, true));
      next.shell.uniforms.uFade.value = 0;
      next.bill?.setFade(0);
      // The next region's wall tile pre-warmed, its gas textures re-baked.
      hooks.prepared(ridx + 1);
    }
    if (this.lockDirty && this.xfade && this.next) {
      // The last choice wins: drop the crossfade under way and start again.
      dome.uniforms.uMix.value = 0;
      this.freeRegionSet(this.next);
      this.next = null;
      this.xfade = null;
    }
    if (!this.xfade && (ridx !== this.cur.ridx || this.lockDirty)) {
      const lock = this.lockDirty && ridx === this.cur.ridx;
      if (!this.next || this.next.ridx !== ridx || lock) {
        this.freeRegionSet(this.next);
        this.next = this.makeRegionSet(ridx);
      }
      const next = this.next;
      this.lockDirty = false;
      this.finishRegionSet(next);
      dome.uniforms.tSky1.value = next.sky.texture;
      next.shell.uniforms.uFade.value = 0;
      scene.add(next.shell.points);
      this.xfade = { t0: simT, dur: lock ? 7 : 25 };
      // The wall follows the region's preset.
      hooks.crossing(ridx);
    }
    if (this.xfade && this.next) {
      const { cur, next } = this;
      const k = Math.min(1, (simT - this.xfade.t0) / this.xfade.dur);
      dome.uniforms.uMix.value = k;
      cur.shell.uniforms.uFade.value = 1 - k;
      next.shell.uniforms.uFade.value = k;
      cur.bill?.setFade(1 - k);
      next.bill?.setFade(k);
      if (k >= 1) {
        const old = cur;
        this.cur = next;
        this.next = null;
        this.xfade = null;
        dome.uniforms.tSky0.value = next.sky.texture;
        dome.uniforms.uMix.value = 0;
        next.shell.uniforms.uFade.value = 1;
        next.bill?.setFade(1);
        this.freeRegionSet(old);
      }
    }
    // Region eases.
    const { breeze, tint } = this;
    const reg = this.cur.region;
    const s = reg.skySeed;
    const fr = (x: number) => x - Math.floor(x);
    const target = this.target();
    const ts = target.skySeed;
    const e = 1 - Math.exp(-dt / REGION_TAU);
    breeze.x += ((fr(ts * 0.353) - 0.5) * 1.6 - breeze.x) * e;
    breeze.y += ((fr(ts * 0.607) - 0.5) * 1.0 - breeze.y) * e;
    const acc = target.pal.c;
    tint.x += (0.78 + 0.22 * acc[0] - tint.x) * e;
    tint.y += (0.78 + 0.22 * acc[1] - tint.y) * e;
    tint.z += (0.78 + 0.22 * acc[2] - tint.z) * e;
    const pu = shared.uPulse.value;
    pu.x += (0.035 + 0.03 * fr(s * 0.229) - pu.x) * e;
    pu.y += (0.26 + 0.2 * fr(s * 0.487) - pu.y) * e;
    // Grade: coolest at 04:00, warmest at 16:00, recomputed every 4 s.
    if (this.gradeTimer < 0 || simT - this.gradeTimer >= 4) {
      const now = new Date();
      const hours = now.getHours() + now.getMinutes() / 60;
      const m = 0.5 - 0.5 * Math.cos(((hours - 4) / 24) * Math.PI * 2);
      const b = target.pal.b;
      const bm = Math.max(b[0], b[1], b[2]) || 1;
      const cool = [0.94, 1.0, 1.07];
      const warm = [1.05, 1.0, 0.93];
      const t = [0, 1, 2].map((i) => (cool[i] + (warm[i] - cool[i]) * m) * (0.97 + (0.06 * b[i]) / bm));
      this.gradeTarget.set(t[0], t[1], t[2]);
      if (this.gradeTimer < 0) shared.uGradeT.value.copy(this.gradeTarget);
      this.gradeTimer = simT;
    }
    shared.uGradeT.value.lerp(this.gradeTarget, e);
  }

  /** Placement of the camera-following scenery, and the speed dust's count for the view's size. */
  place(dt: number, camera: THREE.Camera, lz: number, speed: number, bufW: number, bufH: number): void {
    const { dome, far, cur, next, dust } = this;
    dome.mesh.position.copy(camera.position);
    far.points.position.set(0, 0, lz);
    cur.shell.points.position.set(0, 0, lz);
    if (next) next.shell.points.position.set(0, 0, lz);
    dust.points.position.set(camera.position.x * 0, 0, lz);
    dust.uniforms.uOff.value = this.dustOff % 4000;
    dust.uniforms.uSpeed.value = Math.abs(speed);
    dust.uniforms.uBreeze.value.copy(this.breeze);
    dust.uniforms.uTint.value.copy(this.tint);
    const want = this.dustOn
      ? (3200 * bufW * bufH) / (1920 * 900) * this.dustAmount * dustRegionFactor(this.c.SEED, cur.ridx)
      : 0;
    this.dustCount += (want - this.dustCount) * (1 - Math.exp(-dt / 1.2));
    const drawn = Math.min(this.uni.dust.count, Math.ceil(this.dustCount));
    dust.geometry.setDrawRange(0, drawn);
    dust.uniforms.uCount.value = this.dustCount;
    dust.points.visible = drawn > 0;
  }

  /** The star layers: far stars and the shown shells. */
  stars(): THREE.Object3D[] {
    return [this.far.points, this.cur.shell.points, ...(this.next ? [this.next.shell.points] : [])];
  }

  // Settings.
  setPaletteLock(p: unknown): void {
    const { regions } = this.c;
    const v = p === null || p === undefined || p === '' ? null : String(p);
    if (v === regions.paletteLock) return;
    regions.paletteLock = v;
    this.lockDirty = true;
  }
  setSkyLock(v: unknown): void {
    const { regions } = this.c;
    const i = skyTypeIndex(v, false);
    if (i === regions.skyLock) return;
    regions.skyLock = i;
    this.lockDirty = true;
  }
  setSpeedDust(b: unknown): void {
    this.dustOn = !!b;
  }
  setSpeedDustAmount(n: unknown): void {
    this.dustAmount = clamp(num(n, 1), 0, 2);
  }
  setSkySaturation(n: unknown): void {
    this.dome.uniforms.uSkySat.value = this.skySat = clamp(num(n, 1), 0, 2);
  }
}
