// Builds the hero planetary system's scene objects from its plan: the planet
// with its material and air shell, rings, moons and the star sprites. The
// builder owns every GPU resource it makes except the shared glow textures,
// and frees them on dispose. Positions are kept relative to the floating
// origin, so no shader input grows over a long flight.
import * as THREE from 'three';
import type { SystemSnapshot } from './systemEvents';
import { mkMat } from './panini';
import { DITHER_GLSL, GRADE_GLSL } from './glsl';
import { LITE_ATMO_MARCH, LITE_SCATTER, shellScatter } from './atmoMarch';
import type { Shared } from './scenery';
import type { HeroSystemPlan, MoonPlan } from './heroSystem';
import { RING_MATERIALS, beltRocks, driftLight, keplerPos } from './heroSystem';
import type { Streams } from './seed';
import { DEFAULT_GLOW_TINT, DEFAULT_LIGHTS_TINT, type Recipe } from './planetRecipes';
import { bakePlanetMaps, disposeMaps, type BakeFn, type PlanetMaps } from './planetBake';
import type { Steps } from './steps';
import { STAR_CLASSES, flareK } from './systemStar';
import { disposeTree } from './glow';
import { buildStar } from './starBuild';
import { detailMap, detailMapSteps } from './detailMap';
import { bakePlanetNorm, bakePlanetSurf } from './planetBake';
import { buildDebris, type DebrisView } from './moonDebris';
import { buildMotes, planMotes, type MoteView } from './ringMotes';
import { Rebake, type RebakeStage } from './heroRebake';

const PLANET_VS = /* glsl */ `
uniform sampler2D uSurf;
uniform float uDisp, uSeaLevel, uWorldR;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vT;
varying vec3 vW;
void main() {
  vUv = uv;
  vec3 t = normalize(vec3(-position.z, 0.0, position.x) + vec3(1e-5, 0.0, 0.0));
  vN = normalize(mat3(modelMatrix) * normal);
  vT = normalize(mat3(modelMatrix) * t);
  vec3 pos = position;
  if (uDisp > 0.0) {
    // Relief on the silhouette, only on a near disc; the pole rows share one point, so they stay put.
    float guard = smoothstep(0.0, 0.06, uv.y) * smoothstep(1.0, 0.94, uv.y);
    vec3 c = (modelMatrix * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
    float near = smoothstep(0.05, 0.18, uWorldR / max(length(cameraPosition - c), 1.0));
    pos += normal * max(texture2D(uSurf, uv).a - uSeaLevel, 0.0) * uDisp * guard * near;
  }
  vec4 w = modelMatrix * vec4(pos, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const PLANET_FS = /* glsl */ `
