// The planet-side vista as the frame loop sees it: the vista record and its
// timeline on the simulation clock. Crossing a sector's vista line raises the
// dark cover over the flight; under full cover the landing is baked; the
// camera descends, walks the valley floor (or holds in orbit), climbs out
// through a bright cloud veil and hands the camera back to the flight, which
// kept running underneath. Any failure of a bake or an allocation drops the
// vistas for the session: the flight goes on as if none had been drawn.
import * as THREE from 'three';
import type { Streams } from '../seed';
import type { Tier } from '../quality';
import type { SectorPlan } from '../sectorPlan';
import type { OrbitalPlanner, OrbitalRig, SkyParams, TerrainBaker, VistaGround, VistaSky } from './contract';
import { VISTA_PARTS, type VistaFactories } from './parts';
import {
  ASC_RISE, ASC_VEIL, DESC_T, FORM_NAMES, NO_PINS, SURF_EXIT_END, TV_SWAP, VEIL_IN, VEIL_OUT, boulderRef, coverAt, curtainAt,
  decideVista, domeFadeAt, surfaceAscent, surfaceHold, veilAt, vistaHoldOf, type SkyPlan, type SurfacePose, type V3,
  type VistaDecisions, type VistaPins,
} from './run';

/** End of the orbital exit and its sky cross-fade (the rig's own timing). */
const ORB_X_END = 5.0;
const ORB_LOOK_T = 2.5;
/** The flight's render layer, hidden while the vista owns the view. */
const FLIGHT_LAYER = 0;

/** The vista record. */
export interface VistaRecord {
  t0: number;
  sec: number;
  hold: number;
  /** The vista drives the camera. */
  landing: boolean;
  baked: boolean;
  orbital: boolean;
  swapped: boolean;
  exitInit: boolean;
  veilCol: [number, number, number] | null;
  shot: VistaDecisions['shot'] | null;
  orb: VistaDecisions['orb'];
  hRT: THREE.WebGLRenderTarget | null;
  skyRT: THREE.WebGLRenderTarget | null;
  orbRT: THREE.WebGLRenderTarget | null;
  orbNRT: THREE.WebGLRenderTarget | null;
  orbRingRT: THREE.WebGLRenderTarget | null;
  floorY: number;
  /** The one-time decisions, once baked. */
  d: VistaDecisions | null;
}

export interface VistaHost {
  renderer: THREE.WebGLRenderer;
  camera: THREE.PerspectiveCamera;
  scene: THREE.Scene;
  tier: Tier;
  S: Streams;
  pins: Partial<VistaPins>;
  /** The entry cover and the exit veil (the cinematics' sprites, on both layers). */
  cover: THREE.Sprite;
  veil: THREE.Sprite;
  log: (line: string) => void;
  parts?: VistaFactories;
  /** Why vistas are off on this page (nothing is built); absent or null: on. */
  off?: string | null;
  /** Bake at small sizes (a software rasterizer would stall the page for many
   * seconds on the tier's sizes, long enough for the host's watchdog). */
  small?: boolean;
  /** Build nothing at load: the pieces are built by the deferred warm-up, and
   * only when the frame rate measured after the boot shows a renderer fast
   * enough for a landing's bakes (some web views hide the renderer's name, so
   * a software rasterizer cannot be told by it). */
  lazy?: boolean;
}

/** Warm-up skies only compile the panorama's program: a tiny bake compiles the
 * same program as a full one (a full orbital sky is 4096 x 2048). */
const WARM_SKY: [number, number] = [64, 32];

/** The frame rate below which a lazily built page goes without vistas. */
export const VISTA_MIN_FPS = 30;

/** The bake sizes of a page that bakes small. */
export const SMALL_BAKES = { height: 256, sky: [512, 256] as [number, number], orbital: { surf: 512, norm: 256, moon: 256 } };

/** The URL parameters that ask for a particular vista. */
export const VISTA_PIN_KEYS = ['forcevista', 'forceform', 'forcelava', 'forceorbital', 'forcegiant', 'forcearc', 'forceaurora', 'forceorbshot'] as const;

