// The cinematic events that break the steady cruise: the hyperjump (a short
// dash at many times cruise speed through a tunnel of stretched threads, a
// quarter of them intergalactic with small galaxies sailing past) and the
// dive (a plunge under a dark cover, after which the flight resumes more than
// a sector further on). Triggers are seeded lines in the sector plans;
// crossing one starts the event. The timing laws are plain functions; the
// rig owns its sprites and textures until disposed.
import * as THREE from 'three';
import type { Streams } from './seed';
import { SECTOR } from './regions';
import type { SectorPlan } from './sectorPlan';
import { countForBuffer } from './scenery';
import { SHARED_MAPS } from './glow';

export const JUMP_STREAKS = 72;
export const GS_MAX = 64;
/** How far a dive carries the flight: 1.35 sectors. */
export const DIVE_SKIP = 1.35 * SECTOR;

const smooth01 = (x: number) => {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
};

/** A wound-up entry, a held corridor, a quick collapse; zero slope at both ends. */
export function jumpEnvelope(jt: number): number {
  if (jt <= 0 || jt >= 1) return 0;
  if (jt < 0.32) return smooth01(jt / 0.32);
  if (jt < 0.8) return 1;
  return 1 - smooth01((jt - 0.8) / 0.2);
}

/** Field of view during a jump: proportional, so a narrow spanned view is not over-widened. */
export function jumpFov(base: number, k: number): number {
  return base * (1 + (13 * k) / 60);
}

export interface DiveState {
  /** Cover strength 0..1 (the cover's opacity is its square). */
  a: number;
  /** The frame in which the flight skips forward under full cover. */
  skip: boolean;
  done: boolean;
}

/** The dive's cover at `dt` seconds in; `skipped` tells whether the skip already happened. */
export function diveCover(dt: number, skipped: boolean): DiveState {
  if (dt < 1.0) return { a: Math.max(0, dt), skip: false, done: false };
  if (dt < 1.6) return { a: 1, skip: !skipped, done: false };
  if (dt < 3.2) return { a: 1 - (dt - 1.6) / 1.6, skip: !skipped, done: false };
  return { a: 0, skip: !skipped, done: true };
}

/** Intergalactic sparks drawn for a drawing buffer (10 at 1920 x 900, never more than 64). */
export function gsDrawN(bufPixels: number): number {
  return countForBuffer(10, 10, GS_MAX, bufPixels);
}

export interface StreakPlan {
  a: number;
  rd: number;
  ph: number;
}

/** Tagged hash of i: hash2(hash2(SEED, tag), i). */
const th = (S: Streams, tag: number, i: number) => S.taggedHash(tag, i);

export function planStreaks(S: Streams): StreakPlan[] {
  return Array.from({ length: JUMP_STREAKS }, (_, i) => ({
    a: (2 * Math.PI * i) / JUMP_STREAKS + (th(S, 0x3abd, i) % 110) / 1000,
    rd: 110 + (th(S, 0x3abe, i) % 780),
    ph: (th(S, 0x3ac2, i) % 1000) / 1000,
  }));
}

export interface SparkPlan {
  roll: number;
  x: number;
  y: number;
  ph: number;
}

export function planSparks(S: Streams): SparkPlan[] {
  return Array.from({ length: GS_MAX }, (_, i) => {
    const a = (2 * Math.PI * 6.4 * i) / GS_MAX + (th(S, 0x3abf, i) % 420) / 1000;
    return {
      roll: (2.399963 * i) % (2 * Math.PI),
      x: Math.cos(a) * (260 + (th(S, 0x3ac0, i) % 600)),
      y: Math.sin(a) * (200 + (th(S, 0x3ac1, i) % 420)),
      ph: (0.6180339887 * i) % 1,
    };
  });
}

export type Trigger = { kind: 'jump'; plan: SectorPlan } | { kind: 'dive'; plan: SectorPlan };

/**
 * The first sector (in the map's order) whose jump or dive line the camera
 * has just crossed. Lines stay in place while nothing may start.
 */
export function findTrigger(plans: Iterable<SectorPlan>, camZ: number): Trigger | null {
  for (const p of plans) {
    if (p.jump && camZ > p.jump.jumpZ - 500 && camZ <= p.jump.jumpZ) return { kind: 'jump', plan: p };
    if (p.diveZ !== null && camZ > p.diveZ - 400 && camZ <= p.diveZ) return { kind: 'dive', plan: p };
  }
  return null;
}

// ---- the rig ----

let meteorTex: THREE.Texture | null = null;

