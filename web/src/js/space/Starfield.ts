// The mesh engine's streaming star layers (near, middle, far) and its one
// fixed hero star. Stars are at most 2 px: sub-pixel stars fade by their
// coverage instead of flickering, and the bloom gives bright ones their halo.
import * as THREE from 'three/webgpu';
import {
  Fn, abs, clamp, exp, float, instancedBufferAttribute, length, max, min, modelViewMatrix, sin, smoothstep, uniform,
  uv, varying, vec2, vec3, vec4, type N,
} from './tsl/nodes';

export const STAR_LAYERS = [
  { name: 'near', parallax: 1.0, radius: 900, depth: 1800, size: 2.6, share: 0.3, twinkle: 1.1 },
  { name: 'middle', parallax: 0.5, radius: 1400, depth: 2600, size: 2.0, share: 0.33, twinkle: 0.8 },
  { name: 'far', parallax: 0.22, radius: 2200, depth: 4000, size: 1.5, share: 0.37, twinkle: 0.6 },
] as const;

export const STAR_COLOURS: readonly [[number, number, number], number][] = [
  [[0.94, 0.96, 1.0], 0.1],
  [[0.965, 0.98, 1.0], 0.18],
  [[1.0, 1.0, 1.0], 0.26],
  [[1.0, 0.985, 0.96], 0.2],
  [[1.0, 0.955, 0.9], 0.13],
  [[1.0, 0.93, 0.86], 0.08],
  [[1.0, 0.9, 0.82], 0.05],
];

/** Seconds after which the clocks wrap: 1092 turns of the hero star, well inside float precision. */
export const STAR_TIME_WRAP = 65520;
const HERO_OFFSET = new THREE.Vector3(-0.24, 0.19, -0.95).multiplyScalar(3200);

/** How a total splits over the three layers: the far layer takes the rest. */
export function splitStars(total: number): [number, number, number] {
  const t = Math.max(0, Math.floor(total));
  const a = Math.round(t * STAR_LAYERS[0].share);
  const b = Math.round(t * STAR_LAYERS[1].share);
  return [a, b, Math.max(0, t - a - b)];
}

/** Moves v to within half a period of c; values already there stay untouched. */
export function wrapCoord(v: number, c: number, period: number): number {
  const d = v - c;
  if (Math.abs(d) <= period / 2) return v;
  return c + d - period * Math.round(d / period);
}

export function pickStarColour(r: number): [number, number, number] {
  let acc = 0;
  for (const [c, w] of STAR_COLOURS) {
    acc += w;
    if (r < acc) return c;
  }
  return [1, 1, 1];
}

interface Layer {
  def: (typeof STAR_LAYERS)[number];
  sprite: THREE.Sprite;
  pos: THREE.InstancedBufferAttribute;
}

export class Starfield {
  readonly object3d = new THREE.Group();
  private layers: Layer[] = [];
  private time = 0;
  private readonly uTime = uniform(0);
  private readonly hero: THREE.Mesh;

  constructor(count = 3000) {
    this.hero = this.makeHero();
    this.object3d.add(this.hero);
    this.setCount(count);
  }

  private makeHero(): THREE.Mesh {
    const t = this.uTime;
    const mat = new THREE.MeshBasicNodeMaterial({
      transparent: true,
      blending: THREE.AdditiveBlending,
      depthTest: false,
      depthWrite: false,
    });
    mat.colorNode = Fn(() => {
      const p = uv().sub(0.5).mul(2).toVar();
      const a = t.mul((2 * Math.PI) / 60);
      const q = vec2(p.x.mul(a.cos()).sub(p.y.mul(a.sin())), p.x.mul(a.sin()).add(p.y.mul(a.cos()))).toVar();
      const r = length(p);
      const core = exp(r.mul(r).mul(-46));
      const rayH = exp(abs(q.y).mul(-95)).mul(exp(abs(q.x).mul(-1.5)));
      const rayV = exp(abs(q.x).mul(-95)).mul(exp(abs(q.y).mul(-1.5)));
      const amp = core.mul(16).add(rayH.add(rayV).mul(7)).mul(smoothstep(0, 2.5, t));
      return vec4(vec3(1.0, 0.97, 0.92).mul(amp), 1);
    })();
    const m = new THREE.Mesh(new THREE.PlaneGeometry(320, 320), mat);
    m.renderOrder = -5;
    m.frustumCulled = false;
    return m;
  }