/** The vista pins of a page's URL parameters. */
export function vistaPinsOf(P: URLSearchParams): VistaPins {
  const n = (k: string) => {
    const raw = P.get(k);
    if (raw === null || raw.trim() === '') return null;
    const v = Number(raw);
    return Number.isFinite(v) ? v : null;
  };
  const orb = P.get('forceorbital');
  const shot = n('forceorbshot');
  return {
    ...NO_PINS,
    forcevista: n('forcevista'),
    forceform: n('forceform'),
    forcelava: P.get('forcelava') === '1',
    forceorbital: orb === '1' ? true : orb === '0' ? false : null,
    forcegiant: P.get('forcegiant') === '1',
    forcearc: P.get('forcearc') === '1',
    forceaurora: P.get('forceaurora') === '1',
    forceorbshot: shot === null ? null : Math.min(3, Math.max(0, Math.round(shot))),
    nowx: P.get('nowx') === '1',
  };
}

const v3 = (a: V3) => new THREE.Vector3(a[0], a[1], a[2]);

function skyParamsOf(p: SkyPlan): SkyParams {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(p)) {
    const isDir = Array.isArray(v) && /Dir$|^sun$|^sun2$|Axis$|Spin$/.test(k);
    out[k] = isDir ? v3(v as V3) : v;
  }
  return out as unknown as SkyParams;
}

export class VistaDirector {
  rec: VistaRecord | null = null;
  /** Vistas are off for the session after a failed bake or allocation. */
  disabled = false;
  lastBakeMs: number | null = null;
  private pinTv: number | null = null;
  private baker: TerrainBaker | null = null;
  private ground: VistaGround | null = null;
  private sky: VistaSky | null = null;
  private rig: OrbitalRig | null = null;
  private planner: OrbitalPlanner | null = null;
  private warmed = false;
  private built = false;
  /** Sectors whose vista has run. */
  private readonly ran = new Set<number>();
  /** Seconds the weather keeps stepping after a vista, so its fade-out completes. */
  private wxTail = 0;
  private readonly holdQ = new THREE.Quaternion();
  private readonly flightQ = new THREE.Quaternion();
  private readonly look = new THREE.Vector3();
  private readonly pose = { pos: new THREE.Vector3(), quat: new THREE.Quaternion() };
  private readonly pins: VistaPins;

  constructor(private readonly host: VistaHost) {
    this.pins = { ...NO_PINS, ...host.pins };
    const parts = host.parts ?? VISTA_PARTS;
    if (host.off) {
      this.disabled = true;
      host.log(`vistas off: ${host.off}`);
      return;
    }
    if (!host.lazy) this.build();
  }

  /** Builds the pieces and compiles the terrain bake; a failure drops vistas for the session. */
  private build(): void {
    const host = this.host;
    const parts = host.parts ?? VISTA_PARTS;
    this.built = true;
    try {
      this.baker = parts.createTerrainBaker(host.renderer);
      this.ground = parts.createVistaGround(host.renderer, host.tier, this.baker);
      this.sky = parts.createVistaSky(host.renderer, host.tier, host.S.SEED, this.baker.detail[0]);
      this.sky.linkGround(this.ground.uniforms);
      if (parts.createOrbitalRig && parts.planOrbitalComposition) {
        this.rig = parts.createOrbitalRig(host.renderer, host.tier, host.S.SEED, host.small ? { sizes: SMALL_BAKES.orbital } : {});
        this.planner = parts.planOrbitalComposition;
        host.scene.add(this.rig.group);
      }
      host.scene.add(this.ground.group, this.sky.group);
      this.ground.setVisible(false);
      this.sky.setVisible(false);
      this.baker.warmUp();
    } catch (e) {
      this.drop(e);
    }
  }

  running(): boolean {
    return !!this.rec;
  }

  /** The vista drives the camera (from the bake until it hands the camera back). */
  ownsCamera(): boolean {
    return !!this.rec?.landing;
  }

  events(): string[] {
    return this.rec ? ['vista'] : [];
  }

  /** Starts the vista of the first sector whose line the camera has just crossed; the line is cleared. */
  tryStart(plans: Iterable<SectorPlan>, camZ: number, simT: number): boolean {
    if (this.disabled || this.rec || !this.built) return false;
    for (const p of plans) {
      if (p.vistaZ !== null && camZ > p.vistaZ - 400 && camZ <= p.vistaZ) {
        p.vistaZ = null;
        // A sector's vista runs once, even when a test pin started it early.
        if (this.ran.has(p.vistaSec ?? p.idx)) continue;
        this.start(p.vistaSec ?? p.idx, simT);
        return true;
      }
    }
    return false;
  }