/** The shared streak texture (meteors and jump threads): a bright head fading along x. */
export function meteorTexture(): THREE.Texture {
  if (meteorTex && SHARED_MAPS.has(meteorTex)) return meteorTex;
  const w = 256;
  const h = 16;
  const px = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    const v = ((y + 0.5) / h) * 2 - 1;
    const across = Math.exp(-v * v * 6) * (1 - v * v);
    for (let x = 0; x < w; x++) {
      const u = (x + 0.5) / w;
      const along = Math.pow(u, 1.6) * Math.min(1, (1 - u) * 18);
      const o = (y * w + x) * 4;
      px[o] = px[o + 1] = px[o + 2] = 255;
      px[o + 3] = Math.round(255 * along * across);
    }
  }
  const tex = new THREE.DataTexture(px, w, h, THREE.RGBAFormat);
  tex.minFilter = THREE.LinearFilter;
  tex.magFilter = THREE.LinearFilter;
  tex.needsUpdate = true;
  SHARED_MAPS.add(tex);
  meteorTex = tex;
  return tex;
}

function flatTexture(css: string): THREE.Texture {
  const c = new THREE.Color(css);
  const px = new Uint8Array(8 * 8 * 4);
  for (let i = 0; i < 64; i++) px.set([Math.round(c.r * 255), Math.round(c.g * 255), Math.round(c.b * 255), 255], i * 4);
  const t = new THREE.DataTexture(px, 8, 8, THREE.RGBAFormat);
  t.needsUpdate = true;
  return t;
}

function sparkTexture(): THREE.Texture {
  const n = 64;
  const px = new Uint8Array(n * n * 4);
  const stops: [number, number[]][] = [
    [0, [255, 245, 225, 1]],
    [0.25, [205, 215, 255, 0.55]],
    [1, [165, 180, 255, 0]],
  ];
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const dx = ((x + 0.5) / n) * 2 - 1;
      const dy = (((y + 0.5) / n) * 2 - 1) / 0.85;
      const r = Math.min(1, Math.hypot(dx, dy));
      const j = r < 0.25 ? 0 : 1;
      const t = (r - stops[j][0]) / (stops[j + 1][0] - stops[j][0]);
      const c = stops[j][1].map((v, k) => v + (stops[j + 1][1][k] - v) * t);
      px.set([Math.round(c[0]), Math.round(c[1]), Math.round(c[2]), Math.round(c[3] * 255)], (y * n + x) * 4);
    }
  }
  const tex = new THREE.DataTexture(px, n, n, THREE.RGBAFormat);
  tex.minFilter = THREE.LinearFilter;
  tex.needsUpdate = true;
  return tex;
}

export interface CineFrame {
  simT: number;
  baseFov: number;
  aspect: number;
  cruise: number;
  targetSpeed: number;
  bufPixels: number;
}

export interface CineResult {
  /** Speed to fly at this step, when the event overrides it. */
  speed: number | null;
  /** Flight units to jump forward (a dive's skip), else 0. */
  skip: number;
  /** Field of view to use this step, or null to leave it. */
  fov: number | null;
}

/** The hyperjump and dive rig and their event state. */
export class Cinematics {
  readonly group = new THREE.Group();
  private readonly streaks: { sprite: THREE.Sprite; p: StreakPlan }[] = [];
  private readonly sparks: { sprite: THREE.Sprite; p: SparkPlan }[] = [];
  private readonly streakGroup = new THREE.Group();
  private readonly sparkGroup = new THREE.Group();
  readonly cover: THREE.Sprite;
  readonly veil: THREE.Sprite;
  private readonly owned: THREE.Texture[] = [];
  jump: { t0: number; gal: boolean; dur: number; pow: number } | null = null;
  dive: { t0: number; done: boolean } | null = null;

  constructor(S: Streams) {
    const tex = meteorTexture();
    for (const p of planStreaks(S)) {
      const sprite = new THREE.Sprite(
        new THREE.SpriteMaterial({
          map: tex, color: new THREE.Color(0.7, 0.83, 1.0), transparent: true, opacity: 0,
          blending: THREE.AdditiveBlending, depthWrite: false,
        }),
      );
      sprite.position.set(Math.cos(p.a) * p.rd, Math.sin(p.a) * p.rd, -900);
      sprite.material.rotation = p.a;
      this.streaks.push({ sprite, p });
      this.streakGroup.add(sprite);
    }
    const sTex = sparkTexture();
    this.owned.push(sTex);
    for (const p of planSparks(S)) {
      const sprite = new THREE.Sprite(
        new THREE.SpriteMaterial({ map: sTex, transparent: true, opacity: 0, blending: THREE.AdditiveBlending, depthWrite: false, rotation: p.roll }),
      );
      this.sparks.push({ sprite, p });
      this.sparkGroup.add(sprite);
    }
    this.streakGroup.visible = false;
    this.sparkGroup.visible = false;
    const coverTex = flatTexture('rgb(3,5,12)');
    this.owned.push(coverTex);
    this.cover = new THREE.Sprite(new THREE.SpriteMaterial({ map: coverTex, transparent: true, opacity: 0, depthTest: false, depthWrite: false }));
    this.cover.scale.set(900, 900, 1);
    this.cover.renderOrder = 999;
    this.cover.visible = false;
    this.veil = new THREE.Sprite(new THREE.SpriteMaterial({ transparent: true, opacity: 0, depthTest: false, depthWrite: false }));
    this.veil.scale.set(900, 900, 1);
    this.veil.renderOrder = 998;
    this.veil.visible = false;
    for (const s of [this.cover, this.veil]) s.layers.enable(1);
    this.group.add(this.streakGroup, this.sparkGroup, this.cover, this.veil);
  }