  private makeLayer(def: Layer['def'], n: number): Layer {
    const pos = new Float32Array(Math.max(1, n) * 3);
    const look = new Float32Array(Math.max(1, n) * 4);
    for (let i = 0; i < n; i++) {
      // Unseeded on purpose: the star slab is texture, not part of the universe.
      pos[i * 3] = (Math.random() * 2 - 1) * def.radius;
      pos[i * 3 + 1] = (Math.random() * 2 - 1) * def.radius;
      pos[i * 3 + 2] = (Math.random() - 0.5) * def.depth;
      const c = pickStarColour(Math.random());
      const bright = 1.05 + Math.random() * Math.random() * Math.random() * 6.4;
      look.set([c[0] * bright, c[1] * bright, c[2] * bright, Math.random() * Math.PI * 2], i * 4);
    }
    const posAttr = new THREE.InstancedBufferAttribute(pos, 3);
    posAttr.setUsage(THREE.DynamicDrawUsage);
    const lookAttr = new THREE.InstancedBufferAttribute(look, 4);
    const mat = new THREE.PointsNodeMaterial({
      transparent: true,
      blending: THREE.AdditiveBlending,
      depthWrite: false,
      sizeAttenuation: false,
    });
    const p = instancedBufferAttribute(posAttr);
    const l = instancedBufferAttribute(lookAttr);
    mat.positionNode = p;
    const dist = length(modelViewMatrix.mul(vec4(p, 1)).xyz);
    const px = min(float(def.size * 700).div(max(dist, 1)), 2.0);
    mat.sizeNode = max(px, 1);
    const cov: N = varying(clamp(px, 0, 1));
    mat.colorNode = l.xyz;
    mat.opacityNode = sin(this.uTime.mul(def.twinkle).add(l.w)).mul(0.09).add(0.91).mul(cov.mul(cov));
    const sprite = new THREE.Sprite(mat as unknown as THREE.SpriteMaterial);
    sprite.count = n;
    sprite.frustumCulled = false;
    sprite.visible = n > 0;
    return { def, sprite, pos: posAttr };
  }

  setCount(total: number): void {
    for (const l of this.layers) {
      l.sprite.removeFromParent();
      l.sprite.geometry.dispose();
      (l.sprite.material as THREE.Material).dispose();
    }
    const n = splitStars(total);
    this.layers = STAR_LAYERS.map((def, i) => this.makeLayer(def, n[i]));
    for (const l of this.layers) this.object3d.add(l.sprite);
  }

  get counts(): number[] {
    return this.layers.map((l) => l.sprite.count);
  }

  update(dt: number, cam: THREE.Vector3): void {
    this.time += dt;
    if (this.time > STAR_TIME_WRAP) this.time -= STAR_TIME_WRAP;
    this.uTime.value = this.time;
    for (const l of this.layers) {
      const { parallax, radius, depth } = l.def;
      l.sprite.position.set(cam.x, cam.y, cam.z * (1 - parallax));
      const zc = cam.z * parallax - 0.3 * depth;
      const a = l.pos.array as Float32Array;
      let moved = false;
      for (let i = 0; i < l.sprite.count; i++) {
        const k = i * 3;
        const x = wrapCoord(a[k], 0, 2 * radius);
        const y = wrapCoord(a[k + 1], 0, 2 * radius);
        const z = wrapCoord(a[k + 2], zc, depth);
        if (x !== a[k] || y !== a[k + 1] || z !== a[k + 2]) {
          a[k] = x;
          a[k + 1] = y;
          a[k + 2] = z;
          moved = true;
        }
      }
      // Re-uploaded only when something wrapped.
      if (moved) l.pos.needsUpdate = true;
    }
    this.hero.position.copy(cam).add(HERO_OFFSET);
    this.hero.lookAt(cam);
  }

  dispose(): void {
    this.setCount(0);
    for (const l of this.layers) {
      l.sprite.geometry.dispose();
      (l.sprite.material as THREE.Material).dispose();
    }
    this.layers = [];
    this.hero.geometry.dispose();
    (this.hero.material as THREE.Material).dispose();
    this.object3d.removeFromParent();
  }
}