  start(sec: number, simT: number): void {
    if (this.disabled || this.rec) return;
    this.ran.add(sec);
    const hold = vistaHoldOf(this.host.S, sec);
    this.rec = {
      t0: simT, sec, hold, landing: false, baked: false, orbital: false, swapped: false, exitInit: false, veilCol: null,
      shot: null, orb: null, hRT: null, skyRT: null, orbRT: null, orbNRT: null, orbRingRT: null, floorY: 0, d: null,
    };
    this.host.log(`vista start (sec ${sec}, hold ${hold.toFixed(1)} s)`);
  }

  /**
   * One simulation step, after the flight has placed its camera: the vista
   * overrides the pose while it owns the view and pins the cover and veil.
   */
  step(simT: number, dt: number): void {
    if (!this.rec) {
      this.tailWeather(dt);
      return;
    }
    try {
      this.advance(simT, dt);
    } catch (e) {
      this.drop(e);
    }
  }

  private advance(simT: number, dt: number): void {
    const r = this.rec!;
    const { camera, veil } = this.host;
    if (this.pinTv !== null) r.t0 = simT - Math.min(this.pinTv, r.hold - 1e-3);
    const tv = simT - r.t0;
    if (tv >= VEIL_IN && !r.baked) this.bake(r);
    const d = r.d;
    const te = tv - r.hold;

    if (!r.baked || !d) {
      // The cover rises over the flight.
      this.placeCover(coverAt(tv));
      return;
    }
    const th = tv - VEIL_IN;
    const orbit = !d.surface && this.rig;
    if (te < 0) {
      if (orbit) {
        this.rig!.hold(th, camera);
        this.holdQ.copy(camera.quaternion);
      } else this.applyPose(surfaceHold(d.shot, r.floorY, th), simT, th);
    } else {
      this.exitStep(r, d, simT, th, te);
      if (!this.rec) return;
    }
    this.sky!.update(simT, camera);
    this.sky!.stepVistaWeather(dt, camera.position.x, camera.position.z);
    this.placeCover(tv < VEIL_IN + VEIL_OUT ? coverAt(tv) : 0);
    const vo = te >= 0 && d.surface ? veilAt(te) : 0;
    veil.visible = vo > 0.02;
    veil.material.opacity = vo;
    this.pinAhead(veil, 200);
  }

  private applyPose(p: SurfacePose, simT: number, th: number): void {
    const { camera } = this.host;
    camera.position.set(p.pos[0], p.pos[1], p.pos[2]);
    camera.up.set(0, 1, 0);
    camera.lookAt(this.look.set(p.look[0], p.look[1], p.look[2]));
    camera.updateMatrixWorld();
    this.ground!.update(simT, camera, p.gate);
    const d = this.rec!.d!;
    if (d.aurora > 0 && !this.rec!.exitInit) {
      for (let i = 0; i < 3; i++) {
        const c = curtainAt(i, th, p.pos);
        this.sky!.setCurtain(i, c.x, c.y, c.z, c.alpha);
      }
    }
  }

  private exitStep(r: VistaRecord, d: VistaDecisions, simT: number, th: number, te: number): void {
    const { camera } = this.host;
    const sky = this.sky!;
    const orbit = !d.surface && this.rig;
    if (!r.exitInit) {
      r.exitInit = true;
      const mat = sky.dome.material as THREE.Material;
      mat.transparent = true;
      mat.needsUpdate = true;
      sky.dome.renderOrder = 500;
      sky.domeUniforms.uHW.value = orbit ? 0 : 0.85;
      sky.setAuroraCurtains(false);
      sky.setVistaWeather(null, d.seedV);
      sky.setCloudSheets(false, 0, d.cloudShape, d.cloud.seed);
      if (r.veilCol) this.host.veil.material.color.setRGB(r.veilCol[0], r.veilCol[1], r.veilCol[2]);
      if (orbit) this.handBack(r);
    }
    if (orbit) {
      // The camera is the flight's (posed before this step); the rig turns its
      // gaze from the planet onto the flight's line and burns out of frame.
      sky.domeUniforms.uFadeK.value = this.rig!.exit(te, camera);
      if (te >= ORB_X_END) this.end();
      return;
    }
    sky.domeUniforms.uFadeK.value = domeFadeAt(te);
    if (!r.swapped && te >= TV_SWAP) {
      r.swapped = true;
      this.ground!.setVisible(false);
      this.ground!.release();
      r.hRT?.dispose();
      r.hRT = null;
      this.handBack(r);
    }
    if (!r.swapped) this.applyPose(surfaceAscent(d.shot, r.floorY, th, te), simT, th);
    if (te >= SURF_EXIT_END) this.end();
  }

