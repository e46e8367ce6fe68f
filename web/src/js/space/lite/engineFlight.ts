// The lite engine's flight and camera: where the camera is and how fast it
// goes (cruise, trim, time-lapse, the approach to a hero and the cinematic
// that may own speed and view for a while), the sway, parallax and gaze of the
// camera pose, the auto-exposure, and the gestures and settings that steer
// them. The speed law itself is pure and lives in flight.ts; this holds the
// state it runs on.
import * as THREE from 'three';
import {
  approachTarget, CAM_Z0, cruiseBaseFor, cruiseOf, cruiseTarget, drawSway, easeSpeed, easeTau, exposureTarget, GazeLean,
  nextTimeLapse, sceneKeyOf, trimAfterWheel,
} from './flight';
import type { SectorPlan, SystemPlan } from './sectorPlan';
import type { SectorPlanner } from './sectorPlan';
import { findTrigger, type Cinematics } from './cinematics';
import type { VistaDirector } from './vista/director';
import type { FloatingOrigin } from './origin';
import type { makeShared } from './scenery';
import { clamp, num, storageGet, storageSet, STORE_CRUISE_TRIM, STORE_FLY_NEXT } from './enginePins';
import { innerH, innerW } from './engineBoot';

type Shared = ReturnType<typeof makeShared>;

/** What the speed choreography looks at besides the flight itself. */
export interface SteerWorld {
  near: SystemPlan | null;
  /** The plans of the live sectors. */
  plans: () => SectorPlan[];
  /** A type is forced (by the URL or the one-shot preset): any hero will do for the auto-fly. */
  forced: boolean;
  planner: SectorPlanner;
  cine: Cinematics;
  vista: VistaDirector;
  camera: THREE.PerspectiveCamera;
  bufPixels: number;
}

export class Flight {
  readonly sway;
  cruiseBase: number;
  trim: number;
  cruise: number;
  camZ = CAM_Z0;
  speed: number;
  simT = 0;
  animT = 0;
  tlTarget: number;
  tl: number;
  approach: { sys: SystemPlan; t0: number } | null = null;
  readonly gaze = new GazeLean<SystemPlan>();
  flyOnLoad: boolean;
  parallax = false;
  readonly cursor = { x: 0, y: 0 };
  private readonly par = { x: 0, y: 0 };
  exposure = 1;
  private sceneKey: number | null = null;
  /** The field of view the resize chose; a cinematic widens from it. */
  baseFov = 60;

  constructor(
    SEED: number,
    cruise: number | undefined,
    pins: { timelapse: number | null; flyto: boolean },
    private readonly log: (line: string) => void,
  ) {
    this.sway = drawSway(SEED);
    this.cruiseBase = cruise !== undefined ? clamp(cruise, 0, 300) : 95;
    this.trim = clamp(num(Number(storageGet(STORE_CRUISE_TRIM)), 1) || 1, 0.3, 3);
    this.cruise = cruiseOf(this.cruiseBase, this.trim);
    this.speed = this.cruise;
    this.tlTarget = pins.timelapse ?? 1;
    this.tl = this.tlTarget;
    this.flyOnLoad = pins.flyto || storageGet(STORE_FLY_NEXT) === '1';
  }

  /** Advances the simulation clock and the time-lapsed animation clock. */
  clock(dt: number, shared: Shared): void {
    this.simT += dt;
    shared.uTime.value = this.simT % 100000;
    shared.uCloudT.value = this.simT;
    this.tl += (this.tlTarget - this.tl) * (1 - Math.exp(-dt / 0.5));
    this.animT += dt * this.tl;
    shared.uAnimT.value = this.animT;
  }

