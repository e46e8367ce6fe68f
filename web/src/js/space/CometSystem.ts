// The mesh engine's occasional comet streaks: a bright head and a ribbon trail
// crossing the view in a straight line, freed when they have passed.
import * as THREE from 'three/webgpu';
import type { Rng } from './rng';

export const COMET_TINTS: readonly [number, number, number][] = [
  [0.72, 0.85, 1.0],
  [0.85, 0.9, 1.0],
  [1.0, 0.9, 0.72],
];
export const TRAIL_SEGMENTS = 26;

export interface Comet {
  group: THREE.Group;
  velocity: THREE.Vector3;
  age: number;
  life: number;
}

/** Trail vertices and colours in the comet's frame: the tail is dark (adds nothing). */
export function trailGeometry(length: number, w: number, tint: readonly number[]): THREE.BufferGeometry {
  const n = TRAIL_SEGMENTS;
  const pos: number[] = [];
  const col: number[] = [];
  for (let i = 0; i <= n; i++) {
    const u = i / n;
    const k = Math.pow(1 - u, 1.6);
    for (const s of [1, -1]) {
      pos.push(-u * length, s * w * (1 - u), 0);
      col.push(tint[0] * k, tint[1] * k, tint[2] * k);
    }
  }
  const idx: number[] = [];
  for (let i = 0; i < n; i++) idx.push(2 * i, 2 * i + 1, 2 * i + 2, 2 * i + 1, 2 * i + 3, 2 * i + 2);
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
  g.setAttribute('color', new THREE.Float32BufferAttribute(col, 3));
  g.setIndex(idx);
  return g;
}

export class CometSystem {
  readonly comets: Comet[] = [];
  private enabled = true;
  private countdown: number;

  constructor(
    private readonly scene: THREE.Object3D,
    private readonly rng: Rng,
  ) {
    this.countdown = rng.range(16, 40);
  }

  setEnabled(on: boolean): void {
    this.enabled = !!on;
  }

  private spawn(cam: THREE.Vector3): void {
    const r = this.rng;
    const tint = r.pick(COMET_TINTS);
    const ahead = r.range(240, 460);
    const half = r.range(280, 460);
    const side = r.next() < 0.5 ? -1 : 1;
    const hOff = r.range(-150, 150);
    const cross = r.range(1.6, 3.4);
    const vy = r.range(-30, 30);
    const vz = r.range(-25, 25);
    const w = r.range(2.6, 5.0);
    const len = r.range(70, 140);
    const group = new THREE.Group();
    const add = (k: number) => new THREE.MeshBasicMaterial({
      color: new THREE.Color(tint[0] * k, tint[1] * k, tint[2] * k),
      blending: THREE.AdditiveBlending,
      transparent: true,
      depthWrite: false,
    });
    group.add(new THREE.Mesh(new THREE.SphereGeometry(0.9 * w, 14, 10), add(1.6)));
    group.add(new THREE.Mesh(new THREE.SphereGeometry(2.6 * w, 14, 10), add(0.4)));
    const trail = new THREE.Mesh(
      trailGeometry(len, w, tint),
      new THREE.MeshBasicMaterial({
        vertexColors: true,
        blending: THREE.AdditiveBlending,
        transparent: true,
        depthWrite: false,
        side: THREE.DoubleSide,
      }),
    );
    trail.frustumCulled = false;
    group.add(trail);
    group.position.set(cam.x + side * half, cam.y + hOff, cam.z - ahead);
    const velocity = new THREE.Vector3((-2 * side * half) / cross, vy, vz);
    // The comet's local +x points along its velocity, so the trail follows straight behind.
    group.quaternion.setFromUnitVectors(new THREE.Vector3(1, 0, 0), velocity.clone().normalize());
    this.scene.add(group);
    this.comets.push({ group, velocity, age: 0, life: 1.35 * cross });
  }

  update(_t: number, dt: number, cam: THREE.Vector3): void {
    if (this.enabled && dt > 0) {
      this.countdown -= dt;
      if (this.countdown <= 0) {
        this.spawn(cam);
        this.countdown += this.rng.range(16, 40);
      }
    }
    for (let i = this.comets.length - 1; i >= 0; i--) {
      const c = this.comets[i];
      c.group.position.addScaledVector(c.velocity, dt);
      c.age += dt;
      if (c.age >= c.life) {
        this.free(c);
        this.comets.splice(i, 1);
      }
    }
  }

  private free(c: Comet): void {
    c.group.removeFromParent();
    c.group.traverse((o) => {
      const m = o as THREE.Mesh;
      m.geometry?.dispose();
      (m.material as THREE.Material | undefined)?.dispose();
    });
  }

  dispose(): void {
    for (const c of this.comets) this.free(c);
    this.comets.length = 0;
  }
}