  /** The flight's layer comes back and the flight drives the camera again. */
  private handBack(r: VistaRecord): void {
    r.landing = false;
    this.host.camera.layers.enable(FLIGHT_LAYER);
  }

  private placeCover(fl: number): void {
    const { cover } = this.host;
    const op = fl * fl;
    cover.visible = op > 0.01;
    cover.material.opacity = op;
    this.pinAhead(cover, 220);
  }

  /** Pins a sprite of the cinematics' group the given distance in front of the live camera. */
  private pinAhead(s: THREE.Sprite, dist: number): void {
    const cam = this.host.camera;
    s.parent?.position.copy(cam.position);
    s.position.set(0, 0, -dist).applyQuaternion(cam.quaternion);
  }

  private withLog(plan: OrbitalPlanner): OrbitalPlanner {
    return (streams, sector, kind, horizon, pins) => plan(streams, sector, kind, horizon, pins, this.host.log);
  }

  /** The one-time bake under full cover. */
  private bake(r: VistaRecord): void {
    r.baked = true;
    const { camera, tier, S, log } = this.host;
    if (!this.baker || !this.ground || !this.sky) throw new Error('vista pieces missing');
    const t0 = performance.now();
    const gl = this.glOf();
    // Errors left by earlier frames are not the bake's.
    if (gl) for (let i = 0; i < 8 && gl.getError() !== gl.NO_ERROR; i++);
    const d = decideVista(S, r.sec, { pins: this.pins, tier, planOrbital: this.rig && this.planner ? this.withLog(this.planner) : null });
    r.d = d;
    r.orbital = d.orbital;
    r.shot = d.shot;
    r.orb = d.orb;
    r.veilCol = d.veilCol;
    const sky = this.sky;
    if (d.surface && d.ground) {
      const g = d.ground;
      const key = v3(d.keyDir);
      const hRT = this.baker.bakeHeight(d.seedV, d.form, key, d.f1, d.f2, g.sea, this.host.small ? SMALL_BAKES.height : undefined);
      r.hRT = hRT;
      r.floorY = hRT.floorY;
      const detail = this.baker.detail;
      this.ground.setLanding({
        height: hRT, detail: detail[g.detailKind] ?? detail[0], generic: detail[0], sun: key, sunCol: d.keyCol,
        rockLo: g.rockLo, rockHi: g.rockHi, rockLo2: g.rockLo2, rockHi2: g.rockHi2, oxide: g.oxide, loose: g.loose, seedT: g.seedT,
        skyLo: d.pal.a, skyHi: d.pal.c, veg: g.veg, fogK: d.fogK, fogY0: r.floorY - 140, fogH: g.fogH, gHazeK: g.gHazeK, sea: g.sea,
        wet: g.wet, cloudSh: d.cloud.sh, cloudW: d.cloud.w, cloudSeed: d.cloud.seed, ocean: g.ocean,
      });
      if (g.boulders) {
        this.ground.placeBoulders(d.seedV, v3(boulderRef(d.shot)), d.shot.walk);
        this.ground.bakeBoulderShadows();
      } else this.ground.clearBoulders();
      this.ground.setVisible(true);
    } else if (d.orb && this.rig) {
      this.rig.begin(d.orb, d.seedV, r.sec, v3(d.sdSun));
    }
    r.skyRT = sky.bakeSky(skyParamsOf(d.sky), this.host.small ? SMALL_BAKES.sky : undefined);
    sky.setPanorama(r.skyRT);
    sky.domeUniforms.uFadeK.value = 0;
    sky.domeUniforms.uHW.value = d.surface ? 0.85 : 0;
    sky.setAuroraCurtains(d.aurora > 0, d.curtainTint);
    sky.setVistaWeather(d.weather, d.seedV);
    sky.setCloudSheets(d.cloudSheets, d.deck, d.cloudShape, d.cloud.seed);
    // A small GPU that cannot hold the landing's targets says so only here.
    const err = gl ? gl.getError() : 0;
    if (gl && (err === gl.OUT_OF_MEMORY || err === gl.CONTEXT_LOST_WEBGL)) throw new Error(`the GPU could not hold the landing (GL error ${err})`);
    sky.setVisible(true);
    sky.dome.visible = true;
    this.wxTail = 0;
    r.landing = true;
    camera.layers.disable(FLIGHT_LAYER);
    this.lastBakeMs = performance.now() - t0;
    log(
      `vista bake ${Math.round(this.lastBakeMs)} ms (sec ${r.sec}, pal ${d.palIdx}, ${d.surface ? FORM_NAMES[d.form] : 'orbit'}` +
        `${d.orbital && d.surface ? ', orbital shown on the surface' : ''}, hold ${r.hold.toFixed(1)} s)`,
    );
  }

