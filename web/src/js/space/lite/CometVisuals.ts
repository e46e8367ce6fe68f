// The comet: one points mesh of coma, ion tail, dust fan and sparks, animated
// entirely on the graphics card. The CPU only places the comet, turns its
// frame so the tail streams away from a virtual star, and writes three
// uniforms a frame. The plan (spawn draws, loop timing) is plain and
// testable in Node; the builder owns its geometry and material.
import * as THREE from 'three';
import type { Stream, Streams } from './seed';
import { SECTOR } from './regions';
import type { SectorPlan } from './sectorPlan';
import { mkMat } from './panini';
import type { BodyFrame, SectorBody } from './bodies';

export { shouldSpawnComet } from './sectorPlan';

/** Five characters {core, ion, accent, dust}: the ion tail always cold, the dust fan warm. */
export const COMET_STYLES: { core: string; ion: string; accent: string; dust: string }[] = [
  { core: '#ffffff', ion: '#4d8dff', accent: '#9a6bff', dust: '#ffe9c0' },
  { core: '#e8f7ee', ion: '#1fb28a', accent: '#6adfb6', dust: '#ffdd9a' },
  { core: '#fff4f4', ion: '#6f7dff', accent: '#ff9a7a', dust: '#e8c8a0' },
  { core: '#f2f8ff', ion: '#7fd4ff', accent: '#a8ffe8', dust: '#ffd9a8' },
  { core: '#fff2e6', ion: '#9ab8ff', accent: '#ffb37a', dust: '#f0e0c0' },
];

export const COMA_N = 350;
export const ION_N = 1500;
export const DUST_N = 800;
/** Seconds of fade at each end of the comet's loop. */
export const LOOP_FADE = 4;

type V3 = [number, number, number];

export interface CometSpawn {
  idx: number;
  zC: number;
  style: number;
  mirror: 1 | -1;
  vel: V3;
  velDir: V3;
  p0: V3;
  t0: number;
  sunPos: V3;
  sunRef: number;
  per: number;
}

const norm = (v: V3): V3 => {
  const l = Math.hypot(...v);
  return l > 1e-9 ? [v[0] / l, v[1] / l, v[2] / l] : [0, 0, 0];
};

/**
 * The comet of a sector from its eight main-chain draws and its own streams.
 * `layers` receives the style stream so the visuals take their draws in
 * order before the star direction is drawn.
 */
export function planComet(S: Streams, plan: SectorPlan, layers?: (style: number, srT: Stream) => void): CometSpawn | null {
  if (!plan.comet) return null;
  const idx = plan.idx;
  const d = plan.comet.draws;
  let k = 0;
  const sr = () => d[k++];
  const zC = -(idx + 0.3 + 0.4 * sr()) * SECTOR;
  sr();
  const srT = S.xor(idx, 0xc03e);
  const style = Math.floor(5 * srT());
  if (layers) layers(style, srT);
  else skipLayers(srT);
  const mirror = S.tagged(0xc5de, idx)() < 0.5 ? -1 : 1;
  const vel: V3 = [(18 + 22 * sr()) * mirror, (sr() - 0.5) * 14, (sr() - 0.5) * 10];
  const p0: V3 = [(-900 + 300 * sr()) * mirror, (sr() - 0.5) * 500, zC];
  const t0 = 40 * sr();
  let sd: V3 = [(2 * srT() - 1) * mirror, 2 * srT() - 1, 2 * srT() - 1];
  sd = Math.hypot(...sd) < 1e-3 ? [1, 0, 0] : norm(sd);
  const sunRef = 2600;
  const sunPos: V3 = [0, 1, 2].map((i) => p0[i] + 21 * vel[i] + sunRef * sd[i]) as V3;
  const per = 34 + 18 * S.hashFrac(idx, 0xc0e7);
  return { idx, zC, style, mirror, vel, velDir: norm(vel), p0, t0, sunPos, sunRef, per };
}

/** The comet's place in its loop at simulation time `simT`, in [0, per). */
export function cometLoopTime(c: Pick<CometSpawn, 't0' | 'per'>, simT: number): number {
  const t = (simT + c.t0) % c.per;
  return t < 0 ? t + c.per : t;
}

/** Fades the loop's teleport out and in: 0 at both ends, 1 between. */
export function cometVisibility(t: number, per: number): number {
  return Math.max(0, Math.min(1, t / LOOP_FADE) * (1 - Math.max(0, (t - (per - LOOP_FADE)) / LOOP_FADE)));
}

