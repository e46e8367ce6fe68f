// Small rocky bodies: the irregular carving of a sphere into a rock
// (`roughenRock`), the compact lit-rock material (`rockMat`) and the dark
// tumbling foreground rock a sector may put a few dozen units off the flight
// path. The carving is plain arithmetic on a position buffer; the plan is a
// record from the seed.
import * as THREE from 'three';
import type { Stream, Streams } from './seed';
import { SECTOR } from './regions';
import type { SectorPlan } from './sectorPlan';
import { RECIPES, planetBakeParams, type RGB, type Recipe } from './planetRecipes';
import { bakePlanetMaps, disposeMaps, type PlanetMaps } from './planetBake';
import { mkMat } from './panini';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

const smooth01 = (x: number) => {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
};

/** Carving amplitude: small bodies carved hard, large ones nearly round. */
export function rockAmp(R: number): number {
  return 0.055 + 0.155 * (1 - smooth01((R - 20) / 420));
}

export function rockCraters(R: number): number {
  return 4 + Math.round(9 * smooth01((R - 15) / 380));
}

/**
 * Carves a sphere geometry of radius r into a rock. With `base` (the pristine
 * sphere's positions) the same geometry can be carved again. Returns the
 * pristine positions used.
 */
export function roughenRock(geometry: THREE.BufferGeometry, r: number, stream: Stream, base?: Float32Array, trueR = r): Float32Array {
  const pos = geometry.getAttribute('position') as THREE.BufferAttribute;
  const pristine = base ?? new Float32Array(pos.array as Float32Array);
  const amp = rockAmp(trueR);
  const nCr = rockCraters(trueR);
  const ph = 40 * stream();
  const ph2 = 40 * stream();
  const e = [0, 1, 2].map(() => 1 + 1.6 * amp * (stream() - 0.5));
  const craters = Array.from({ length: nCr }, () => {
    const z = 2 * stream() - 1;
    const a = 2 * Math.PI * stream();
    const s = Math.sqrt(Math.max(0, 1 - z * z));
    return { d: [s * Math.cos(a), s * Math.sin(a), z], w: 0.2 + 0.42 * stream(), depth: (0.35 + 0.9 * stream()) * amp };
  });
  for (let i = 0; i < pos.count; i++) {
    const x = pristine[i * 3];
    const y = pristine[i * 3 + 1];
    const z = pristine[i * 3 + 2];
    const l = Math.hypot(x, y, z) || 1;
    const nx = x / l;
    const ny = y / l;
    const nz = z / l;
    let k =
      1 +
      amp * (0.52 * Math.sin(3 * nx + ph) + 0.44 * Math.sin(3.7 * ny + 1.4 * ph) + 0.4 * Math.sin(4.1 * nz + 0.7 * ph) + 0.18 * Math.sin(6.5 * (nx + ny + nz) + 2.3 * ph)) +
      amp * (0.22 * Math.sin(8.3 * nx + ph2) + 0.19 * Math.sin(9.7 * ny + 1.3 * ph2) + 0.17 * Math.sin(11.1 * nz + 0.6 * ph2)) +
      0.09 * amp * Math.sin(17.3 * nx + 19.1 * ny + 15.7 * nz + 2.1 * ph2);
    for (const c of craters) {
      const ang = Math.acos(Math.min(1, Math.max(-1, nx * c.d[0] + ny * c.d[1] + nz * c.d[2])));
      if (ang >= 1.35 * c.w) continue;
      const t = ang / c.w;
      if (t < 1) k -= c.depth * Math.cos((t * Math.PI) / 2) ** 2;
      else k += 0.3 * c.depth * Math.sin(((t - 1) / 0.35) * Math.PI);
    }
    k = Math.max(0.25, k);
    pos.setXYZ(i, x * k * e[0], y * k * e[1], z * k * e[2]);
  }
  pos.needsUpdate = true;
  geometry.computeVertexNormals();
  geometry.computeBoundingSphere();
  return pristine;
}