  /** Speed choreography: cruise, the auto-fly and approach, and a cinematic; moves the camera ahead. Returns the distance flown. */
  steer(dt: number, w: SteerWorld): number {
    const nearSys = w.near;
    if (this.flyOnLoad && !this.approach && !w.vista.running() && nearSys && (nearSys.planet || w.forced)) {
      const fd = this.camZ - nearSys.zP;
      if (fd >= 300 && fd <= Math.max(2600, nearSys.dwellD + 900)) {
        this.approach = { sys: nearSys, t0: this.simT };
        this.flyOnLoad = false;
        storageSet(STORE_FLY_NEXT, null);
        this.log(`auto-fly to hero → ${nearSys.type} (d=${Math.round(fd)})`);
      }
    }
    let target = cruiseTarget(this.cruise, this.camZ, nearSys);
    if (this.approach) {
      const sys = this.approach.sys;
      const alive = w.plans().some((p) => p.system === sys);
      if (this.simT - this.approach.t0 > 60 || !alive) this.approach = null;
      else target = approachTarget(this.cruise, this.camZ, this.approach.sys);
    }
    if (this.cruise === 0) target = 0;
    this.gaze.update(dt, this.approach ? this.approach.sys : null);
    this.speed = easeSpeed(this.speed, target, dt, !!this.approach);
    // ---- Cinematic events: a crossed line starts one; a running one may own speed and view ----
    if (!w.cine.running() && !w.vista.running() && w.planner.settings.cinematicsOn && !this.approach) {
      const plans = w.plans();
      const trig = findTrigger(plans, this.camZ);
      if (trig) w.cine.start(trig, this.simT, this.log);
      else w.vista.tryStart(plans, this.camZ, this.simT);
    }
    if (w.cine.running()) {
      const r = w.cine.step({ simT: this.simT, baseFov: this.baseFov, aspect: w.camera.aspect, cruise: this.cruise, targetSpeed: target, bufPixels: w.bufPixels });
      if (r.speed !== null) this.speed = r.speed;
      if (r.skip) this.camZ -= r.skip;
      if (r.fov !== null && r.fov !== w.camera.fov) {
        w.camera.fov = r.fov;
        w.camera.updateProjectionMatrix();
      }
    }
    const dz = this.speed * dt;
    this.camZ -= dz;
    return dz;
  }

  /** The camera pose: sway, parallax, the gaze's lean toward an approached body, the roll; returns the camera's local z. */
  placeCamera(dt: number, camera: THREE.PerspectiveCamera, origin: FloatingOrigin, cine: Cinematics): number {
    const { par, cursor, sway, simT } = this;
    const kPar = 1 - Math.exp(-dt / 0.27);
    par.x += (46 * cursor.x - par.x) * kPar;
    par.y += (-30 * cursor.y - par.y) * kPar;
    const fac = 0.45 + 0.55 * Math.min(1, this.cruise > 0 ? this.speed / this.cruise : 0);
    origin.follow(this.camZ);
    const lz = origin.local(this.camZ);
    camera.position.set(
      Math.sin(simT * sway.fx) * sway.ax * fac + par.x,
      Math.cos(simT * sway.fy) * sway.ay * fac + par.y,
      lz,
    );
    const look = new THREE.Vector3(0.5 * par.x, 0.5 * par.y, lz - 600);
    const lean = this.gaze.lean();
    if (lean) {
      const sp = lean.body;
      const body = new THREE.Vector3(sp.xP ?? 0, sp.yP ?? 0, origin.local(sp.zP));
      look.lerp(body, lean.k);
    }
    camera.up.set(Math.sin(Math.sin(simT * sway.rollF) * sway.rollA), Math.cos(Math.sin(simT * sway.rollF) * sway.rollA), 0);
    camera.lookAt(look);
    cine.follow(camera);
    return lz;
  }

  /** Auto-exposure from the region's richness (no star sprite in view). */
  expose(dt: number, richness: number, noExpo: boolean, shared: Shared, tau: number): void {
    const key = sceneKeyOf(richness);
    this.sceneKey = this.sceneKey === null ? key : easeTau(this.sceneKey, key, dt, tau);
    if (noExpo) this.exposure = 1;
    else {
      const t = exposureTarget(this.sceneKey, null);
      this.exposure = easeTau(this.exposure, t, dt, t < this.exposure ? 0.6 : 2);
    }
    shared.uExpo.value = this.exposure;
  }

