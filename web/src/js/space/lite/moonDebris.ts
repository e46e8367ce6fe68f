// A shattered moon's rubble: a cloud of small points and two carved chunks
// around a wound that faces the star side, wobbling slowly with the moon.
// The plan is a plain record on the moon's own stream; the builder makes the
// points and chunks and frees what it owns.
import * as THREE from 'three';
import { TWO32, hash2, type Stream, Streams } from './seed';
import type { RGB } from './planetRecipes';
import { pebbleTexture } from './smallMaps';
import { mkMat } from './panini';

export const DEBRIS_COLOURS: RGB[] = [[0.8, 0.74, 0.64], [0.44, 0.42, 0.4], [0.64, 0.55, 0.42], [0.7, 0.78, 0.88]];

type V3 = [number, number, number];
const norm = (v: V3): V3 => {
  const l = Math.hypot(v[0], v[1], v[2]) || 1;
  return [v[0] / l, v[1] / l, v[2] / l];
};

export interface ChunkPlan {
  pos: V3;
  r: number;
  /** Key of the chunk's own streams (carving, tumble). */
  key: number;
  tax: V3;
  trate: number;
}

export interface DebrisPlan {
  wound: V3;
  /** Rubble positions around the moon's centre (nD × 3). */
  points: Float32Array;
  colour: RGB;
  chunks: ChunkPlan[];
  /** Wobble rate of the field. */
  rate: number;
}

/**
 * The debris of a shattered moon of radius mr, continuing the 0x5BAD stream
 * after the draw that made the moon shattered. starDir is the unit direction
 * toward the star in the same frame as the result.
 */
export function planDebris(s: Streams, idx: number, mr: number, starDir: V3): DebrisPlan {
  const sr = s.xor(idx, 0x5bad);
  sr();
  const raw: V3 = [2 * sr() - 1, 2 * sr() - 1, 2 * sr() - 1];
  const w0 = norm(raw);
  const wound = norm([w0[0] + (starDir[0] - w0[0]) * 0.62, w0[1] + (starDir[1] - w0[1]) * 0.62, w0[2] + (starDir[2] - w0[2]) * 0.62]);
  const nD = 90 + Math.floor(130 * sr());
  const points = new Float32Array(nD * 3);
  for (let i = 0; i < nD; i++) {
    const d = norm([0.55 * (2 * sr() - 1) + wound[0], 0.55 * (2 * sr() - 1) + wound[1], 0.55 * (2 * sr() - 1) + wound[2]]);
    const u = sr();
    const dist = mr * (1.06 + 1.7 * u * u);
    points.set([d[0] * dist, d[1] * dist, d[2] * dist], i * 3);
  }
  const chunks: ChunkPlan[] = [1.18, 1.42].map((k, c) => {
    const j: V3 = [(sr() - 0.5) * 0.3 * mr, (sr() - 0.5) * 0.3 * mr, (sr() - 0.5) * 0.3 * mr];
    const r = mr * (0.09 + 0.07 * sr());
    const key = (Math.imul(idx, 0x9e37) + c) >>> 0;
    const z = (2 * s.taggedHash(0x5bad, key)) / TWO32 - 1;
    const ph = (2 * Math.PI * s.taggedHash(0x5bae, key)) / TWO32;
    const q = Math.sqrt(Math.max(0, 1 - z * z));
    return {
      pos: [wound[0] * k * mr + j[0], wound[1] * k * mr + j[1], wound[2] * k * mr + j[2]] as V3,
      r, key, tax: [q * Math.cos(ph), z, q * Math.sin(ph)] as V3, trate: 0.12 + 0.22 * (s.taggedHash(0x5bb0, key) / TWO32),
    };
  });
  const colour = DEBRIS_COLOURS[hash2(s.SEED, ((idx * 3 + 1) ^ 0x0dca) >>> 0) % 4];
  const rate = 0.014 + (0.02 * s.taggedHash(0x0deb, idx)) / TWO32;
  return { wound, points, colour, chunks, rate };
}

