// Builders of the region scenery: the sky dome, the star shells and the flight
// dust. They turn the seeded plans into three.js objects and own their GPU
// resources until disposed.
import * as THREE from 'three';
import { mkMat } from './panini';
import { DITHER_GLSL, GRADE_GLSL } from './glsl';
import type { StarPlan, DustPlan } from './stars';

/** Uniforms shared by reference into every material that reads them. */
export function makeShared() {
  return {
    uTime: { value: 0 },
    uCloudT: { value: 0 },
    uAnimT: { value: 0 },
    uGradeT: { value: new THREE.Vector3(1, 1, 1) },
    uGradeK: { value: 0.2 },
    uExpo: { value: 1 },
    uPxK: { value: 1 },
    uAmbient: { value: new THREE.Vector3(0.03, 0.03, 0.03) },
    uVoid: { value: new THREE.Vector4(0, 0, -1, 0) },
    uPulse: { value: new THREE.Vector2(0.035, 0.26) },
    uBHon: { value: 0 },
    uBHdir: { value: new THREE.Vector3(0, 0, -1) },
    uBHang: { value: 0 },
    uBHcut: { value: 0 },
  };
}
export type Shared = ReturnType<typeof makeShared>;

/** Scales a particle count with the drawing buffer. */
export function countForBuffer(count: number, lo: number, hi: number, bufPixels: number): number {
  return Math.min(hi, Math.max(lo, Math.round((count * bufPixels) / (1920 * 900))));
}

const DOME_VS = /* glsl */ `
varying vec3 vDir;
void main() {
  vDir = position;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const DOME_FS = /* glsl */ `