  private glOf(): WebGL2RenderingContext | null {
    try {
      return (this.host.renderer.getContext?.() as WebGL2RenderingContext | undefined) ?? null;
    } catch {
      return null;
    }
  }

  /** The vista ends: everything of it hidden and freed, the flight's view whole again. */
  private end(): void {
    const r = this.rec;
    if (!r) return;
    const sky = this.sky;
    const { camera, veil, cover } = this.host;
    camera.layers.enable(FLIGHT_LAYER);
    veil.visible = false;
    cover.visible = false;
    if (sky) {
      sky.dome.visible = false;
      sky.setPanorama(null);
      sky.setAuroraCurtains(false);
      sky.setCloudSheets(false, 0, 0, 0);
      const mat = sky.dome.material as THREE.Material;
      mat.transparent = false;
      mat.needsUpdate = true;
      sky.dome.renderOrder = 0;
      sky.domeUniforms.uFadeK.value = 0;
    }
    this.ground?.setVisible(false);
    this.ground?.release();
    if (r.orb && !r.d?.surface) this.rig?.end();
    for (const rt of [r.hRT, r.skyRT, r.orbRT, r.orbNRT, r.orbRingRT]) rt?.dispose();
    this.rec = null;
    this.pinTv = null;
    this.wxTail = 3;
    this.host.log(`vista end (sec ${r.sec})`);
  }

  /** The weather's fade-out goes on after the vista until it is gone. */
  private tailWeather(dt: number): void {
    if (this.wxTail <= 0 || !this.sky) return;
    this.wxTail -= dt;
    try {
      const cam = this.host.camera.position;
      this.sky.stepVistaWeather(dt, cam.x, cam.z);
      if (this.wxTail <= 0) this.sky.setVisible(false);
    } catch {
      this.wxTail = 0;
    }
  }

  /** Vistas are dropped for the session: one log line, the flight's view restored. */
  private drop(e: unknown): void {
    if (this.disabled) return;
    this.disabled = true;
    const msg = e instanceof Error ? e.message : String(e);
    this.host.log(`vista dropped for this session: ${msg}`);
    const r = this.rec;
    const steps: (() => void)[] = [
      () => this.host.camera.layers.enable(FLIGHT_LAYER),
      () => void (this.host.cover.visible = false),
      () => void (this.host.veil.visible = false),
      () => this.ground?.setVisible(false),
      () => this.sky?.setVisible(false),
      () => r && !r.d?.surface && r.orb && this.rig?.end(),
      () => r && [r.hRT, r.skyRT, r.orbRT, r.orbNRT, r.orbRingRT].forEach((rt) => rt?.dispose()),
    ];
    for (const s of steps) {
      try {
        s();
      } catch {
        /* every step runs */
      }
    }
    this.rec = null;
    this.pinTv = null;
  }