/** A point-blank pass never balloons into a wall of light: 0 within 150 units, full from 350. */
export function cometProximity(distance: number): number {
  return Math.min(1, Math.max(0, (distance - 150) / 200));
}

// ---- particles ----

export interface CometShape {
  positions: Float32Array;
  rand: Float32Array;
  kind: Float32Array;
  ionLen: number;
  dustLen: number;
  bend: number;
  ionFan: number;
  dustFan: number;
  ionK: number;
  dustK: number;
}

/** A uniform direction from two draws. */
function dir(rng: Stream): V3 {
  const z = 2 * rng() - 1;
  const a = 2 * Math.PI * rng();
  const s = Math.sqrt(Math.max(0, 1 - z * z));
  return [s * Math.cos(a), s * Math.sin(a), z];
}

export function cometShape(rng: Stream): CometShape {
  const n = COMA_N + ION_N + DUST_N;
  const positions = new Float32Array(n * 3);
  const rand = new Float32Array(n * 4);
  const kind = new Float32Array(n);
  const u = rng();
  const shape = u < 0.45 ? 0 : u < 0.75 ? 1 : 2;
  const nucleus = (p: V3): V3 => {
    if (shape === 1) return [p[0] * 2.1, p[1] * 0.72, p[2] * 0.72];
    if (shape === 2) {
      const side = p[0] < 0 ? -1 : 1;
      return [0.62 * p[0] + side * 5.6 * (0.35 + (0.65 * Math.abs(p[0])) / 12), p[1] * 0.78, p[2] * 0.78];
    }
    return p;
  };
  let i = 0;
  const put = (p: V3, k: number, size: number) => {
    positions.set(p, i * 3);
    rand.set([rng(), rng(), size, rng()], i * 4);
    kind[i] = k;
    i++;
  };
  for (let c = 0; c < COMA_N; c++) {
    const r = Math.pow(rng(), 0.7) * 12;
    const d = dir(rng);
    const p = nucleus([d[0] * r, d[1] * r, d[2] * r]);
    put([1.25 * p[0] - 1.5, p[1], p[2]], 0, c < 3 ? 16 + 6 * rng() : 1.5 + 2.5 * rng());
  }
  for (let c = 0; c < ION_N; c++) {
    const r = 1.2 + 2.8 * rng();
    const d = dir(rng);
    put([d[0] * r, d[1] * r, d[2] * r], 1, 0.9 + 1.8 * rng());
  }
  for (let c = 0; c < DUST_N; c++) {
    const spark = rng() < 0.02;
    const r = 1.8 + 4.6 * rng();
    const d = dir(rng);
    put([d[0] * r, d[1] * r, d[2] * r], spark ? 3 : 2, spark ? 1.0 + 0.8 * rng() : 2.2 + 3.4 * rng());
  }
  const ionLen = 160 + 90 * rng();
  const dustLen = 110 + 70 * rng();
  const bend = (rng() < 0.5 ? -1 : 1) * (14 + 14 * rng());
  const ionFan = 0.022 + 0.053 * rng();
  const dustFan = 0.032 + 0.073 * rng();
  const g = rng();
  return { positions, rand, kind, ionLen, dustLen, bend, ionFan, dustFan, ionK: 0.55 + 1.2 * g, dustK: 1.75 - 1.2 * g };
}

function skipLayers(rng: Stream): void {
  cometShape(rng);
}