  running(): boolean {
    return !!(this.jump || this.dive);
  }

  events(): string[] {
    const out: string[] = [];
    if (this.jump) out.push(this.jump.gal ? 'galjump' : 'hyperjump');
    if (this.dive) out.push('dive');
    return out;
  }

  /** Starts the event whose line the camera crossed; the line is cleared so it fires once. */
  start(t: Trigger, simT: number, log: (l: string) => void): void {
    if (t.kind === 'jump' && t.plan.jump) {
      const j = t.plan.jump;
      this.jump = { t0: simT, gal: j.jumpGal, dur: j.jumpDur, pow: j.jumpPow };
      t.plan.jump = null;
      log(`${j.jumpGal ? 'galjump' : 'hyperjump'} start (sec ${t.plan.idx}, dur ${j.jumpDur.toFixed(1)} s, x${j.jumpPow.toFixed(1)})`);
    } else if (t.kind === 'dive') {
      this.dive = { t0: simT, done: false };
      t.plan.diveZ = null;
      log(`dive start (sec ${t.plan.idx})`);
    }
  }

  /** One step of the running event. */
  step(f: CineFrame): CineResult {
    const res: CineResult = { speed: null, skip: 0, fov: null };
    if (this.jump) {
      const jt = (f.simT - this.jump.t0) / this.jump.dur;
      if (jt >= 1) {
        this.jump = null;
        this.streakGroup.visible = false;
        this.sparkGroup.visible = false;
        res.fov = f.baseFov;
      } else {
        const k = jumpEnvelope(jt);
        res.speed = Math.max(f.targetSpeed, f.cruise * (1 + k * this.jump.pow));
        res.fov = jumpFov(f.baseFov, k);
        this.streakGroup.visible = k > 0.02;
        const ax = Math.max(1, f.aspect / 1.78);
        for (const { sprite, p } of this.streaks) {
          const len = (0.3 + k) * (200 + 0.5 * p.rd);
          const R = p.rd + 0.45 * len;
          const t = (((1.6 * jt + p.ph) % 1) + 1) % 1;
          const x = Math.cos(p.a) * R * ax;
          const y = Math.sin(p.a) * R;
          sprite.position.set(x, y, -1900 + 1200 * t);
          sprite.scale.set(len, 9, 1);
          sprite.material.rotation = Math.atan2(y, x);
          sprite.material.opacity = k * 0.72 * (0.6 + 0.4 * Math.sin(7 * p.a)) * Math.min(1, 2.2 * Math.sin(Math.PI * t));
        }
        this.sparkGroup.visible = this.jump.gal && k > 0.05;
        if (this.sparkGroup.visible) {
          const n = gsDrawN(f.bufPixels);
          this.sparks.forEach(({ sprite, p }, i) => {
            sprite.visible = i < n;
            if (!sprite.visible) return;
            const t = (((2.4 * jt + p.ph) % 1) + 1) % 1;
            const s = 8 + 170 * t * t;
            sprite.position.set(p.x, p.y, -5200 + 5400 * t);
            sprite.scale.set(1.08 * s, s, 1);
            sprite.material.opacity = Math.pow(Math.sin(Math.PI * t), 1.6) * 0.45 * k;
          });
        }
      }
    }
    if (this.dive) {
      const dt = f.simT - this.dive.t0;
      const c = diveCover(dt, this.dive.done);
      if (c.skip) {
        this.dive.done = true;
        res.skip = DIVE_SKIP;
      }
      const op = c.a * c.a;
      this.cover.visible = op > 0.01;
      this.cover.material.opacity = op;
      // 160 units ahead of the camera, at its x and y.
      this.cover.position.set(0, 0, -160);
      if (c.done) {
        this.dive = null;
        this.cover.visible = false;
      }
    }
    return res;
  }

  /** Both groups and the cover follow the camera (call after the camera moved). */
  follow(camera: THREE.Camera): void {
    this.group.position.copy(camera.position);
  }

  dispose(): void {
    this.group.traverse((o) => {
      if (o instanceof THREE.Sprite) o.material.dispose();
    });
    this.owned.forEach((t) => t.dispose());
    this.group.clear();
  }
}