uniform sampler2D uSurf, uNorm, uClouds, uDetail;
uniform float uHasClouds, uBanded, uSpec, uNeon, uGlow, uHot, uSeaLevel, uAtmoOn, uAirless, uMoon, uPace, uCloudV, uAppear, uEclipse, uWorldR, uDisp;
uniform vec3 uLight, uLightCol, uAtmo, uCloudTint, uLightsTint, uGlowTint, uAmbient, uCenter, uShine;
uniform float uTime;
uniform float uRingOn, uRingIn, uRingOut;
uniform vec3 uRingN;
uniform float uMoonSh, uMoonR;
uniform vec3 uMoonPos;
uniform sampler2D uRing;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vT;
varying vec3 vW;
${GRADE_GLSL}
${DITHER_GLSL}
void main() {
  vec3 n0 = normalize(vN);
  vec3 V = normalize(cameraPosition - vW);
  float vc = max(dot(n0, V), 0.0);
  vec2 uv = vUv;
  if (uBanded > 0.5) uv.x += uTime * uPace * 0.004 * (1.0 + 0.7 * sin(9.0 * uv.y));
  vec4 s = texture2D(uSurf, uv);
  vec4 nm = texture2D(uNorm, uv);
  vec3 tn = nm.xyz * 2.0 - 1.0;
  tn.xy *= 0.8;
  vec3 T = normalize(vT - n0 * dot(vT, n0));
  vec3 B = cross(n0, T);
  vec3 n = normalize(T * tn.x + B * tn.y + n0 * tn.z);
  float h = s.a;
  if (uBanded < 0.5 && uGlow < 0.5 && uSeaLevel > 0.4) n = normalize(mix(n0, n, smoothstep(0.0, 0.02, h - uSeaLevel)));
  // Close-range micro-detail on land: a tiling relief tilts the normal and shades the creases.
  float camD = length(cameraPosition - vW);
  float microK = uBanded > 0.5 ? 0.0 : (1.0 - smoothstep(260.0, 820.0, camD)) * smoothstep(0.0, 0.01, h - uSeaLevel);
  float microAO = 1.0;
  if (microK > 0.0) {
    vec4 dm = texture2D(uDetail, uv * vec2(26.0, 13.0));
    n = normalize(n + 0.55 * microK * (T * (dm.x * 2.0 - 1.0) + B * (dm.y * 2.0 - 1.0)));
    microAO = 1.0 - 0.28 * microK * (1.0 - dm.a);
  }
  float sm = dot(n0, uLight);
  float dif = mix(max(sm, 0.0), max(dot(n, uLight), 0.0), smoothstep(0.03, 0.35, sm));
  float terml = smoothstep(-0.10, 0.30, sm);
  if (uMoon > 0.5 || uAirless > 0.5) dif = 1.8 * dif / max(dif + vc, 0.05);
  float shade = dif * terml * (1.0 - 0.9 * uEclipse);
  float limb = uBanded > 0.5 ? 0.55 + 0.45 * pow(vc, 0.55) : 1.0;
  vec3 alb = s.rgb * microAO;
  vec3 col = alb * (uLightCol * 1.1 * shade * limb + uAmbient);
  float appar = uWorldR / max(length(cameraPosition - vW), 1.0);
  float smallK = 1.0 - smoothstep(0.03, 0.14, appar);
  float night = 1.0 - terml;
  if (uGlow > 0.5) {
    float dd = uSeaLevel - h;
    float mask = smoothstep(0.0, 0.11, dd);
    float core = smoothstep(0.05, 0.20, dd);
    float breath = 0.88 + 0.12 * sin(uTime * uPace * 0.55 + 21.0 * uv.x + 13.0 * uv.y);
    col += mix(0.30 * uGlowTint, uGlowTint, core) * mask * (0.15 + 0.55 * night) * breath;
  }
  if (uSpec > 0.5) {
    float oceanM = 1.0 - smoothstep(0.0, 0.015, h - uSeaLevel);
    vec3 R = reflect(-uLight, n0);
    col += uLightCol * oceanM * pow(max(dot(R, V), 0.0), 64.0) * 0.5 * terml;
  }
  float ca = 0.0;
  if (uHasClouds > 0.5) {
    vec4 c = texture2D(uClouds, vec2(uv.x + uTime * uCloudV, uv.y));
    ca = c.a;
    vec2 off = -0.014 * vec2(dot(uLight, T), dot(uLight, B));
    float sh = texture2D(uClouds, vec2(uv.x + uTime * uCloudV, uv.y) + off).a;
    col *= 1.0 - 0.32 * terml * sh * (1.0 - ca);
    col = mix(col, uCloudTint * c.rgb * (0.06 + 1.05 * max(sm, 0.0)), 0.8 * ca);
  }
  col += uLightsTint * nm.a * night * night * (1.0 - 0.75 * ca) * 1.6;
  col += uShine * alb * night * 0.9;
  if (uBanded > 0.5) {
    col += alb * uLightCol * night * night * 0.09;
    col += alb * uGlowTint * night * night * (0.05 + 0.16 * uHot) * (0.85 + 0.15 * sin(uTime * 0.25 + 5.0 * uv.y));
  }
  if (uRingOn > 0.5) {
    float den = dot(uLight, uRingN);
    if (abs(den) > 1e-4) {
      float tt = -dot(vW - uCenter, uRingN) / den;
      if (tt > 0.0) {
        float r = length(vW + uLight * tt - uCenter);
        float x = (r - uRingIn) / max(uRingOut - uRingIn, 1e-3);
        if (x > 0.0 && x < 1.0) {
          float a = texture2D(uRing, vec2(x, 0.5)).a;
          col = mix(col, 0.12 * col + 0.05 * uAtmo * uAtmoOn, 0.9 * a * terml);
        }
      }
    }
  }
  if (uMoonSh > 0.5) {
    // The first moon's shadow: how far its centre lies from the light ray through this point.
    vec3 mp = uMoonPos - vW;
    float along = dot(mp, uLight);
    if (along > 0.0) col *= mix(0.3, 1.0, smoothstep(0.7 * uMoonR, 1.4 * uMoonR, length(mp - uLight * along)));
  }
  if (uAtmoOn > 0.5) {
    col += vec3(1.0, 0.42, 0.15) * exp(-pow((sm - 0.04) / 0.10, 2.0)) * 0.14;
    col += uAtmo * pow(1.0 - vc, 3.0) * (0.04 + 0.96 * terml) * 0.80;
  }
  float backlit = clamp(-dot(uLight, V) + 0.18, 0.0, 1.0);
  float lm = pow(1.0 - vc, 3.0);
  float gate = mix(smoothstep(-0.35, 0.05, sm), 1.0, smoothstep(0.55, 0.95, -dot(uLight, V)));
  col += mix(uLightCol, uAtmo, 0.6 * uAtmoOn) * lm * backlit * gate * (0.30 + 0.85 * uAtmoOn) * (1.0 - 0.92 * smallK);
  if (uNeon > 0.5) col += uAtmo * pow(1.0 - vc, 16.0) * (0.28 + 0.52 * terml) * 0.9 * (1.0 - 0.92 * smallK);
  float lum = dot(col, vec3(0.2126, 0.7152, 0.0722));
  col = mix(col, vec3(lum), 0.45 * smallK) * (1.0 - 0.55 * smallK);
  float alpha = smoothstep(0.0, mix(0.004, 0.05, smallK), vc);
  float m = max(col.r, max(col.g, col.b));
  if (m > 0.8) col *= (0.8 + 0.2 * (1.0 - exp(-(m - 0.8) / 0.2))) / m;
  gl_FragColor = vec4(grade(col, uGradeT, uGradeK) * uAppear + dither(gl_FragCoord.xy) / 255.0, alpha);
}`;

const SHELL_VS = /* glsl */ `
varying vec3 vW;
void main() {
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

// The analytic shell: a thin lit haze over the limb, with a warm band at the terminator.
const SHELL_FS = /* glsl */ `
uniform vec3 uLight, uAtmo, uCenter;
uniform float uR, uThick, uWarm, uAppear, uAurora, uTime, uAurK, uAurS;
uniform vec3 uAur1, uAur2;
uniform float uMarch, uROut, uBetaM, uHR, uHM;
uniform vec3 uBetaR;
uniform float uRingOn, uRingIn, uRingOut;
uniform vec3 uRingN;
uniform sampler2D uRing;
varying vec3 vW;
${DITHER_GLSL}
${LITE_SCATTER}
${LITE_ATMO_MARCH}
void main() {
  vec3 dir = normalize(vW - cameraPosition);
  vec3 oc = uCenter - cameraPosition;
  float tc = max(dot(oc, dir), 0.0);
  vec3 cp = cameraPosition + dir * tc;
  float b = length(cp - uCenter);
  float h = max((b - uR) / uR, 0.0);
  float dens = exp(-h * 45.0 / max(uThick, 0.25));
  vec3 n = normalize(cp - uCenter);
  float tds = clamp(1.15 * dot(n, uLight) + 0.08, 0.0, 1.0);
  float lit = pow(tds, 2.6);
  float sb = uWarm * exp(-pow((tds - 0.10) / 0.11, 2.0)) * smoothstep(0.0, 0.08, tds);
  vec3 col;
  if (uMarch > 0.5) {
    vec3 s = 1.0 - exp(-1.6 * liteAtmoScatter(cameraPosition, dir, uCenter, uR, uROut, uLight, uBetaR, uBetaM, 0.6, uHR, uHM));
    vec3 tint = uAtmo / max(max(uAtmo.r, uAtmo.g), max(uAtmo.b, 1e-3));
    col = mix(s, s * tint, 0.55) * 0.85;
  } else {
    col = (uAtmo * lit * 0.55 * (0.85 + 0.30 * liteMie(dot(dir, uLight), 0.60)) + vec3(1.0, 0.40, 0.16) * sb * 0.55) * dens * 0.85;
  }
  if (uRingOn > 0.5) {
    // The ring's shadow on the day-side haze.
    float den = dot(uLight, uRingN);
    if (abs(den) > 1e-4) {
      float tt = -dot(cp - uCenter, uRingN) / den;
      float x = (length(cp + uLight * tt - uCenter) - uRingIn) / max(uRingOut - uRingIn, 1e-3);
      if (tt > 0.0 && x > 0.0 && x < 1.0) col *= 1.0 - 0.85 * texture2D(uRing, vec2(x, 0.5)).a * lit;
    }
  }
  if (uAurora > 0.5) {
    float appar = uR / max(length(oc), 1.0);
    float band = exp(-pow((h - 0.028) / 0.020, 2.0));
    float oval = exp(-pow((abs(n.y) - 0.86) / (0.034 * uAurS), 2.0));
    float lon = atan(n.z, n.x);
    float curtain = 0.80 + 0.20 * sin(11.0 * uAurK * lon + 0.35 * uTime + 1.6 * sin(3.0 * uAurK * lon + 0.12 * uTime));
    vec3 ac = mix(mix(uAur1, uAur2, smoothstep(0.028, 0.055, h)), uAtmo, 0.25);
    col += ac * band * oval * curtain * smoothstep(0.30, 0.02, tds) * 0.9 * smoothstep(0.035, 0.075, appar);
  }
  gl_FragColor = vec4(max(col * (1.0 + 0.06 * dither(gl_FragCoord.xy)), 0.0) * uAppear, 1.0);
}`;

const RING_VS = /* glsl */ `
varying vec3 vW;
varying float vR;
void main() {
  vR = length(position.xy);
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const RING_FS = /* glsl */ `
uniform sampler2D uStrip;
uniform float uIn, uOut, uPR, uAppear, uArcK, uSpk, uTime;
uniform vec3 uLight, uLightCol, uCenter, uN;
varying vec3 vW;
varying float vR;
${GRADE_GLSL}
void main() {
  float x = (vR - uIn) / max(uOut - uIn, 1e-3);
  vec4 s = texture2D(uStrip, vec2(clamp(x, 0.0, 1.0), 0.5));
  float a = s.a;
  vec3 p = vW - uCenter;
  float az = atan(dot(p, normalize(cross(uN, vec3(0.0, 0.0, 1.0)) + 1e-5)), dot(p, normalize(cross(uN, vec3(1.0, 0.0, 0.0)) + 1e-5)));
  if (uArcK > 0.0) {
    float win = smoothstep(0.55, 0.95, 0.5 + 0.5 * sin(3.0 * az + uArcK) + 0.35 * sin(7.0 * az + 2.7 * uArcK));
    a *= mix(1.0, win, smoothstep(0.55, 0.85, x));
  }
  vec3 col = s.rgb;
  if (uSpk > 0.0) col *= 1.0 - 0.30 * pow(0.5 + 0.5 * sin(9.0 * az + uSpk + 0.03 * uTime), 3.0) * exp(-pow((x - 0.5) / 0.2, 2.0));
  vec3 V = normalize(cameraPosition - vW);
  float unlit = smoothstep(-0.05, 0.05, -dot(uLight, uN) * sign(dot(V, uN)));
  col *= mix(1.0, 0.10 + 0.9 * 3.2 * a * (1.0 - a), unlit);
  float tca = dot(p, uLight);
  float d2 = dot(p, p) - tca * tca;
  float shadow = tca < 0.0 ? smoothstep(0.90 * uPR * uPR, 1.05 * uPR * uPR, d2) : 1.0;
  float c = dot(-V, uLight);
  float g = 0.72;
  float fwd = (1.0 - g * g) / pow(max(1.0 + g * g - 2.0 * g * c, 0.0001), 1.5) * 0.0796 * 0.7 * shadow;
  col = col * uLightCol * (1.05 + 1.7 * fwd) * (0.06 + 0.94 * shadow);
  gl_FragColor = vec4(grade(col, uGradeT, uGradeK) * uAppear, a * uAppear);
}`;

const BELT_VS = /* glsl */ `
attribute float aSize;
uniform vec3 uLight, uCenter;
uniform float uPxK;
varying vec3 vLv;
varying float vArc;
void main() {
  vec4 w = modelMatrix * vec4(position, 1.0);
  vec4 mv = viewMatrix * w;
  gl_PointSize = clamp(aSize * 950.0 / max(-mv.z, 1.0), 1.0, 6.0 * uPxK);
  vLv = normalize((viewMatrix * vec4(uLight, 0.0)).xyz);
  vArc = 0.60 + 0.40 * max(0.0, dot(normalize(w.xyz - uCenter), uLight));
  gl_Position = projectionMatrix * mv;
}`;

const BELT_FS = /* glsl */ `
uniform vec3 uCol, uLightCol;
uniform float uFade;
varying vec3 vLv;
varying float vArc;
void main() {
  vec2 p = gl_PointCoord * 2.0 - 1.0;
  float r2 = dot(p, p);
  if (r2 > 1.0) discard;
  vec3 n = vec3(p.x, -p.y, sqrt(1.0 - r2));
  float shade = 0.26 + 0.74 * max(dot(n, vLv), 0.0);
  gl_FragColor = vec4(uCol * shade * vArc * uLightCol, (1.0 - smoothstep(0.7, 1.0, r2)) * uFade);
}`;

/** 1D value-noise fbm for the ring strip (seeded, pure). */
function fbm1(x: number, oct: number, seed: number): number {
  const h = (i: number) => {
    let v = Math.imul((i + seed * 7919) | 0, 374761393) ^ 0x5bd1e995;
    v = Math.imul(v ^ (v >>> 13), 1274126177);
    return ((v ^ (v >>> 16)) >>> 0) / 4294967296;
  };
  let s = 0;
  let a = 0.5;
  for (let o = 0; o < oct; o++) {
    const i = Math.floor(x);
    const f = x - i;
    const u = f * f * (3 - 2 * f);
    s += a * (h(i) + (h(i + 1) - h(i)) * u);
    x *= 2.03;
    a *= 0.5;
  }
  return s;
}

const sstep = (a: number, b: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};

/** The ring's radial strip: colour and opacity along the radius (512 × 8). */
export function ringStripTexture(strip: { material: number; seed: number; density: number; outerCut: number }): THREE.DataTexture {
  const W = 512;
  const H = 8;
  const px = new Uint8Array(W * H * 4);
  const m = RING_MATERIALS[strip.material] ?? RING_MATERIALS[0];
  const sd = Math.floor(strip.seed * 1000);
  const fr = (v: number) => v - Math.floor(v);
  for (let x = 0; x < W; x++) {
    const r = x / (W - 1);
    const lanes = Math.pow(fbm1(34 * r, 5, sd), 1.3);
    const gaps = sstep(0.28, 0.6, fbm1(7 * r, 3, sd + 1));
    let a = sstep(0.02, 0.15, r) * sstep(1, strip.outerCut, r) * (0.32 + 0.68 * lanes) * gaps * 2.05 * strip.density;
    for (let i = 0; i < (fr(0.977 * strip.seed) <= 0.5 ? 2 : 1); i++) {
      const gr = 0.3 + 0.55 * fr(strip.seed * (0.371 + 0.417 * i));
      const gw = 0.012 + 0.02 * fr(strip.seed * (0.731 + 0.293 * i));
      const x = Math.abs(r - gr) / gw;
      a *= sstep(0.35, 1.15, x);
      // Density waves ripple just outside each division.
      if (x > 1) a *= 1 + 0.3 * Math.sin(9 * (x - 1)) * Math.exp(-0.55 * (x - 1));
    }
    a = Math.min(0.95, a);
    const k = (1 - 0.1 * r) * 1.1;
    for (let y = 0; y < H; y++) {
      const o = (y * W + x) * 4;
      for (let ch = 0; ch < 3; ch++) px[o + ch] = Math.min(255, (m.low[ch] + (m.high[ch] - m.low[ch]) * lanes) * k * 255);
      px[o + 3] = a * 255;
    }
  }
  const tex = new THREE.DataTexture(px, W, H, THREE.RGBAFormat);
  tex.generateMipmaps = true;
  tex.minFilter = THREE.LinearMipmapLinearFilter;
  tex.magFilter = THREE.LinearFilter;
  tex.needsUpdate = true;
  return tex;
}

export interface HeroSystemView {
  group: THREE.Group;
  planet: THREE.Mesh;
  /** Per frame: positions relative to the floating origin, clocks, the appear factor. */
  update(f: { originZ: number; camWorldZ: number; animT: number; simT: number; appear: number; camera: THREE.Camera; exposure: number }): void;
  /** Runs the next stage of the hero's denser re-bake (surface, normal, swap); null once it is done. */
  rebake(size: number): RebakeStage | null;
  /** Star position in world units (the test harness frames it). */
  sunWorld(): [number, number, number];
  /** The last frame's eclipse, flare and transit geometry, for the scene events (null before the first frame). */
  snapshot(): SystemSnapshot | null;
  /** What the system record learns from the build. */
  record: {
    kind: string; starClass: string; sunP: [number, number, number]; sunR: number; spin: number;
    systemLight: [number, number, number]; pRad: number;
  };
  dispose(): void;
}

const AURORA_PAIRS: [number, number, number][][] = [
  [[0.2, 0.62, 0.78], [0.34, 0.3, 0.82]],
  [[0.15, 0.7, 0.42], [0.3, 0.24, 0.78]],
  [[0.82, 0.28, 0.33], [0.52, 0.18, 0.58]],
];

/**
 * Builds the system a part a step (`Steps`): the planet, its air, its ring,
 * each moon, the belt and the star's sprites each cost a slow machine's page
 * a good part of a second (the first of a kind more: its shared maps are
 * computed then).
 */
export function* buildHeroSystem(
  plan: HeroSystemPlan,
  bake: BakeFn,
  shared: Shared,
  heroSize: number,
  moonSize: number,
  streams: Streams,
  tier: 0 | 1 | 2,
): Steps<HeroSystemView> {
  const group = new THREE.Group();
  const cls = STAR_CLASSES.find((c) => c.name === plan.star.cls) ?? STAR_CLASSES[1];
  const lightV = new THREE.Vector3(...plan.star.light);
  const baseCol = new THREE.Vector3(...cls.tint);
  const lightCol = { value: baseCol.clone() };
  const uLight = { value: lightV };
  const uAppear = { value: 1 };
  const center = { value: new THREE.Vector3() };
  const maps: PlanetMaps[] = [];
  const owned: THREE.Texture[] = [];

  const ringTex = plan.ring ? ringStripTexture(plan.ring.strip) : null;
  if (ringTex) owned.push(ringTex);
  const ringN = { value: new THREE.Vector3(0, 1, 0) };
  yield;

  const planetMat = (r: Recipe, m: PlanetMaps, P: HeroSystemPlan['P'], opts: { moon: boolean; worldR: number; pace: number; airOn: boolean; airless: boolean; disp: number; shine?: THREE.Vector3 }) => {
    const hi = Math.max(...P.high) || 1;
    const w = [0.95, 0.97, 1.0];
    const tint = r.cloudTint ?? (w.map((v, i) => v + (P.high[i] / hi - v) * 0.22) as [number, number, number]);
    const pace = opts.pace;
    let cv = pace * 0.0016 * (0.55 + 1.1 * ((7.31 * pace) % 1));
    if ((3.17 * pace) % 1 < 0.25) cv = -cv;
    return mkMat({
      vertexShader: PLANET_VS,
      fragmentShader: PLANET_FS,
      transparent: true,
      depthWrite: true,
      uniforms: {
        uSurf: { value: m.surf.texture }, uNorm: { value: m.norm.texture }, uClouds: { value: m.clouds?.texture ?? null },
        uHasClouds: { value: m.clouds ? 1 : 0 }, uBanded: { value: r.banded ? 1 : 0 }, uSpec: { value: r.spec ? 1 : 0 },
        uNeon: { value: r.neon ? 1 : 0 }, uGlow: { value: r.glow ? 1 : 0 }, uHot: { value: r.hot ? 1 : 0 },
        uSeaLevel: { value: P.sea }, uAtmoOn: { value: opts.airOn ? 1 : 0 }, uAirless: { value: opts.airless ? 1 : 0 },
        uMoon: { value: opts.moon ? 1 : 0 }, uPace: { value: pace }, uCloudV: { value: cv }, uAppear, uEclipse: { value: 0 },
        uWorldR: { value: opts.worldR }, uDisp: { value: opts.disp }, uDetail: { value: detailMap(tier) }, uLight, uLightCol: lightCol, uAtmo: { value: new THREE.Vector3(...r.atmo) },
        uCloudTint: { value: new THREE.Vector3(...tint) }, uLightsTint: { value: new THREE.Vector3(...(r.lightsTint ?? DEFAULT_LIGHTS_TINT)) },
        uGlowTint: { value: new THREE.Vector3(...(r.glowTint ?? DEFAULT_GLOW_TINT)) }, uAmbient: shared.uAmbient,
        uShine: { value: opts.shine ?? new THREE.Vector3() }, uTime: shared.uTime, uCenter: center,
        uRingOn: { value: !opts.moon && ringTex ? 1 : 0 }, uRing: { value: ringTex }, uRingN: ringN,
        uRingIn: { value: plan.ring?.inner ?? 0 }, uRingOut: { value: plan.ring?.outer ?? 1 },
        uMoonSh: { value: 0 }, uMoonPos: { value: new THREE.Vector3() }, uMoonR: { value: 1 },
        uGradeT: shared.uGradeT, uGradeK: shared.uGradeK, uExpo: shared.uExpo,
      },
    });
  };

  // Hero planet.
  yield* detailMapSteps(tier);
  const pm = bakePlanetMaps(bake, plan.P, plan.recipe, heroSize, tier === 2);
  maps.push(pm);
  const planet = new THREE.Mesh(
    new THREE.SphereGeometry(plan.pr, 128, 96),
    planetMat(plan.recipe, pm, plan.P, {
      moon: false, worldR: plan.pr, pace: plan.pace, airOn: plan.air.on, airless: plan.air.airless,
      disp: plan.recipe.banded ? 0 : 0.03 * plan.pr * (plan.recipe.glitch === 2 ? 2.6 : 1),
    }),
  );
  planet.scale.y = plan.oblate;
  const tilt = new THREE.Group();
  tilt.rotation.z = plan.tiltZ;
  tilt.add(planet);
  group.add(tilt);
  yield;

  // Air shell.
  if (plan.air.on) {
    const pair = AURORA_PAIRS[plan.air.auroraPair];
    const sc = shellScatter(plan.pr, plan.air.factor);
    const shell = new THREE.Mesh(
      new THREE.SphereGeometry(plan.pr * plan.air.factor, 48, 32),
      mkMat({
        vertexShader: SHELL_VS, fragmentShader: SHELL_FS, side: THREE.BackSide, transparent: true, depthWrite: false,
        blending: THREE.AdditiveBlending,
        uniforms: {
          uLight, uAtmo: { value: new THREE.Vector3(...plan.recipe.atmo) }, uCenter: center, uR: { value: plan.pr },
          uThick: { value: plan.air.thickness }, uWarm: { value: plan.type === 'terran' || plan.type === 'ocean' ? 1 : 0 },
          uAppear, uAurora: { value: plan.air.aurora ? 1 : 0 }, uTime: shared.uTime,
          uAur1: { value: new THREE.Vector3(...pair[0]) }, uAur2: { value: new THREE.Vector3(...pair[1]) },
          uAurK: { value: plan.air.auroraK }, uAurS: { value: plan.air.auroraS },
          // The marched shell runs on tiers 1 and 2 only; the lowest tier keeps the analytic haze.
          uMarch: { value: tier >= 1 ? 1 : 0 }, uROut: { value: sc.rOut }, uBetaR: { value: new THREE.Vector3(...sc.betaR) },
          uBetaM: { value: sc.betaM }, uHR: { value: sc.hR }, uHM: { value: sc.hM },
          uRingOn: { value: ringTex ? 1 : 0 }, uRing: { value: ringTex }, uRingN: ringN,
          uRingIn: { value: plan.ring?.inner ?? 0 }, uRingOut: { value: plan.ring?.outer ?? 1 },
        },
      }),
    );
    group.add(shell);
    yield;
  }

  // Ring.
  let motes: MoteView | null = null;
  if (plan.ring && ringTex) {
    const ring = new THREE.Mesh(
      new THREE.RingGeometry(plan.ring.inner, plan.ring.outer, 160, 4),
      mkMat({
        vertexShader: RING_VS, fragmentShader: RING_FS, side: THREE.DoubleSide, transparent: true, depthWrite: false,
        uniforms: {
          uStrip: { value: ringTex }, uIn: { value: plan.ring.inner }, uOut: { value: plan.ring.outer }, uPR: { value: plan.pr },
          uAppear, uArcK: { value: plan.ring.arcK }, uSpk: { value: plan.ring.spk }, uTime: shared.uAnimT,
          uLight, uLightCol: lightCol, uCenter: center, uN: ringN,
          uGradeT: shared.uGradeT, uGradeK: shared.uGradeK, uExpo: shared.uExpo,
        },
      }),
    );
    ring.rotation.set(plan.ring.rotX, plan.ring.rotY, 0, 'YXZ');
    group.add(ring);
    ring.updateMatrix();
    ringN.value.set(0, 0, 1).applyQuaternion(ring.quaternion).normalize();
    if (plan.ring.motes) {
      motes = buildMotes(planMotes(streams, plan.idx, plan.ring.inner, plan.ring.outer, plan.pr),
        { inner: plan.ring.inner, outer: plan.ring.outer, pr: plan.pr, strip: ringTex },
        { uTime: shared.uAnimT, uLight, uCenter: center, uLightCol: lightCol, uPxK: shared.uPxK, uAppear });
      ring.add(motes.points);
    }
    yield;
  }

  // Moons.
  const shine = new THREE.Vector3(...plan.P.low);
  const moons: { plan: MoonPlan; mesh: THREE.Mesh; debris: DebrisView | null }[] = [];
  for (const m of plan.moons) {
    const mm = bakePlanetMaps(bake, m.P, m.recipe, moonSize);
    maps.push(mm);
    const mesh = new THREE.Mesh(
      new THREE.SphereGeometry(m.r, 32, 24),
      planetMat(m.recipe, mm, m.P, { moon: true, worldR: m.r, pace: 1, airOn: false, airless: true, disp: m.disp, shine: shine.clone().multiplyScalar(m.companion ? 0.22 : 0.34) }),
    );
    mesh.rotation.z = m.tilt;
    group.add(mesh);
    let debris: DebrisView | null = null;
    if (m.debris) {
      debris = buildDebris(streams, m.debris, { uLight, uLightCol: lightCol, uAmbient: shared.uAmbient, uAppear });
      mesh.add(debris.grp);
    }
    moons.push({ plan: m, mesh, debris });
    yield;
  }
  const moonSh = moons.length ? (planet.material as THREE.ShaderMaterial).uniforms : null;
  if (moonSh && moons.length) {
    moonSh.uMoonSh.value = 1;
    moonSh.uMoonR.value = moons[0].plan.r;
  }

  // Asteroid belt: one point draw.
  let belt: THREE.Points | null = null;
  const beltFade = { value: 0 };
  let beltBorn: number | null = null;
  if (plan.belt) {
    const rocks = beltRocks(streams, plan.idx, plan.belt);
    const geo = new THREE.BufferGeometry();
    geo.setAttribute('position', new THREE.BufferAttribute(rocks.pos, 3));
    geo.setAttribute('aSize', new THREE.BufferAttribute(rocks.size, 1));
    belt = new THREE.Points(
      geo,
      mkMat({
        vertexShader: BELT_VS, fragmentShader: BELT_FS, transparent: true, depthWrite: false,
        uniforms: {
          uLight, uCenter: center, uPxK: shared.uPxK, uCol: { value: new THREE.Vector3(...plan.belt.colour) },
          uLightCol: lightCol, uFade: beltFade,
        },
      }),
    );
    belt.frustumCulled = false;
    const tiltB = new THREE.Group();
    tiltB.rotation.set(plan.belt.tiltX, 0, plan.belt.tiltZ);
    tiltB.add(belt);
    group.add(tiltB);
    yield;
  }

  // The star and its companions.
  const st = plan.star;
  const star = yield* buildStar(st, cls, plan.idx, streams.SEED, tier);
  group.add(star.group);
  let driftT0: number | null = null;
  const sunLocal = new THREE.Vector3();

  const update: HeroSystemView['update'] = ({ originZ, camWorldZ, animT, simT, appear, camera, exposure }) => {
    const cam = camera.position;
    group.position.set(plan.pos[0], plan.pos[1], plan.pos[2] - originZ);
    group.updateMatrixWorld();
    center.value.setFromMatrixPosition(group.matrixWorld);
    uAppear.value = appear;
    planet.rotation.y = animT * plan.star.spin;
    if (driftT0 === null && camWorldZ <= plan.pos[2] + 3500) driftT0 = animT;
    const l = driftLight(st.az0, st.el, plan.driftRate, animT, driftT0);
    lightV.set(l[0], l[1], l[2]);
    sunLocal.copy(lightV).multiplyScalar(st.dist);
    if (belt && plan.belt) {
      if (beltBorn === null) beltBorn = simT;
      belt.rotation.y = animT * plan.belt.rate;
      beltFade.value = Math.min(1, (simT - beltBorn) / 3) * appear;
    }
    for (const m of moons) {
      const p = keplerPos(m.plan, animT);
      m.mesh.position.set(p[0], p[1], p[2]);
      m.mesh.rotation.y = animT * m.plan.spin;
      const proj = -(p[0] * l[0] + p[1] * l[1] + p[2] * l[2]);
      const perp = Math.sqrt(Math.max(0, p[0] ** 2 + p[1] ** 2 + p[2] ** 2 - proj * proj));
      const ecl = proj > 0 ? 1 - Math.min(1, Math.max(0, (perp - 0.85 * plan.pr) / (0.35 * plan.pr))) : 0;
      (m.mesh.material as THREE.ShaderMaterial).uniforms.uEclipse.value = ecl;
      m.debris?.update(animT);
    }
    if (moonSh) moonSh.uMoonPos.value.copy(moons[0].mesh.position).add(center.value);
    if (motes) motes.update(new THREE.Vector3().subVectors(cam, center.value).dot(ringN.value));
    // The flare swells the star; its planets brighten with it.
    const k = star.update({ sun: sunLocal, groupWorld: center.value, camera, animT, simT, exposure });
    lightCol.value.copy(baseCol).multiplyScalar(1 + 0.6 * k);
    // ---- scene events: what this frame shows of eclipses, flares and transits ----
    const c = center.value;
    last = {
      z: plan.pos[2], cam: [cam.x, cam.y, cam.z], sun: [c.x + sunLocal.x, c.y + sunLocal.y, c.z + sunLocal.z],
      bodies: [
        { pos: [c.x, c.y, c.z], r: plan.pr },
        ...moons.map((m) => ({ pos: [c.x + m.mesh.position.x, c.y + m.mesh.position.y, c.z + m.mesh.position.z] as const, r: m.plan.r })),
      ],
      eclipsed: moons.some((m) => (m.mesh.material as THREE.ShaderMaterial).uniforms.uEclipse.value > 0.5),
      flare: flareK(st.flare, simT),
    };
  };
  let last: SystemSnapshot | null = null;

  let rebakeRec: Rebake | null = null;
  let reSurf: THREE.WebGLRenderTarget | null = null;
  let reNorm: THREE.WebGLRenderTarget | null = null;
  const rebake = (size: number): RebakeStage | null => {
    rebakeRec ??= new Rebake(size);
    const stage = rebakeRec.next();
    if (stage === 'surf') reSurf = bakePlanetSurf(bake, plan.P, plan.recipe, rebakeRec.size, tier === 2);
    else if (stage === 'norm') reNorm = bakePlanetNorm(bake, plan.P, plan.recipe, rebakeRec.size, reSurf!.texture);
    else if (stage === 'swap') {
      const u = (planet.material as THREE.ShaderMaterial).uniforms;
      u.uSurf.value = reSurf!.texture;
      u.uNorm.value = reNorm!.texture;
      // The first maps stay until the sector goes, as the material may still be drawn with them this frame.
      maps.push({ surf: reSurf!, norm: reNorm!, clouds: null });
    }
    return stage;
  };

  return {
    group,
    planet,
    update,
    rebake,
    sunWorld: () => [plan.pos[0] + sunLocal.x, plan.pos[1] + sunLocal.y, plan.pos[2] + sunLocal.z],
    snapshot: () => last,
    record: {
      kind: plan.kind, starClass: st.cls, sunR: st.size, spin: st.spin, systemLight: st.light, pRad: plan.pr,
      sunP: [plan.pos[0] + st.light[0] * st.dist, plan.pos[1] + st.light[1] * st.dist, plan.pos[2] + st.light[2] * st.dist],
    },
    dispose: () => {
      group.removeFromParent();
      disposeTree(group);
      maps.forEach(disposeMaps);
      owned.forEach((t) => t.dispose());
    },
  };
}
