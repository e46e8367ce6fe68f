// The mesh engine's far cluster haze and its "space wind" wisps: a slab that
// follows the camera at 0.88 of its motion, so it drifts past slowly.
import * as THREE from 'three/webgpu';
import {
  Fn, cameraPosition, clamp, float, instancedBufferAttribute, length, modelWorldMatrix, smoothstep, uniform, uv,
  varying, vec3, vec4,
} from './tsl/nodes';
import { fbm3 } from './tsl/noise';
import { wrapCoord } from './Starfield';
import type { Rng } from './rng';

export const CLUSTER = { count: 90, winds: 5, half: 2600, depth: 5200, parallax: 0.12, forwardBias: 0.3, size: 150 };
const TIME_WRAP = 65536;

interface Wind {
  mesh: THREE.Mesh;
  base: THREE.Vector3;
}

export class ClusterField {
  readonly group = new THREE.Group();
  private readonly pos: THREE.InstancedBufferAttribute;
  private readonly points: THREE.Sprite;
  private readonly winds: Wind[] = [];
  private readonly uTime = uniform(0);
  private time = 0;

  constructor(scene: THREE.Object3D, rng: Rng) {
    const H = CLUSTER.half;
    const pos = new Float32Array(CLUSTER.count * 3);
    const col = new Float32Array(CLUSTER.count * 3);
    for (let i = 0; i < CLUSTER.count; i++) {
      pos.set([rng.range(-H, H), rng.range(-H, H), rng.range(-H, H)], i * 3);
      const t = rng.next();
      const c = t < 0.5 ? [1, 0.93, 0.82] : t < 0.78 ? [1, 1, 1] : t < 0.92 ? [1, 0.82, 0.6] : [0.72, 0.82, 1.0];
      const b = rng.range(0.55, 0.85);
      col.set([c[0] * b, c[1] * b, c[2] * b], i * 3);
    }
    this.pos = new THREE.InstancedBufferAttribute(pos, 3);
    this.pos.setUsage(THREE.DynamicDrawUsage);
    const p = instancedBufferAttribute(this.pos);
    const mat = new THREE.PointsNodeMaterial({ transparent: true, blending: THREE.AdditiveBlending, depthWrite: false });
    mat.positionNode = p;
    mat.sizeNode = float(CLUSTER.size);
    mat.colorNode = instancedBufferAttribute(new THREE.InstancedBufferAttribute(col, 3));
    const camDist = varying(length(modelWorldMatrix.mul(vec4(p, 1)).xyz.sub(cameraPosition)));
    mat.opacityNode = smoothstep(0.5, 0, length(uv().sub(0.5)))
      .mul(smoothstep(2600, 2184, camDist))
      .mul(smoothstep(200, 600, camDist))
      .mul(0.22);
    this.points = new THREE.Sprite(mat as unknown as THREE.SpriteMaterial);
    this.points.count = CLUSTER.count;
    this.points.frustumCulled = false;
    this.group.add(this.points);

    for (let i = 0; i < CLUSTER.winds; i++) {
      const len = rng.range(1400, 2800);
      const width = rng.range(180, 360);
      const seed = rng.range(0, 50);
      const speed = rng.range(0.01, 0.03);
      const tint = new THREE.Color(rng.range(0.7, 0.95), rng.range(0.62, 0.85), rng.range(0.55, 0.78));
      const rz = rng.range(-0.5, 0.5);
      const ry = rng.range(-0.4, 0.4);
      const base = new THREE.Vector3(rng.range(-H, H), rng.range(-H, H), rng.range(-H, H));
      const wm = new THREE.MeshBasicNodeMaterial({
        transparent: true,
        blending: THREE.AdditiveBlending,
        depthWrite: false,
        side: THREE.DoubleSide,
      });
      const time = this.uTime;
      const tintU = uniform(tint);
      wm.colorNode = Fn(() => {
        const q = uv();
        const n = fbm3(vec3(q.x.mul(6).add(time.mul(speed)), q.y.mul(2).add(seed), seed), 4);
        const a = clamp(n, 0, 1)
          .mul(smoothstep(0, 0.18, q.x))
          .mul(smoothstep(1, 0.82, q.x))
          .mul(smoothstep(0, 0.5, q.y))
          .mul(smoothstep(1, 0.5, q.y))
          .mul(0.1);
        return vec4(tintU.mul(a), a);
      })();
      const mesh = new THREE.Mesh(new THREE.PlaneGeometry(len, width), wm);
      mesh.rotation.set(0, ry, rz);
      mesh.position.copy(base);
      mesh.frustumCulled = false;
      this.group.add(mesh);
      this.winds.push({ mesh, base });
    }
    scene.add(this.group);
  }

  get object3d(): THREE.Group {
    return this.group;
  }

  update(dt: number, cam: THREE.Vector3): void {
    this.time += dt;
    if (this.time > TIME_WRAP) this.time -= TIME_WRAP;
    this.uTime.value = this.time;
    this.group.position.copy(cam).multiplyScalar(1 - CLUSTER.parallax);
    const mx = cam.x * CLUSTER.parallax;
    const my = cam.y * CLUSTER.parallax;
    const mz = cam.z * CLUSTER.parallax - CLUSTER.forwardBias * CLUSTER.depth;
    const P = CLUSTER.depth;
    const a = this.pos.array as Float32Array;
    let moved = false;
    for (let i = 0; i < CLUSTER.count; i++) {
      const k = i * 3;
      const x = wrapCoord(a[k], mx, P);
      const y = wrapCoord(a[k + 1], my, P);
      const z = wrapCoord(a[k + 2], mz, P);
      if (x !== a[k] || y !== a[k + 1] || z !== a[k + 2]) {
        a[k] = x;
        a[k + 1] = y;
        a[k + 2] = z;
        moved = true;
      }
    }
    if (moved) this.pos.needsUpdate = true;
    for (const w of this.winds) {
      w.mesh.position.set(wrapCoord(w.mesh.position.x, mx, P), wrapCoord(w.mesh.position.y, my, P), wrapCoord(w.mesh.position.z, mz, P));
    }
  }

  dispose(): void {
    this.group.removeFromParent();
    this.group.traverse((o) => {
      const m = o as THREE.Mesh;
      m.geometry?.dispose();
      (m.material as THREE.Material | undefined)?.dispose();
    });
  }
}
