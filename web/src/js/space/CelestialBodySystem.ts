// Turns the journey director's landmark schedule into live bodies for the
// mesh engine: each is spawned far ahead so it grows out of a speck, animated,
// and removed and freed once the camera has flown past (the wallpaper runs
// around the clock; a body left behind would leak its GPU resources).
import * as THREE from 'three/webgpu';
import { makeRng, type Rng } from './rng';
import type { JourneyDirector, Landmark } from './JourneyDirector';
import { disposeTree, type Body } from './bodies/raycast/impostor';
import { makePlanet, PLANET_TYPES } from './bodies/raycast/raycastPlanet';
import { makeStar, SPECTRAL_CLASSES } from './bodies/raycast/raycastStar';
import { EXOTIC_KINDS, makeExotic } from './bodies/raycast/raycastExotic';

export const SPAWN_AHEAD: Record<string, number> = { far: 350, mid: 600, hero: 1000 };
export const BODY_SCALE: Record<string, number> = { far: 5, mid: 9, hero: 16 };
export const REMOVE_BEHIND = 80;
export const LOOK_AHEAD = 150;

interface Active {
  group: THREE.Group;
  parts: { update(dt: number): void }[];
  z: number;
}

/** The body of one landmark, built from its own stream (draw order is part of every universe). */
export function buildLandmarkBody(kind: Landmark['kind'], rng: Rng): { root: THREE.Group; parts: { update(dt: number): void }[] } {
  const root = new THREE.Group();
  const parts: { update(dt: number): void }[] = [];
  const add = (b: Body) => {
    root.add(b.group);
    parts.push(b);
    return b;
  };
  if (kind === 'gasgiant') add(makePlanet(rng, 'gas'));
  else if (kind === 'star') add(makeStar(rng, rng.pick(SPECTRAL_CLASSES)));
  else if (kind === 'exotic') add(makeExotic(rng, rng.pick(EXOTIC_KINDS)));
  else if (kind === 'system') {
    const star = add(makeStar(rng, rng.pick(SPECTRAL_CLASSES)));
    const n = rng.int(1, 3);
    const types = [...PLANET_TYPES];
    for (let i = 3; i >= 1; i--) {
      const j = rng.int(0, i);
      [types[i], types[j]] = [types[j], types[i]];
    }
    const starCol = star.lightColor!();
    for (let i = 0; i < n; i++) {
      const p = makePlanet(rng, types[i]);
      const radius = rng.range(3.0, 6.5);
      const height = rng.range(-0.7, 0.7);
      const scale = rng.range(0.35, 0.6);
      let a = rng.range(0, Math.PI * 2);
      const speed = rng.range(0.06, 0.22) * rng.pick([-1, 1]);
      const incl = rng.range(0.2, 0.8) * rng.pick([-1, 1]);
      p.group.scale.setScalar(scale);
      const place = () => {
        p.group.position.set(Math.cos(a) * radius, height + Math.sin(a) * radius * Math.sin(incl), Math.sin(a) * radius * Math.cos(incl));
        // Lit from the star at the system's centre.
        p.setLight!(p.group.position.clone().negate().normalize(), starCol);
      };
      place();
      root.add(p.group);
      parts.push({
        update(dt: number) {
          a += speed * dt;
          place();
          p.update(dt);
        },
      });
    }
  } else add(makePlanet(rng, rng.pick(['terran', 'lava', 'ice'] as const)));
  return { root, parts };
}

export class CelestialBodySystem {
  readonly active = new Map<string, Active>();
  readonly pending = new Map<string, Landmark>();
  cursor = 0;
  exotic = true;
  comets = false;

  constructor(
    private readonly scene: THREE.Object3D,
    private readonly director: JourneyDirector,
    private readonly seed: string,
  ) {}

  setExoticEnabled(on: boolean): void {
    this.exotic = !!on;
  }

  /** Stored only: the body system draws no comets. */
  setCometsEnabled(on: boolean): void {
    this.comets = !!on;
  }

  update(t: number, dt: number, cam: THREE.Vector3): void {
    const cz = cam.z;
    if (t + LOOK_AHEAD > this.cursor) {
      for (const lm of this.director.landmarksInWindow(this.cursor, t + LOOK_AHEAD)) {
        if (!this.active.has(lm.id)) this.pending.set(lm.id, lm);
      }
      this.cursor = t + LOOK_AHEAD;
    }
    for (const [id, lm] of this.pending) {
      const z = this.director.placementFor(lm)[2];
      if (cz - z < (SPAWN_AHEAD[lm.scale] ?? SPAWN_AHEAD.mid)) {
        this.pending.delete(id);
        // Already well behind after a large step: dropped without being built.
        if (z <= cz + REMOVE_BEHIND) this.spawn(lm);
      }
    }
    for (const [id, a] of this.active) {
      for (const p of a.parts) p.update(dt);
      if (a.z > cz + REMOVE_BEHIND) {
        a.group.removeFromParent();
        disposeTree(a.group);
        this.active.delete(id);
      }
    }
  }

  private spawn(lm: Landmark): void {
    if (this.active.has(lm.id)) return;
    if (lm.kind === 'exotic' && !this.exotic) return;
    const { root, parts } = buildLandmarkBody(lm.kind, makeRng(this.seed + ':body:' + lm.id));
    const outer = new THREE.Group();
    outer.add(root);
    const [x, y, z] = this.director.placementFor(lm);
    outer.position.set(x, y, z);
    outer.scale.setScalar(BODY_SCALE[lm.scale] ?? BODY_SCALE.mid);
    this.scene.add(outer);
    this.active.set(lm.id, { group: outer, parts, z });
  }

  dispose(): void {
    for (const a of this.active.values()) {
      a.group.removeFromParent();
      disposeTree(a.group);
    }
    this.active.clear();
    this.pending.clear();
  }
}