  // The settings and gestures that steer the flight.
  setSpeed(n: unknown): void {
    const b = cruiseBaseFor(n);
    if (b === null) return;
    this.cruiseBase = b;
    this.cruise = cruiseOf(this.cruiseBase, this.trim);
  }
  setCruise(n: unknown): void {
    if (typeof n !== 'number' || !Number.isFinite(n)) return;
    this.cruiseBase = clamp(n, 0, 300);
    this.cruise = cruiseOf(this.cruiseBase, this.trim);
  }
  setTimeLapse(n: unknown): void {
    if (typeof n === 'number' && Number.isFinite(n)) this.tlTarget = clamp(n, 1, 64);
  }
  setParallax(b: unknown): void {
    this.parallax = !!b;
    if (!this.parallax) this.cursor.x = this.cursor.y = 0;
  }
  setCursor(x: unknown, y: unknown): void {
    if (!this.parallax || typeof x !== 'number' || typeof y !== 'number' || !Number.isFinite(x) || !Number.isFinite(y)) return;
    this.cursor.x = clamp(x, -1, 1);
    this.cursor.y = clamp(y, -1, 1);
  }
  /** The pointer over the page steers the parallax where no host forwards it. */
  readonly onMouse = (e: MouseEvent) => {
    if (!this.parallax) return;
    this.cursor.x = (e.clientX / innerW() - 0.5) * 2;
    this.cursor.y = (e.clientY / innerH() - 0.5) * 2;
  };
  flyHero(): void {
    this.approach = null;
    this.flyOnLoad = true;
    this.log('fly hero (in place)');
  }

  /** Ctrl+wheel trims the cruise, ctrl+shift+wheel the time-lapse; ctrl+double-click approaches the body under the pointer. */
  gesture(
    kind: unknown,
    nx: unknown,
    ny: unknown,
    delta: unknown,
    w: { vista: VistaDirector; plans: () => Iterable<SectorPlan>; camera: THREE.PerspectiveCamera; origin: FloatingOrigin },
  ): void {
    const log = this.log;
    const d = Number(delta);
    if (kind === 'ctrlwheel' && Number.isFinite(d) && d !== 0) {
      this.trim = trimAfterWheel(this.trim, d);
      this.cruise = cruiseOf(this.cruiseBase, this.trim);
      storageSet(STORE_CRUISE_TRIM, this.trim.toFixed(3));
      log(`cruise → ${Math.round(this.cruise)} (trim ${this.trim.toFixed(3)}, ctrl+wheel)`);
    } else if (kind === 'ctrlshiftwheel' && Number.isFinite(d) && d !== 0) {
      this.tlTarget = nextTimeLapse(this.tlTarget, d);
      log(`time-lapse → x${this.tlTarget} (ctrl+shift+wheel)`);
    } else if (kind === 'ctrldbl' && Number.isFinite(Number(nx)) && Number.isFinite(Number(ny))) {
      if (w.vista.ownsCamera()) {
        log('gesture ctrldbl ignored (vista active)');
        return;
      }
      if (this.approach) {
        this.approach = null;
        log('approach cancelled (re-gesture)');
        return;
      }
      const { camera, origin } = w;
      const ray = new THREE.Raycaster();
      ray.setFromCamera(new THREE.Vector2(Number(nx), -Number(ny)), camera);
      let best: { sys: SystemPlan; k: number; dist: number } | null = null;
      for (const plan of w.plans()) {
        const s = plan.system;
        if (!s || !(this.camZ - (s.zP + 750) > 120)) continue;
        const to = new THREE.Vector3(s.xP ?? 0, s.yP ?? 0, origin.local(s.zP)).sub(camera.position);
        const dist = to.length();
        const ang = ray.ray.direction.angleTo(to);
        const r = plan.hero?.pRad ?? 120;
        const k = ang / Math.max(0.02, Math.atan2(2.6 * r, dist));
        if (k < 1 && (!best || k < best.k)) best = { sys: s, k, dist };
      }
      if (best) {
        this.approach = { sys: best.sys, t0: this.simT };
        log(`approach → ${best.sys.type} (d=${Math.round(best.dist)})`);
      } else log('gesture ctrldbl: no body under click');
    }
  }
}