/** A rock of radius r whose surface is pushed in and out by a few seeded dents and bumps. */
export function carvedRock(r: number, sr: Stream, detail = 2): THREE.BufferGeometry {
  const geo = new THREE.IcosahedronGeometry(r, detail);
  const bumps = Array.from({ length: 7 }, () => {
    const z = 2 * sr() - 1;
    const a = 2 * Math.PI * sr();
    const q = Math.sqrt(1 - z * z);
    return { d: new THREE.Vector3(q * Math.cos(a), z, q * Math.sin(a)), k: (sr() - 0.6) * 0.5, w: 0.5 + 1.2 * sr() };
  });
  const sq = [0.75 + 0.5 * sr(), 0.75 + 0.5 * sr(), 0.75 + 0.5 * sr()];
  const p = geo.attributes.position as THREE.BufferAttribute;
  const v = new THREE.Vector3();
  for (let i = 0; i < p.count; i++) {
    v.fromBufferAttribute(p, i).normalize();
    let h = 1;
    for (const b of bumps) h += b.k * Math.exp(-(1 - v.dot(b.d)) * 4 * b.w);
    p.setXYZ(i, v.x * r * h * sq[0], v.y * r * h * sq[1], v.z * r * h * sq[2]);
  }
  geo.computeVertexNormals();
  return geo;
}

const ROCK_VS = /* glsl */ `
varying vec3 vN;
void main() {
  vN = normalize(mat3(modelMatrix) * normal);
  gl_Position = projectionMatrix * viewMatrix * modelMatrix * vec4(position, 1.0);
}`;

const ROCK_FS = /* glsl */ `
uniform vec3 uLight, uLightCol, uAmbient, uCol;
uniform float uAppear;
varying vec3 vN;
void main() {
  float d = max(dot(normalize(vN), uLight), 0.0);
  gl_FragColor = vec4(uCol * (uLightCol * 1.1 * d + uAmbient) * uAppear, 1.0);
}`;

export interface RockUniforms {
  uLight: { value: THREE.Vector3 };
  uLightCol: { value: THREE.Vector3 };
  uAmbient: { value: THREE.Vector3 };
  uAppear: { value: number };
}

/** A lit rock material on the system's light. */
export function rockMat(u: RockUniforms, colour: RGB): THREE.ShaderMaterial {
  return mkMat({
    vertexShader: ROCK_VS, fragmentShader: ROCK_FS,
    uniforms: { ...u, uCol: { value: new THREE.Vector3(...colour) } },
  });
}

export interface DebrisView {
  grp: THREE.Group;
  update(animT: number): void;
}

/** The rubble group (a child of the moon) for a plan; freed with the moon's tree. */
export function buildDebris(s: Streams, plan: DebrisPlan, u: RockUniforms): DebrisView {
  const grp = new THREE.Group();
  const geo = new THREE.BufferGeometry();
  geo.setAttribute('position', new THREE.BufferAttribute(plan.points, 3));
  const pts = new THREE.Points(
    geo,
    new THREE.PointsMaterial({
      size: 1.6, map: pebbleTexture(), alphaTest: 0.04, transparent: true, opacity: 0.68, depthWrite: false,
      color: new THREE.Color(plan.colour[0], plan.colour[1], plan.colour[2]),
    }),
  );
  grp.add(pts);
  const chunks = plan.chunks.map((c) => {
    const m = new THREE.Mesh(carvedRock(c.r, s.tagged(0x5baf, c.key), 1), rockMat(u, plan.colour));
    m.position.set(...c.pos);
    grp.add(m);
    return { mesh: m, axis: new THREE.Vector3(...c.tax), rate: c.trate };
  });
  return {
    grp,
    update: (t) => {
      grp.rotation.set(0.12 * Math.cos(0.7 * t * plan.rate), 0.3 * Math.sin(t * plan.rate), 0);
      for (const c of chunks) c.mesh.quaternion.setFromAxisAngle(c.axis, t * c.rate);
    },
  };
}
