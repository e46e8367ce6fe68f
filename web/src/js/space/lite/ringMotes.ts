// The near ring particle belt: motes of dust, ice and pebble on Kepler orbits
// in the ring plane, seen only when the camera passes close to the ring. The
// plan is plain arrays on the ring's own stream; the points move in the vertex
// stage from the animation clock, so nothing is integrated per frame.
import * as THREE from 'three';
import { Streams } from './seed';
import { mkMat } from './panini';
import { moteAtlas } from './smallMaps';

export interface MotePlan {
  count: number;
  /** Per mote: orbit radius, phase, height above the plane, size, atlas cell. */
  r: Float32Array;
  phase: Float32Array;
  h: Float32Array;
  size: Float32Array;
  cell: Float32Array;
  mid: number;
}

export function planMotes(s: Streams, idx: number, inner: number, outer: number, pr: number): MotePlan {
  const count = 3200 + Math.floor(2000 * s.hashFrac(idx, 0x51d8));
  const sr = s.xor(idx, 0x51d7);
  const r = new Float32Array(count);
  const phase = new Float32Array(count);
  const h = new Float32Array(count);
  const size = new Float32Array(count);
  const cell = new Float32Array(count);
  for (let i = 0; i < count; i++) {
    r[i] = inner + Math.sqrt(sr()) * (outer - inner);
    phase[i] = 2 * Math.PI * sr();
    h[i] = (sr() - 0.5) * 0.13 * pr;
    const u = sr();
    size[i] = 1.6 + 4.6 * u * u;
    cell[i] = Math.min(2, Math.floor(3 * sr()));
  }
  return { count, r, phase, h, size, cell, mid: 0.5 * (inner + outer) };
}

/** The belt's fade from the camera's distance to the ring plane. */
export const moteFade = (planeDist: number) => Math.min(1, Math.max(0, 1 - (Math.abs(planeDist) - 300) / 900));

const VS = /* glsl */ `
attribute float aR, aPh, aH, aSize, aCell;
uniform float uTime, uMid, uIn, uOut, uPR, uPxK;
uniform vec3 uLight, uCenter;
varying float vCell, vShade, vGain, vX;
void main() {
  float ang = aPh + 0.05 * uTime * pow(uMid / aR, 1.5);
  vec4 w = modelMatrix * vec4(aR * cos(ang), aR * sin(ang), aH, 1.0);
  vec4 mv = viewMatrix * w;
  vec3 p = w.xyz - uCenter;
  float tca = dot(p, uLight);
  float d2 = dot(p, p) - tca * tca;
  float shadow = tca < 0.0 ? smoothstep(0.90 * uPR * uPR, 1.05 * uPR * uPR, d2) : 1.0;
  vShade = 0.14 + 0.86 * shadow;
  float dist = length(mv.xyz);
  float near = 1.0 - smoothstep(1500.0, 2600.0, dist);
  float px = aSize * 900.0 / max(-mv.z, 1.0) * uPxK;
  float cap = 44.0 * uPxK;
  vGain = near * clamp(cap / max(px, 1e-3), 0.42, 1.0);
  gl_PointSize = near > 0.0 ? min(px, cap) : 0.0;
  vCell = aCell;
  vX = (aR - uIn) / max(uOut - uIn, 1e-3);
  gl_Position = projectionMatrix * mv;
}`;

const FS = /* glsl */ `
uniform sampler2D uAtlas, uStrip;
uniform vec3 uLightCol;
uniform float uFade, uAppear;
varying float vCell, vShade, vGain, vX;
void main() {
  vec2 pc = gl_PointCoord;
  float a = texture2D(uAtlas, vec2((vCell + pc.x) / 3.0, pc.y)).a;
  vec3 c = mix(texture2D(uStrip, vec2(clamp(vX, 0.0, 1.0), 0.5)).rgb, vec3(1.0), 0.55);
  float k = a * vGain * uFade * uAppear;
  if (k < 0.003) discard;
  gl_FragColor = vec4(c * uLightCol * vShade * k, k);
}`;

export interface MoteView {
  points: THREE.Points;
  /** planeDist: the camera's distance from the ring plane. */
  update(planeDist: number): void;
}

/** The motes as a child of the ring mesh (they live in its plane). */
export function buildMotes(
  plan: MotePlan,
  ring: { inner: number; outer: number; pr: number; strip: THREE.Texture },
  u: { uTime: { value: number }; uLight: { value: THREE.Vector3 }; uCenter: { value: THREE.Vector3 }; uLightCol: { value: THREE.Vector3 }; uPxK: { value: number }; uAppear: { value: number } },
): MoteView {
  const geo = new THREE.BufferGeometry();
  geo.setAttribute('position', new THREE.BufferAttribute(new Float32Array(plan.count * 3), 3));
  geo.setAttribute('aR', new THREE.BufferAttribute(plan.r, 1));
  geo.setAttribute('aPh', new THREE.BufferAttribute(plan.phase, 1));
  geo.setAttribute('aH', new THREE.BufferAttribute(plan.h, 1));
  geo.setAttribute('aSize', new THREE.BufferAttribute(plan.size, 1));
  geo.setAttribute('aCell', new THREE.BufferAttribute(plan.cell, 1));
  const fade = { value: 0 };
  const points = new THREE.Points(
    geo,
    mkMat({
      vertexShader: VS, fragmentShader: FS, transparent: true, depthWrite: false, blending: THREE.AdditiveBlending,
      uniforms: {
        ...u, uAtlas: { value: moteAtlas() }, uStrip: { value: ring.strip }, uMid: { value: plan.mid },
        uIn: { value: ring.inner }, uOut: { value: ring.outer }, uPR: { value: ring.pr }, uFade: fade,
      },
    }),
  );
  points.frustumCulled = false;
  return {
    points,
    update: (planeDist) => {
      fade.value = moteFade(planeDist);
      points.visible = fade.value > 0;
    },
  };
}