const ROCK_VS = /* glsl */ `
varying vec2 vUv;
varying vec3 vN;
varying vec3 vT;
varying vec3 vW;
void main() {
  vUv = uv;
  vec3 t = normalize(vec3(-position.z, 0.0, position.x) + vec3(1e-5, 0.0, 0.0));
  vN = normalize(mat3(modelMatrix) * normal);
  vT = normalize(mat3(modelMatrix) * t);
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const ROCK_FS = /* glsl */ `
uniform sampler2D uSurf, uNorm;
uniform vec3 uKey;
uniform float uFade;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vT;
varying vec3 vW;
void main() {
  vec3 n0 = normalize(vN);
  vec4 s = texture2D(uSurf, vUv);
  vec3 tn = texture2D(uNorm, vUv).xyz * 2.0 - 1.0;
  tn.xy *= 1.5;
  vec3 T = normalize(vT - n0 * dot(vT, n0));
  vec3 B = cross(n0, T);
  vec3 n = normalize(T * tn.x + B * tn.y + n0 * tn.z);
  vec3 L = normalize(uKey);
  float nl = dot(n, L);
  float dif = pow(clamp(nl, 0.0, 1.0), 2.4);
  float h = s.a;
  float occ = 0.30 + 0.70 * smoothstep(0.15, 0.72, h);
  vec3 alb = s.rgb * (0.85 + 0.32 * smoothstep(0.6, 0.95, h));
  vec3 V = normalize(cameraPosition - vW);
  float vc = max(dot(n0, V), 0.0);
  vec3 rim = pow(1.0 - vc, 2.2) * vec3(0.44, 0.48, 0.56) * 0.26 * smoothstep(-0.35, 0.15, nl);
  vec3 col = alb * occ * (0.012 + 1.4 * dif) + rim;
  gl_FragColor = vec4(col, uFade);
}`;

/** The compact lit-rock material; setting its `opacity` writes the fade. */
export function rockMat(maps: PlanetMaps, key: [number, number, number] = [0.6, 0.5, 0.55]): THREE.ShaderMaterial {
  const uniforms = {
    uSurf: { value: maps.surf.texture }, uNorm: { value: maps.norm.texture },
    uKey: { value: new THREE.Vector3(...key) }, uFade: { value: 1 },
  };
  const mat = mkMat({ vertexShader: ROCK_VS, fragmentShader: ROCK_FS, uniforms, transparent: true });
  Object.defineProperty(mat, 'opacity', {
    get: () => uniforms.uFade.value,
    set: (v: number) => void (uniforms.uFade.value = v),
    configurable: true,
  });
  return mat;
}

const MINERALS: [RGB, RGB, RGB, RGB][] = [
  [[0.14, 0.13, 0.12], [0.24, 0.22, 0.2], [0.4, 0.37, 0.33], [0.52, 0.49, 0.45]],
  [[0.17, 0.11, 0.07], [0.3, 0.19, 0.12], [0.48, 0.32, 0.2], [0.6, 0.44, 0.3]],
  [[0.13, 0.15, 0.18], [0.24, 0.28, 0.33], [0.42, 0.48, 0.55], [0.62, 0.68, 0.76]],
  [[0.18, 0.17, 0.15], [0.33, 0.31, 0.27], [0.55, 0.52, 0.46], [0.72, 0.7, 0.64]],
];

export interface RockPlan {
  idx: number;
  rr: number;
  mineral: number;
  key: [number, number, number];
  x: number;
  y: number;
  z: number;
  sx: number;
  sy: number;
}

export function planRock(S: Streams, plan: SectorPlan): RockPlan | null {
  if (!plan.rock) return null;
  const idx = plan.idx;
  const srR = S.xor(idx, 0xf06e);
  srR();
  const rr = 2.6 + 3.4 * srR();
  srR();
  const mineral = S.taggedHash(0x0f0a, idx) % 4;
  const k = S.tagged(0x0f09, idx);
  const az = 2 * Math.PI * k();
  const kz = -0.88 + 1.62 * k();
  const s = Math.sqrt(Math.max(0, 1 - kz * kz));
  const side = srR() < 0.5 ? -1 : 1;
  const x = side * (26 + 26 * srR());
  const y = (srR() - 0.5) * 36;
  const z = -(idx + 0.3 + 0.45 * srR()) * SECTOR;
  // In a sector with a star system the rock is lit from that star; otherwise by its own seeded key.
  const own: [number, number, number] = [Math.cos(az) * s, 0.7 * Math.sin(az) * s, kz];
  const key: [number, number, number] = plan.hero ? [...plan.hero.light] : own;
  return { idx, rr, mineral, key, x, y, z, sx: (srR() - 0.5) * 0.9, sy: (srR() - 0.5) * 0.9 };
}

/** The rock fades in over the last 1500 units of approach. */
export function rockFade(camZ: number, rockZ: number): number {
  return smooth01((2100 - (camZ - rockZ)) / 1500) * 0.96;
}

export function buildRock(S: Streams, p: RockPlan, ctx: BuildCtx): SectorBody {
  const geo = new THREE.SphereGeometry(p.rr, 40, 28);
  roughenRock(geo, p.rr, S.tagged(0x0f08, p.idx));
  const m = MINERALS[p.mineral];
  const recipe: Recipe = { ...RECIPES.barren, ocean: m[0], low: m[1], high: m[2], ice: m[3], clouds: 0 };
  const P = { ...planetBakeParams(S, S.xor(p.idx, 0x0f06), recipe), clouds: 0 };
  const maps = bakePlanetMaps(ctx.bake, P, recipe, 256);
  const mat = rockMat(maps, p.key);
  const mesh = new THREE.Mesh(geo, mat);
  return {
    kind: 'rock', group: mesh, z: p.z, lens: null,
    update(f: BodyFrame) {
      mesh.position.set(p.x, p.y, p.z - f.originZ);
      mesh.rotation.set((f.simT * p.sx) % (2 * Math.PI), (f.simT * p.sy) % (2 * Math.PI), 0);
      mat.opacity = rockFade(f.cam.z, p.z);
      mesh.visible = mat.opacity > 0.002;
    },
    dispose() {
      geo.dispose();
      mat.dispose();
      disposeMaps(maps);
    },
  };
}