const COMET_VS = /* glsl */ `
uniform float uTime, uOpacity, uLenScale, uIonLen, uDustLen, uBend, uIonFan, uDustFan, uIonK, uDustK;
attribute vec4 aRand;
attribute float aKind;
varying float vFade;
varying float vKind;
varying float vW;
varying vec2 vTail;
void main() {
  vec3 p = position;
  float fade = 1.0;
  float sn = sin(uTime * (1.0 + aRand.y) + 6.2831853 * aRand.w);
  if (aKind < 0.5) {
    p *= 1.0 + 0.06 * sin(1.3 * uTime + 6.2831853 * aRand.x);
    float a = 0.15 * uTime;
    p = vec3(p.x, p.y * cos(a) - p.z * sin(a), p.y * sin(a) + p.z * cos(a));
    fade = 0.85 + 0.15 * sn;
  } else if (aKind < 1.5) {
    float pr = fract(aRand.x + uTime * (0.05 + 0.08 * aRand.y));
    float d = pr * uIonLen * uLenScale;
    float spread = 1.0 + d * uIonFan;
    float amp = 0.4 + 0.02 * d;
    float w1 = amp * sin(0.045 * d - 1.7 * uTime + 6.2831853 * aRand.w);
    float w2 = amp * sin(0.031 * d - 1.1 * uTime + 3.0 * aRand.x);
    p = vec3(-d, p.y * spread + w1, p.z * spread + 0.5 * w2);
    fade = (1.0 - pr) * (1.0 - pr) * (0.7 + 0.3 * sn) * uIonK;
  } else {
    float pr = fract(aRand.x + uTime * (0.03 + 0.04 * aRand.y));
    float d = pr * uDustLen * uLenScale;
    p = vec3(-d, p.y * (1.0 + d * uDustFan) + uBend * d * d / (uDustLen * uDustLen), p.z * (1.0 + d * uDustFan));
    fade = (1.0 - pr) * (0.8 + 0.2 * sn) * uDustK;
    if (aKind > 2.5) fade = pow(0.5 + 0.5 * sin(uTime * (4.0 + 6.0 * aRand.y) + 80.0 * aRand.w), 6.0) * (1.0 - pr);
  }
  vec4 mv = modelViewMatrix * vec4(p, 1.0);
  gl_Position = projectionMatrix * mv;
  gl_PointSize = clamp(aRand.z * 340.0 / max(-mv.z, 1.0), 1.0, 64.0);
  vec4 h0 = projectionMatrix * (modelViewMatrix * vec4(0.0, 0.0, 0.0, 1.0));
  vec4 h1 = projectionMatrix * (modelViewMatrix * vec4(-1.0, 0.0, 0.0, 1.0));
  vec2 td = h1.xy / max(h1.w, 1e-4) - h0.xy / max(h0.w, 1e-4);
  vTail = length(td) > 1e-6 ? normalize(td) : vec2(1.0, 0.0);
  vFade = fade;
  vKind = aKind;
  vW = aRand.w;
}`;

const COMET_FS = /* glsl */ `
uniform float uOpacity;
uniform vec3 uCore, uIon, uAccent, uDust;
varying float vFade;
varying float vKind;
varying float vW;
varying vec2 vTail;
void main() {
  vec2 c = gl_PointCoord * 2.0 - 1.0;
  c.y = -c.y;
  vec3 col;
  float a;
  if (vKind < 0.5) {
    float r2 = dot(c, c);
    if (r2 > 1.0) discard;
    a = (1.0 - r2) * (1.0 - r2);
    col = mix(uCore, uIon, sqrt(r2));
  } else if (vKind < 1.5) {
    vec2 q = vec2(dot(c, vTail), dot(c, vec2(-vTail.y, vTail.x)));
    q.x = q.x * 0.45 - 0.15;
    float r2 = dot(q, q);
    if (r2 > 1.0) discard;
    a = pow(1.0 - r2, 2.5);
    col = mix(uIon, uAccent, vW);
  } else if (vKind < 2.5) {
    float r2 = dot(c, c);
    if (r2 > 1.0) discard;
    a = pow(1.0 - r2, 1.6) * 0.8;
    col = uDust;
  } else {
    float r2 = min(dot(c, c), 1.0);
    a = (1.0 - r2) * (1.0 - r2) * 0.6 + pow(1.0 - abs(c.x), 8.0) * pow(1.0 - abs(c.y), 1.0) * 0.5 + pow(1.0 - abs(c.y), 8.0) * pow(1.0 - abs(c.x), 1.0) * 0.5;
    col = mix(uCore, uDust, 0.3);
  }
  a *= vFade * uOpacity;
  if (a < 0.002) discard;
  gl_FragColor = vec4(col, a);
}`;

export interface CometRecord {
  group: THREE.Group;
  points: THREE.Points;
  mat: THREE.ShaderMaterial;
  baseOpacity: number;
}

const col = (css: string) => {
  const c = new THREE.Color(css);
  return new THREE.Vector3(c.r, c.g, c.b);
};