uniform sampler2D tSky0;
uniform sampler2D tSky1;
uniform float uMix;
uniform float uSkySat;
uniform float uTime;
uniform vec2 uPulse;
uniform float uBHon;
uniform vec3 uBHdir;
uniform float uBHang;
uniform float uBHcut;
varying vec3 vDir;
${GRADE_GLSL}
${DITHER_GLSL}
vec3 skyAt(sampler2D t, vec3 d) {
  vec2 uv = vec2(atan(d.z, d.x) / 6.28318530718 + 0.5, asin(clamp(d.y, -1.0, 1.0)) / 3.14159265359 + 0.5);
  vec3 c = texture2D(t, uv).rgb;
  return c * c;
}
void main() {
  vec3 d = normalize(vDir);
  float vis = 1.0;
  if (uBHon > 0.0) {
    float b = acos(clamp(dot(d, uBHdir), -1.0, 1.0));
    if (b > 0.02 && b < 22.0 * uBHang) {
      float defl = min(5.0 * uBHang * uBHang / max(b - 1.05 * uBHang, 0.02 * uBHang), 1.35 * uBHang) * uBHon;
      vec3 axis = normalize(cross(d, uBHdir) + 1e-6);
      d = normalize(d * cos(defl) + cross(axis, d) * sin(defl));
      vis = mix(1.0, smoothstep(0.98 * uBHang, 1.03 * uBHang, b), uBHcut * uBHon);
    }
  }
  vec3 c = skyAt(tSky0, d);
  if (uMix > 0.0) c = mix(c, skyAt(tSky1, d), uMix);
  c *= vis;
  float lum = 0.4 * (c.r + c.g + c.b);
  c *= 1.0 + uPulse.x * sin(uTime * uPulse.y + lum * 9.0 + d.x * 3.0);
  float y = dot(c, vec3(0.2126, 0.7152, 0.0722));
  c = mix(vec3(y), c, uSkySat);
  c = grade(c, uGradeT, uGradeK);
  c += dither(gl_FragCoord.xy) / 255.0;
  gl_FragColor = vec4(c, 1.0);
}`;

export function makeDome(shared: Shared, sky: THREE.Texture) {
  const uniforms = {
    tSky0: { value: sky },
    tSky1: { value: sky },
    uMix: { value: 0 },
    uSkySat: { value: 1 },
    uTime: shared.uTime,
    uPulse: shared.uPulse,
    uGradeT: shared.uGradeT,
    uGradeK: shared.uGradeK,
    uExpo: shared.uExpo,
    uBHon: shared.uBHon,
    uBHdir: shared.uBHdir,
    uBHang: shared.uBHang,
    uBHcut: shared.uBHcut,
  };
  const mat = mkMat({
    vertexShader: DOME_VS,
    fragmentShader: DOME_FS,
    uniforms,
    side: THREE.BackSide,
    depthWrite: false,
    depthTest: false,
  });
  const mesh = new THREE.Mesh(new THREE.SphereGeometry(6000, 48, 32), mat);
  mesh.renderOrder = -20;
  mesh.frustumCulled = false;
  return { mesh, uniforms, dispose: () => (mesh.geometry.dispose(), mat.dispose()) };
}

const STAR_VS = /* glsl */ `
attribute vec3 aCol;
attribute float aSize;
attribute float aTw;
uniform float uPxK;
uniform float uTime;
uniform float uFade;
uniform vec4 uVoid;
varying vec3 vCol;
void main() {
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  // The edge sky's dark side holds no stars.
  float voidK = uVoid.w > 0.0 ? 1.0 - uVoid.w * smoothstep(-0.06, 0.3, dot(normalize(position), uVoid.xyz)) : 1.0;
  float dpt = max(1.0, -mv.z);
  float s = aSize * uPxK * 1.6 * clamp(4200.0 / dpt, 0.6, 1.8);
  float t = aTw >= 0.0 ? 0.72 + 0.28 * sin(uTime * (1.3 + 2.0 * fract(aTw * 3.7)) + aTw) : 1.0;
  float sub = min(1.0, s);
  vCol = aCol * t * uFade * sub * voidK;
  gl_PointSize = max(1.0, s + 1.0);
  gl_Position = projectionMatrix * mv;
}`;

const STAR_FS = /* glsl */ `
varying vec3 vCol;
${GRADE_GLSL}
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float a = exp(-dot(p, p) * 3.5);
  gl_FragColor = vec4(grade(vCol * a * 1.6, uGradeT, uGradeK), 1.0);
}`;

export function makeStarPoints(plan: StarPlan, shared: Shared) {
  const g = new THREE.BufferGeometry();
  const n = plan.count;
  g.setAttribute('position', new THREE.BufferAttribute(plan.pos.subarray(0, n * 3), 3));
  g.setAttribute('aCol', new THREE.BufferAttribute(plan.col.subarray(0, n * 3), 3));
  g.setAttribute('aSize', new THREE.BufferAttribute(plan.size.subarray(0, n), 1));
  g.setAttribute('aTw', new THREE.BufferAttribute(plan.tw.subarray(0, n), 1));
  const uniforms = {
    uPxK: shared.uPxK,
    uTime: shared.uTime,
    uFade: { value: 1 },
    uVoid: shared.uVoid,
    uGradeT: shared.uGradeT,
    uGradeK: shared.uGradeK,
    uExpo: shared.uExpo,
  };
  const mat = mkMat({
    vertexShader: STAR_VS,
    fragmentShader: STAR_FS,
    uniforms,
    transparent: true,
    depthWrite: false,
    depthTest: false,
    blending: THREE.AdditiveBlending,
  });
  const points = new THREE.Points(g, mat);
  points.frustumCulled = false;
  points.renderOrder = -10;
  return { points, uniforms, dispose: () => (g.dispose(), mat.dispose()) };
}

const DUST_VS = /* glsl */ `
attribute vec4 aAttr;
uniform float uOff;
uniform float uCount;
uniform float uSpeed;
uniform float uFocal;
uniform vec2 uBuf;
uniform vec2 uBreeze;
uniform float uTime;
varying vec2 vDir;
varying float vLen;
varying float vBright;
varying float vWarm;
void main() {
  float zr = mod(position.z + uOff, 4000.0);
  float sw = sin(uTime * 0.1208 + aAttr.w) * 38.0;
  vec3 p = vec3(position.xy + uBreeze * sw, -zr);
  vec4 mv = modelViewMatrix * vec4(p, 1.0);
  gl_Position = projectionMatrix * mv;
  float dpt = max(1.0, -mv.z);
  float hero = aAttr.y;
  vec2 ndc = gl_Position.xy / max(gl_Position.w, 1e-3);
  vec2 spx = ndc * 0.5 * uBuf;
  float rpx = length(spx);
  float speedPx = rpx * uSpeed / dpt * 0.35;
  float base = aAttr.x * (1.0 + 3.6 * hero) * uFocal / dpt * 1.5;
  float len = clamp(base, 1.0, 2.6 + 7.0 * hero) + min(speedPx, 34.0 + 46.0 * hero);
  vDir = rpx > 0.5 ? spx / rpx : vec2(1.0, 0.0);
  vLen = len;
  float fade = smoothstep(6.0, 55.0, zr) * (1.0 - smoothstep(2200.0, 3800.0, zr));
  fade *= clamp((uCount - float(gl_VertexID)) / 600.0, 0.0, 1.0);
  vBright = max(0.40, 4.5 / len) * fade * (1.0 + hero);
  vWarm = aAttr.z;
  gl_PointSize = len;
}`;

const DUST_FS = /* glsl */ `
uniform vec3 uTint;
varying vec2 vDir;
varying float vLen;
varying float vBright;
varying float vWarm;
${GRADE_GLSL}
void main() {
  vec2 p = (gl_PointCoord - 0.5) * vLen;
  p.y = -p.y;
  float along = dot(p, vDir);
  float across = dot(p, vec2(-vDir.y, vDir.x));
  float half_ = max(0.0, vLen * 0.5 - 0.8);
  float da = max(0.0, abs(along) - half_);
  float dist = length(vec2(da, across));
  float a = smoothstep(1.1, 0.2, dist) * vBright;
  if (a < 0.003) discard;
  vec3 c = mix(vec3(vWarm, vWarm * 0.96, vWarm * 0.9), uTint * vWarm, 0.22);
  gl_FragColor = vec4(grade(c * a, uGradeT, uGradeK), 1.0);
}`;

export function makeDust(plan: DustPlan, shared: Shared) {
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(plan.pos, 3));
  g.setAttribute('aAttr', new THREE.BufferAttribute(plan.attr, 4));
  g.setDrawRange(0, 0);
  const uniforms = {
    uOff: { value: 0 },
    uCount: { value: 0 },
    uSpeed: { value: 0 },
    uFocal: { value: 1 },
    uBuf: { value: new THREE.Vector2(1280, 720) },
    uBreeze: { value: new THREE.Vector2(0, 0) },
    uTint: { value: new THREE.Vector3(1, 1, 1) },
    uTime: shared.uTime,
    uGradeT: shared.uGradeT,
    uGradeK: shared.uGradeK,
    uExpo: shared.uExpo,
  };
  const mat = mkMat({
    vertexShader: DUST_VS,
    fragmentShader: DUST_FS,
    uniforms,
    transparent: true,
    depthWrite: false,
    depthTest: false,
    blending: THREE.CustomBlending,
    blendEquation: THREE.AddEquation,
    blendSrc: THREE.OneFactor,
    blendDst: THREE.OneMinusSrcColorFactor,
  });
  const points = new THREE.Points(g, mat);
  points.frustumCulled = false;
  points.renderOrder = 10;
  return { points, uniforms, geometry: g, dispose: () => (g.dispose(), mat.dispose()) };
}