  /**
   * Once, after the first frame: every vista program is compiled at a tiny
   * size, so the first landing pays no compilation under its cover.
   */
  _warmVista(fps: number | null = null): void {
    if (this.warmed || this.disabled) return;
    if (!this.built) {
      // Built lazily: wait for the frame rate measured after the boot.
      if (fps === null) return;
      if (fps < VISTA_MIN_FPS) {
        this.disabled = true;
        this.host.log(`vistas off: ${fps.toFixed(1)} fps after the boot is too slow for a landing's bakes`);
        return;
      }
      this.build();
      if (this.disabled) return;
    }
    this.warmed = true;
    const sky = this.sky;
    const tries: (() => void)[] = [
      () => this.rig?.warmUp(),
      () =>
        sky?.bakeSky({
          skyLo: [0.012, 0.015, 0.028], skyHi: [0.006, 0.008, 0.018], sun: new THREE.Vector3(0.6, 0.3, -0.7).normalize(),
          sunCol: [1, 0.97, 0.9], starK: 1, galGain: 3.2, space: true,
        }, WARM_SKY).dispose(),
      () =>
        sky?.bakeSky({
          skyLo: [0.5, 0.3, 0.2], skyHi: [0.05, 0.06, 0.09], sun: new THREE.Vector3(0.5, 0.2, -0.8).normalize(),
          sunCol: [1, 0.8, 0.6], starK: 0.5, cloudK: 0.35,
        }, WARM_SKY).dispose(),
      () => this.ground?.bakeBoulderShadows(),
    ];
    for (const t of tries) {
      try {
        t();
      } catch {
        /* a failed warm-up only costs a compile stall later */
      }
    }
  }

  resize(w: number, h: number): void {
    try {
      this.sky?.resizeWx(w, h);
    } catch {
      /* the weather follows at the next resize */
    }
  }

  /** Test hooks: pin the hold, release it, read the timeline. */
  hooks(simT: () => number, sectorNow: () => number, vistaSecs: () => number[]): Record<string, (...a: unknown[]) => unknown> {
    return {
      showVistaHold: (t) => {
        if (!this.built && !this.disabled) this.build();
        if (this.disabled) return false;
        if (!this.rec) this.start(vistaSecs()[0] ?? sectorNow(), simT());
        const r = this.rec;
        // A vista already on its way out has freed its ground: it cannot be held again.
        if (!r || r.exitInit) return false;
        const want = Number(t);
        const lo = VEIL_IN + VEIL_OUT + DESC_T + 0.5;
        this.pinTv = Number.isFinite(want) ? Math.min(r.hold - 1e-3, Math.max(VEIL_IN, want)) : Math.min(r.hold - 1e-3, lo + 6);
        return this.pinTv;
      },
      releaseVista: () => {
        this.pinTv = null;
        return !!this.rec;
      },
      vistaTimings: () => ({
        VEIL_IN, VEIL_OUT, DESC_T, ASC_RISE, ASC_VEIL, TV_SWAP, SURF_EXIT_END, ORB_X_END,
        running: !!this.rec, sec: this.rec?.sec ?? null, disabled: this.disabled, pinned: this.pinTv,
        hold: this.rec?.hold ?? null, tv: this.rec ? simT() - this.rec.t0 : null,
        landing: !!this.rec?.landing, baked: !!this.rec?.baked, swapped: !!this.rec?.swapped,
        orbital: this.rec?.orbital ?? null, surface: this.rec?.d?.surface ?? null,
        pal: this.rec?.d?.palIdx ?? null, form: this.rec?.d ? FORM_NAMES[this.rec.d.form] : null, floorY: this.rec?.floorY ?? null,
        lastBakeMs: this.lastBakeMs,
        layers: this.host.camera.layers.mask,
        cam: this.camPose(),
      }),
    };
  }

  private camPose(): { pos: number[]; quat: number[] } {
    const c = this.host.camera;
    this.pose.pos.copy(c.position);
    this.pose.quat.copy(c.quaternion);
    return { pos: this.pose.pos.toArray(), quat: this.pose.quat.toArray() };
  }

  dispose(): void {
    const steps: (() => void)[] = [
      () => this.rec && [this.rec.hRT, this.rec.skyRT, this.rec.orbRT, this.rec.orbNRT, this.rec.orbRingRT].forEach((rt) => rt?.dispose()),
      () => this.ground && this.host.scene.remove(this.ground.group),
      () => this.sky && this.host.scene.remove(this.sky.group),
      () => this.rig && this.host.scene.remove(this.rig.group),
      () => this.ground?.dispose(),
      () => this.sky?.dispose(),
      () => this.rig?.dispose(),
      () => this.baker?.dispose(),
    ];
    for (const s of steps) {
      try {
        s();
      } catch {
        /* every step runs */
      }
    }
    this.rec = null;
  }
}