/** The comet's particles and material for a style, all details drawn from `rng`. */
export function createCometLayers(styleIndex: number, rng: Stream): CometRecord {
  const st = COMET_STYLES[((Math.floor(styleIndex) % 5) + 5) % 5];
  const s = cometShape(rng);
  const geo = new THREE.BufferGeometry();
  geo.setAttribute('position', new THREE.BufferAttribute(s.positions, 3));
  geo.setAttribute('aRand', new THREE.BufferAttribute(s.rand, 4));
  geo.setAttribute('aKind', new THREE.BufferAttribute(s.kind, 1));
  const mat = mkMat({
    vertexShader: COMET_VS,
    fragmentShader: COMET_FS,
    uniforms: {
      uTime: { value: 0 }, uOpacity: { value: 0 }, uLenScale: { value: 1 },
      uIonLen: { value: s.ionLen }, uDustLen: { value: s.dustLen }, uBend: { value: s.bend },
      uIonFan: { value: s.ionFan }, uDustFan: { value: s.dustFan }, uIonK: { value: s.ionK }, uDustK: { value: s.dustK },
      uCore: { value: col(st.core) }, uIon: { value: col(st.ion) }, uAccent: { value: col(st.accent) }, uDust: { value: col(st.dust) },
    },
    transparent: true,
    blending: THREE.AdditiveBlending,
    depthTest: true,
    depthWrite: false,
  });
  const points = new THREE.Points(geo, mat);
  // The shader moves particles far past the base box.
  points.frustumCulled = false;
  const group = new THREE.Group();
  group.add(points);
  return { group, points, mat, baseOpacity: 1 };
}

const X = new THREE.Vector3();
const Y = new THREE.Vector3();
const Z = new THREE.Vector3();
const M = new THREE.Matrix4();

/**
 * Places the comet at loop time t and turns its tail away from the star.
 * `at` is the comet's world position relative to the floating origin.
 */
export function updateCometFrame(
  comet: CometRecord & CometSpawn,
  t: number,
  visibility: number,
  animTime: number,
  camera: { x: number; y: number; z: number },
  originZ = 0,
): { pos: V3; opacity: number } {
  const pos: V3 = [0, 1, 2].map((i) => comet.p0[i] + comet.vel[i] * t) as V3;
  const anti = norm([pos[0] - comet.sunPos[0], pos[1] - comet.sunPos[1], pos[2] - comet.sunPos[2]]);
  const dStar = Math.hypot(pos[0] - comet.sunPos[0], pos[1] - comet.sunPos[1], pos[2] - comet.sunPos[2]);
  const peri = Math.min(1.4, Math.max(0.35, comet.sunRef / Math.max(1e-3, dStar)));
  X.set(-anti[0], -anti[1], -anti[2]);
  Z.crossVectors(X, new THREE.Vector3(...comet.velDir));
  if (Z.lengthSq() < 1e-8) Z.set(0, 0, 1);
  Z.normalize();
  Y.crossVectors(Z, X);
  M.makeBasis(X, Y, Z);
  comet.group.quaternion.setFromRotationMatrix(M);
  comet.group.position.set(pos[0], pos[1], pos[2] - originZ);
  const prox = cometProximity(Math.hypot(pos[0] - camera.x, pos[1] - camera.y, pos[2] - camera.z));
  const opacity = comet.baseOpacity * visibility * prox * (0.7 + 0.4 * peri);
  const u = comet.mat.uniforms;
  u.uTime.value = animTime;
  u.uOpacity.value = opacity;
  u.uLenScale.value = 0.7 + 0.55 * peri;
  return { pos, opacity };
}

export function disposeComet(comet: CometRecord): void {
  comet.points.geometry.dispose();
  comet.mat.dispose();
  comet.group.clear();
}

/** The comet as a sector body: built, looped and freed. */
export function buildComet(S: Streams, plan: SectorPlan): SectorBody | null {
  let rec: CometRecord | null = null;
  const spawn = planComet(S, plan, (style, srT) => (rec = createCometLayers(style, srT)));
  if (!spawn || !rec) return null;
  const comet = Object.assign(rec as CometRecord, spawn);
  let pos: V3 = [...spawn.p0];
  const body: SectorBody = {
    kind: 'comet',
    group: comet.group,
    z: spawn.zC,
    lens: null,
    events: (cam) => (Math.abs(cam.z - pos[2]) < 1600 ? ['comet'] : []),
    update(f: BodyFrame) {
      const t = cometLoopTime(comet, f.simT);
      // The tail's clock is the comet's own loop time, kept in doubles here:
      // it restarts exactly where the comet is faded out, so nothing pops
      // when the shader's time would otherwise wrap.
      const vis = cometVisibility(t, comet.per) * f.appear;
      pos = updateCometFrame(comet, t, vis, t, f.cam, f.originZ).pos;
      body.z = pos[2];
    },
    dispose: () => disposeComet(comet),
  };
  return body;
}
