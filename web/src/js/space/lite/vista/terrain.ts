// The terrain of a planet-side vista: a 9000-unit square baked once per
// landing, under the entry cover, into a half-float height map. One full-screen
// pass shapes the landform (eight forms, the camera's basin, landmarks, the
// volcano, rock hardness); erosion passes drain it, slump it and cut rills; a
// shade pass folds the sun's shadow and the occlusion into the map; a tiny
// probe measures the walked corridor's crest. The per-frame ground only
// samples the result. Every choice comes from the landing's own seed value.
import * as THREE from 'three';
import { bakeMaterial } from '../engineBoot';
import { mulberry32 } from '../seed';
import type { HeightTarget, TerrainBaker } from './contract';

export const TER_HRES = 2048;
export const TER_SIZE = 9000;
export const TER_HEIGHT = 880;
/** Displaced mesh segments per side by tier. */
export const TER_SEG = [512, 1024, 1024] as const;
/** Sea level of ocean landings in height units and in world units. */
export const TER_SEA_H = 0.191;
export const TER_SEA = Math.round(TER_HEIGHT * TER_SEA_H);
/** Where the walking camera stands, in map coordinates. */
export const TER_CAM_UV: readonly [number, number] = [0.5, 0.388];

/** Landforms by their `forceform` index. */
export const FORM = { alpine: 0, dunes: 1, mesa: 2, hills: 3, badlands: 4, volcano: 5, craters: 6, ice: 7 } as const;
export const FORM_COUNT = 8;
/** Micro-detail kinds: 0 regolith, 1 layered rock, 2 wind ripples, 3 dusty spall, 4 basalt, 5 pitted regolith, 6 ice blades. */
export const DETAIL_KINDS = 7;
export const DETAIL_RES = 512;
export const DETAIL_FOR_FORM = [1, 2, 3, 0, 1, 4, 5, 6] as const;

/** Size of the grid the drainage runs on, and its iterations. */
export const HYD_RES = 256;
export const HYD_ITERS = 70;
export const THERMAL_STRENGTH = 0.16;
export const THERMAL_TALUS = 0.0052;

// ------------------------------------------------------------ CPU inputs ---

export interface Crater {
  x: number;
  y: number;
  r: number;
}
/** A landmark in raw map coordinates; kind 0 none, 1 butte, 2 hoodoo cluster. */
export interface Landmark {
  x: number;
  y: number;
  r: number;
  kind: 0 | 1 | 2;
}
export interface Bedding {
  normal: [number, number, number];
  spacing: number;
  strength: number;
}

/** The per-landing inputs of the bake, drawn from the seed value alone. */
export interface TerrainPlan {
  seed: number;
  form: number;
  f1: number;
  f2: number;
  sea: number;
  craters: Crater[];
  landmarks: Landmark[];
  bedding: Bedding;
  hydraulic: boolean;
  thermalIters: number;
  rill: { wind: boolean; amp: number; freq: number; bearing: number };
}

/** A generator of its own for each input: seed value scaled, floored and salted. */
const gen = (seed: number, k: number, salt: number) => mulberry32((Math.floor(k * seed) ^ salt) >>> 0);

/** Twelve craters (form 6 only; others get twelve empty entries): a few large, many small. */
export function planCraters(seed: number, form: number): Crater[] {
  if (form !== FORM.craters) return Array.from({ length: 12 }, () => ({ x: 0, y: 0, r: 0 }));
  const u = gen(seed, 4099, 0x1ce0);
  const off = 0.411 * seed;
  return Array.from({ length: 12 }, (_, i) => {
    const x = (2 * u() - 1) * 1.5 + off;
    const y = (2 * u() - 1) * 1.5 + off;
    return { x, y, r: 0.75 - 0.67 * Math.pow(i / 11, 0.55) };
  });
}

export const landmarksAllowed = (form: number) => form !== FORM.dunes && form !== FORM.volcano && form !== FORM.craters;

/** Up to three landmarks ahead of the camera (buttes or hoodoo clusters), padded to three. */
export function planLandmarks(seed: number, form: number): Landmark[] {
  const out: Landmark[] = [];
  if (landmarksAllowed(form)) {
    const u = gen(seed, 7717, 0x1ad3);
    const c = u();
    const n = c < 0.18 ? 0 : c < 0.72 ? 1 : 2;
    for (let i = 0; i < n; i++) {
      const x = 0.5 + 0.2 * (2 * u() - 1);
      const y = 0.52 + 0.36 * u();
      const butte = u() < 0.5;
      const r = butte ? 0.075 + 0.055 * u() : 0.055 + 0.045 * u();
      out.push({ x, y, r, kind: butte ? 1 : 2 });
    }
    // A near shoulder off to one side.
    if (u() < 0.34) {
      const side = u() < 0.5 ? -1 : 1;
      const x = 0.5 + side * (0.17 + 0.08 * u());
      const y = 0.42 + 0.08 * u();
      out.push({ x, y, r: 0.085 + 0.045 * u(), kind: 1 });
    }
  }
  while (out.length < 3) out.push({ x: 0, y: 0, r: 0, kind: 0 });
  return out.slice(0, 3);
}

/** Tilted strata: the rock hardness follows them, so erosion carves ledges. */
export function planBedding(seed: number, form: number): Bedding {
  const u = gen(seed, 8191, 0xbed0);
  const dip = 0.18 + 0.42 * u();
  const az = 2 * Math.PI * u();
  const spacing = 9 + 16 * u();
  const strength = form === FORM.dunes ? 0 : form === FORM.ice ? 0.35 : form === FORM.volcano ? 0.3 : 0.7;
  return { normal: [Math.sin(dip) * Math.cos(az), Math.cos(dip), Math.sin(dip) * Math.sin(az)], spacing, strength };
}

/** Forms whose valleys carry rivers: drained, and their discharge kept in the map. */
export const isHydraulicForm = (form: number) => form === FORM.alpine || form === FORM.mesa || form === FORM.hills || form === FORM.badlands;

export function thermalIterations(form: number): number {
  if (form === FORM.dunes) return 0;
  if (form === FORM.volcano) return 18;
  if (form === FORM.ice) return 26;
  return 46;
}

export function planTerrain(seed: number, form: number, f1 = 0.5, f2 = 0.5, sea = 0): TerrainPlan {
  const wind = form === FORM.dunes || form === FORM.ice;
  return {
    seed,
    form,
    f1,
    f2,
    sea,
    craters: planCraters(seed, form),
    landmarks: planLandmarks(seed, form),
    bedding: planBedding(seed, form),
    hydraulic: isHydraulicForm(form),
    thermalIters: thermalIterations(form),
    rill: {
      wind,
      amp: wind ? 0.0055 : form === FORM.volcano ? 0.008 : 0.014,
      freq: wind ? 58 : 33,
      bearing: 2 * Math.PI * gen(seed, 6151, 0x1d0a)(),
    },
  };
}

/**
 * The repose threshold between two texels of a map of `res` texels. The
 * thresholds are height steps per texel of the full 2048 map; a smaller bake
 * takes the same slope, so a preview slumps like the real landing.
 */
export function reposeThreshold(hardA: number, hardB: number, res: number, talus = THERMAL_TALUS): number {
  const k = 0.5 * (hardA + hardB);
  return (0.003 + (0.029 - 0.003) * k) * (talus / THERMAL_TALUS) * (TER_HRES / res);
}

/**
 * One thermal step on a CPU grid, the same arithmetic as the GPU pass: every
 * pair of neighbours exchanges the excess over its shared repose threshold,
 * so what one texel loses its neighbour gains. Edges read themselves.
 */
export function thermalStep(h: Float32Array, hard: Float32Array, n: number, res = n): Float32Array {
  const out = new Float32Array(h.length);
  const at = (x: number, y: number) => Math.min(n - 1, Math.max(0, y)) * n + Math.min(n - 1, Math.max(0, x));
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const i = y * n + x;
      let flux = 0;
      for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
        const j = at(x + dx, y + dy);
        const d = h[j] - h[i];
        const t = reposeThreshold(hard[i], hard[j], res);
        if (Math.abs(d) > t) flux += Math.sign(d) * (Math.abs(d) - t);
      }
      out[i] = Math.min(1, Math.max(0, h[i] + THERMAL_STRENGTH * flux));
    }
  }
  return out;
}

// ---------------------------------------------------------- shader chunks ---

/** Gradient noise and its fractal sums, shared by the bake, the ground and the boulders. */
export const TER_NOISE = /* glsl */ `
vec2 thash2(vec2 p) {
  vec3 p3 = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.xx + p3.yz) * p3.zy);
}
vec2 tgrad(vec2 i) {
  float a = 6.2831853 * thash2(i).x;
  return vec2(cos(a), sin(a));
}
// Gradient noise, about -1..1.
float tnoise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float a = dot(tgrad(i), f);
  float b = dot(tgrad(i + vec2(1.0, 0.0)), f - vec2(1.0, 0.0));
  float c = dot(tgrad(i + vec2(0.0, 1.0)), f - vec2(0.0, 1.0));
  float d = dot(tgrad(i + vec2(1.0, 1.0)), f - vec2(1.0, 1.0));
  return 1.4 * mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
const mat2 TROT = mat2(0.80, 0.60, -0.60, 0.80);
// Six octaves, lacunarity 2.02, about -1..1.
float tfbm(vec2 p) {
  float s = 0.0, a = 0.5, n = 0.0;
  for (int i = 0; i < 6; i++) {
    s += a * tnoise(p);
    n += a;
    p = TROT * p * 2.02 + vec2(1.7, 9.2);
    a *= 0.5;
  }
  return s / n;
}
float tfbm(vec2 p, float s) { return tfbm(p + s * vec2(1.37, 0.71)); }
// Six squared ridged octaves, lacunarity 2.03, 0..1.
float tridged(vec2 p) {
  float s = 0.0, a = 0.5, n = 0.0;
  for (int i = 0; i < 6; i++) {
    float r = 1.0 - abs(tnoise(p));
    s += a * r * r;
    n += a;
    p = TROT * p * 2.03 + vec2(5.3, 2.9);
    a *= 0.5;
  }
  return s / n;
}
float tridged(vec2 p, float s) { return tridged(p + s * vec2(0.83, 1.19)); }
`;

const HEIGHT_FS = /* glsl */ `
uniform float uSeed, uForm, uF1, uF2, uSea, uBedS, uBedK;
uniform vec3 uBedN;
uniform vec3 uCr[12];
uniform vec4 uLm[3];
varying vec2 vUv;
${TER_NOISE}
float tri(float x) { return 1.0 - abs(2.0 * fract(x) - 1.0); }
float landform(vec2 xz, int form) {
  vec2 p = 3.0 * xz;
  float h = 0.0;
  if (form == 0) {
    float A = 0.35 + 0.4 * uF2;
    vec2 q = p + A * vec2(tfbm(0.5 * p + 1.3), tfbm(0.5 * p + 7.7));
    float ranges = tridged(vec2(q.x * 1.15, q.y * (2.0 + 1.4 * uF1)));
    float mass = smoothstep(0.32, 0.72, tfbm(0.55 * q) * 0.5 + 0.5);
    h = pow(ranges, 1.35) * mass + 0.10 * (1.0 - mass) * (0.6 + 0.8 * ranges);
  } else if (form == 1) {
    float mega = tfbm(0.6 * p) * 0.5 + 0.5;
    float d = (p.x + p.y) * 0.7 + 0.05 * tfbm(1.3 * p + 4.0);
    float per = 30.0 + 34.0 * uF1;
    // The period counts crests over the wind line of the whole frame (a few
    // hundred metres apart: slip faces near the angle of repose).
    float dune = pow(1.0 - abs(2.0 * fract(d * per / 12.0) - 1.0), 1.6);
    float dune2 = pow(1.0 - abs(2.0 * fract(d * per * 3.73 / 12.0 + 2.17) - 1.0), 1.7);
    float ripple = 0.5 + 0.5 * sin(260.0 * d + 6.0 * tfbm(4.0 * p));
    float flank = (1.0 - smoothstep(0.55, 0.95, dune)) * (1.0 - smoothstep(0.55, 0.95, dune2));
    h = mega * (0.24 + 0.2 * uF2) + 0.30 * dune * (0.55 + 0.45 * smoothstep(0.3, 0.8, mega))
      + 0.085 * dune2 * (0.45 + 0.55 * smoothstep(0.25, 0.75, mega)) + 0.02 * ripple * flank;
  } else if (form == 2) {
    float base = tfbm(0.8 * p) * 0.5 + 0.5;
    float nT = 2.5 + 2.0 * uF1;
    float t = base * nT;
    float terrace = (floor(t) + smoothstep(0.42, 0.58, fract(t))) / nT;
    float canyons = smoothstep(0.45, 0.75, tridged(p * (0.7 + 0.5 * uF2)));
    h = 0.85 * terrace - 0.35 * canyons * smoothstep(0.15, 0.45, terrace) + 0.10;
  } else if (form == 3) {
    vec2 q = xz * (2.0 + 1.2 * uF1);
    float base = tfbm(0.5 * q) * 0.5 + 0.5;
    float swell = tfbm(q + 3.1) * 0.5 + 0.5;
    float detail = tfbm(4.0 * q + 8.0) * 0.5 + 0.5;
    h = 0.34 * pow(base, 1.15) + 0.56 * swell * swell + detail * (0.08 + 0.08 * uF2) + 0.13 * tridged(2.0 * q) * smoothstep(0.35, 0.80, base);
  } else if (form == 4) {
    float base = tfbm(0.7 * p) * 0.5 + 0.5;
    float gullies = pow(tridged(9.0 * p + 1.7), 2.0);
    h = 0.40 * base + 0.42 * pow(tridged(p * (3.6 + 2.6 * uF1) + 7.0), 3.0 + 2.0 * uF2) * smoothstep(0.30, 0.55, base) - 0.12 * gullies;
  } else if (form == 5) {
    h = 0.16 * (tfbm(p) * 0.5 + 0.5) + 0.06 * tridged(2.0 * p);
  } else if (form == 6) {
    h = 0.16 * (tfbm(p) * 0.5 + 0.5) + 0.05 * tridged(2.0 * p) + 0.30;
    for (int i = 0; i < 12; i++) {
      float R = uCr[i].z;
      if (R <= 0.0) continue;
      float d = length(p - uCr[i].xy) / R;
      h += -0.32 * R * smoothstep(1.05, 0.0, d) + 0.30 * R * exp(-pow((d - 1.0) * 3.2, 2.0));
    }
  } else {
    float sheet = 0.30 * (tfbm(0.8 * p) * 0.5 + 0.5);
    float fr = mix(0.75, 1.30, tfbm(0.2 * p + 9.0) * 0.5 + 0.5);
    float w = 2.6 * tfbm(0.35 * p + 5.0);
    float r1 = pow(tri((2.4 * p.x + 1.2 * p.y) * fr + w), 2.5);
    float r2 = pow(tri((2.0 * p.y - 0.9 * p.x) * fr + w), 2.5);
    h = sheet + 0.34 * r1 + 0.22 * r2;
  }
  return h;
}
void main() {
  vec2 uv = vUv;
  int form = int(uForm + 0.5);
  float ang = 6.2831853 * fract(0.731 * uSeed);
  float ca = cos(ang), sa = sin(ang);
  vec2 c = uv - 0.5;
  vec2 xz = vec2(ca * c.x - sa * c.y, sa * c.x + ca * c.y) + 0.137 * uSeed;
  float h = landform(xz, form);
  // The camera's basin: crushed toward the waterline (0 on a dry landing), so
  // no ground crosses it, with a wandering edge.
  float bd = distance(uv, vec2(0.5, 0.388)) * (0.82 + 0.36 * (tfbm(3.4 * uv) * 0.5 + 0.5));
  float basin = smoothstep(0.045, 0.130, bd);
  h = uSea + (h - uSea) * mix(0.30, 1.0, basin);
  // Low foreground mounds; on a sea landing they fade at the waterline rather
  // than lift the sea floor through it.
  float mound = (tridged(130.0 * uv) - 0.35) * 0.012 * smoothstep(0.35, 0.10, h);
  if (uSea > 0.0) mound *= smoothstep(0.0, 0.02, abs(h - uSea));
  h += mound;
  for (int i = 0; i < 3; i++) {
    vec4 L = uLm[i];
    if (L.w < 0.5 || L.z <= 0.0) continue;
    float d = distance(uv, L.xy) / L.z;
    if (d > 1.35) continue;
    if (L.w < 1.5) h += (0.40 * smoothstep(0.72, 0.46, d) + 0.16 * smoothstep(1.0, 0.62, d)) * (1.0 - 0.16 * tridged(46.0 * uv));
    else h += 0.12 * smoothstep(1.2, 0.15, d) + 0.52 * pow(tridged(54.0 * uv + 7.0), 4.0) * smoothstep(1.05, 0.25, d);
  }
  float lava = 0.0;
  if (form == 5) {
    vec2 vc = vec2(0.5 + 0.12 * (uF1 - 0.5), 0.585 + 0.07 * uF2);
    float d = distance(uv, vc);
    float drainage = pow(tridged(22.0 * uv + 3.0), 3.0);
    float flank = smoothstep(0.012, 0.05, d) * smoothstep(0.20, 0.06, d);
    h += 0.56 * exp(-pow(9.6 * d, 1.35)) - 0.055 * drainage * flank;
    h += -0.21 * smoothstep(0.042, 0.023, d) + 0.085 * exp(-pow((d - 0.046) * 44.0, 2.0));
    lava = clamp(max(2.0 * drainage * flank, 0.9 * smoothstep(0.03, 0.004, d)), 0.0, 1.0);
  }
  float bed = 0.5 + 0.5 * sin(dot(vec3(xz.x, 2.6 * h, xz.y), uBedN) * uBedS);
  float hard = clamp(mix(tfbm(1.7 * xz, 0.9 * uSeed) * 0.5 + 0.5, bed, uBedK), 0.0, 1.0);
  gl_FragColor = vec4(clamp(h, 0.0, 1.0), lava, hard, 1.0);
}`;

// Drainage: the height averaged down to the small grid (r height, g water, b discharge).
const HYD_DOWN_FS = /* glsl */ `
uniform sampler2D uSrc;
uniform float uTexel;
varying vec2 vUv;
void main() {
  // Four bilinear taps a quarter of a grid cell from its centre.
  float o = 0.25 * uTexel;
  float h = 0.25 * (texture2D(uSrc, vUv + vec2(-o, -o)).r + texture2D(uSrc, vUv + vec2(o, -o)).r
    + texture2D(uSrc, vUv + vec2(-o, o)).r + texture2D(uSrc, vUv + vec2(o, o)).r);
  gl_FragColor = vec4(h, 0.0, 0.0, 1.0);
}`;

const HYD_STEP_FS = /* glsl */ `
uniform sampler2D uSrc;
uniform float uTexel;
varying vec2 vUv;
const float RAIN = 0.010;
float surf(vec2 uv) { vec4 c = texture2D(uSrc, uv); return c.r + c.g + RAIN; }
void main() {
  vec4 c = texture2D(uSrc, vUv);
  float w = c.g + RAIN;
  float s = c.r + w;
  float out_ = 0.0, in_ = 0.0;
  float n[4];
  n[0] = surf(vUv + vec2(uTexel, 0.0));
  n[1] = surf(vUv - vec2(uTexel, 0.0));
  n[2] = surf(vUv + vec2(0.0, uTexel));
  n[3] = surf(vUv - vec2(0.0, uTexel));
  for (int i = 0; i < 4; i++) {
    out_ += max(s - n[i], 0.0);
    in_ += max(n[i] - s, 0.0);
  }
  float nw = min(max(w + 0.20 * (in_ - out_), 0.0) * (1.0 - 0.020), 0.30);
  float carve = 0.010 * in_ * smoothstep(0.004, 0.03, w);
  // True sinks fill instead of pitting.
  float deposit = 0.010 * max(in_ - out_, 0.0);
  float q = mix(c.b, in_, 0.08);
  gl_FragColor = vec4(clamp(c.r - carve + deposit, 0.0, 1.0), nw, q, 1.0);
}`;

// The carve is low-frequency: the full map keeps its fine relief and loses
// only the drained difference; the discharge goes to alpha.
const HYD_APPLY_FS = /* glsl */ `
uniform sampler2D uSrc, uLow0, uLow1;
varying vec2 vUv;
void main() {
  vec4 c = texture2D(uSrc, vUv);
  vec4 e = texture2D(uLow1, vUv);
  float cut = max(texture2D(uLow0, vUv).r - e.r, 0.0);
  gl_FragColor = vec4(clamp(c.r - 2.5 * cut, 0.0, 1.0), c.g, c.b, e.b);
}`;

const THERMAL_FS = /* glsl */ `
uniform sampler2D uSrc;
uniform float uTexel, uTalusK;
varying vec2 vUv;
void main() {
  vec4 c = texture2D(uSrc, vUv);
  vec2 o[4];
  o[0] = vec2(uTexel, 0.0);
  o[1] = vec2(-uTexel, 0.0);
  o[2] = vec2(0.0, uTexel);
  o[3] = vec2(0.0, -uTexel);
  float flux = 0.0;
  for (int i = 0; i < 4; i++) {
    vec4 n = texture2D(uSrc, vUv + o[i]);
    float d = n.r - c.r;
    // Taken for the pair, so the exchange is antisymmetric and conserves height.
    float t = mix(0.0030, 0.0290, 0.5 * (c.b + n.b)) * uTalusK;
    if (abs(d) > t) flux += sign(d) * (abs(d) - t);
  }
  gl_FragColor = vec4(clamp(c.r + ${THERMAL_STRENGTH.toFixed(2)} * flux, 0.0, 1.0), c.g, c.b, c.a);
}`;

const RILL_FS = /* glsl */ `
uniform sampler2D uSrc;
uniform float uSeed, uWind, uAmp, uFreq, uBearing, uStep;
varying vec2 vUv;
${TER_NOISE}
float hAt(vec2 uv) { return texture2D(uSrc, uv).r; }
vec2 grad(vec2 uv, float s) {
  return vec2(hAt(uv + vec2(s, 0.0)) - hAt(uv - vec2(s, 0.0)), hAt(uv + vec2(0.0, s)) - hAt(uv - vec2(0.0, s))) / (2.0 * s);
}
void main() {
  vec4 c = texture2D(uSrc, vUv);
  float slope = length(grad(vUv, 8.0 * uStep)) * (${TER_HEIGHT.toFixed(1)} / ${TER_SIZE.toFixed(1)});
  vec2 flow;
  float mask;
  if (uWind > 0.5) {
    flow = vec2(cos(uBearing), sin(uBearing));
    mask = 1.0 - smoothstep(0.10, 0.34, slope);
  } else {
    // The wide stencil stays inside the map, so the border reads a real direction.
    float s = 64.0 * uStep;
    vec2 g = grad(clamp(vUv, vec2(s), vec2(1.0 - s)), s);
    flow = length(g) > 1e-6 ? -normalize(g) : vec2(1.0, 0.0);
    mask = smoothstep(0.16, 0.45, slope);
  }
  vec2 across = vec2(-flow.y, flow.x);
  vec2 pos = vUv - 0.5;
  vec2 q = vec2(dot(pos, flow) / 6.0, dot(pos, across)) * uFreq;
  float ch = pow(tridged(q, 3.1 * uSeed), 2.2);
  mask *= smoothstep(0.03, 0.12, c.r);
  gl_FragColor = vec4(clamp(c.r - uAmp * ch * mask, 0.0, 1.0), c.g, c.b, c.a);
}`;

const SHADE_FS = /* glsl */ `
uniform sampler2D uSrc;
uniform vec3 uSun;
uniform float uWet;
varying vec2 vUv;
float hAt(vec2 uv) { return texture2D(uSrc, uv).r; }
void main() {
  vec4 c = texture2D(uSrc, vUv);
  float h0 = c.r;
  float lxz = max(length(uSun.xz), 1e-3);
  vec2 dir = vec2(uSun.x, -uSun.z) / lxz;
  float rise = (uSun.y / lxz) * (${TER_SIZE.toFixed(1)} / ${TER_HEIGHT.toFixed(1)});
  float best = -1.0, bestT = 0.0;
  for (int i = 1; i <= 20; i++) {
    float t = 0.006 * float(i);
    float o = (hAt(vUv + dir * t) - h0 - t * rise) / (0.35 + 6.0 * t);
    if (o > best) { best = o; bestT = t; }
  }
  // Far ridges cast softer shadows; skylight always remains.
  float band = mix(0.09, 0.26, clamp(bestT / 0.12, 0.0, 1.0));
  float shadow = 1.0 - 0.80 * smoothstep(0.0, band, best);
  float ao = 0.0;
  for (int i = 0; i < 8; i++) {
    float a = 0.78539816 * float(i);
    float r = (i % 2 == 0) ? 0.010 : 0.028;
    ao += max(hAt(vUv + r * vec2(cos(a), sin(a))) - h0, 0.0);
  }
  float occ = 1.0 - clamp(1.6 * ao, 0.0, 0.58);
  gl_FragColor = vec4(h0, shadow, occ, uWet > 0.5 ? c.a : c.g);
}`;

// The walked corridor's strip, a few samples per probe texel, highest kept.
const PROBE_FS = /* glsl */ `
uniform sampler2D uSrc;
varying vec2 vUv;
void main() {
  vec2 lo = vec2(0.47, 0.352), hi = vec2(0.53, 0.428);
  vec2 cell = (hi - lo) / 16.0;
  vec2 p = mix(lo, hi, vUv);
  float m = 0.0;
  for (int y = -1; y <= 1; y++) for (int x = -1; x <= 1; x++) m = max(m, texture2D(uSrc, p + 0.5 * cell * vec2(x, y)).r);
  gl_FragColor = vec4(m, 0.0, 0.0, 1.0);
}`;

const DETAIL_FS = /* glsl */ `
uniform float uKind;
varying vec2 vUv;
${TER_NOISE}
vec2 cellDist(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  float d1 = 8.0, d2 = 8.0;
  for (int y = -1; y <= 1; y++) for (int x = -1; x <= 1; x++) {
    vec2 g = vec2(x, y);
    float d = length(g + thash2(i + g) - f);
    if (d < d1) { d2 = d1; d1 = d; } else if (d < d2) d2 = d;
  }
  return vec2(d1, d2);
}
float cellVal(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  float d1 = 8.0, v = 0.0;
  for (int y = -1; y <= 1; y++) for (int x = -1; x <= 1; x++) {
    vec2 g = vec2(x, y);
    vec2 h = thash2(i + g);
    float d = length(g + h - f);
    if (d < d1) { d1 = d; v = h.y; }
  }
  return v;
}
float polygons(vec2 p, float w) { vec2 d = cellDist(p); return 1.0 - smoothstep(0.0, w, d.y - d.x); }
void main() {
  vec2 uv = vUv;
  int kind = int(uKind + 0.5);
  vec2 p = 8.0 * uv + 7.13 * uKind;
  float fbm = tfbm(p) * 0.5 + 0.5;
  float n = tnoise(6.0 * p) * 0.5 + 0.5;
  float g;
  if (kind == 0) g = 0.6 * fbm + 0.4 * tridged(p);
  else if (kind == 1) g = pow(tridged(p), 2.2) * 0.5 + 0.16 * (0.5 + 0.5 * sin(24.0 * (8.0 * uv.y + 0.6 * tfbm(p)))) + 0.34 * fbm;
  else if (kind == 2) {
    vec2 wind = normalize(vec2(0.83, 0.56));
    g = 0.42 * fbm + 0.44 * pow(0.5 + 0.5 * sin(220.0 * dot(uv, wind) + 5.0 * tfbm(p)), 1.4);
  } else if (kind == 3) {
    float flakes = smoothstep(0.35, 0.75, cellVal(3.0 * p)) * smoothstep(0.02, 0.10, cellDist(3.0 * p).y - cellDist(3.0 * p).x);
    g = 0.55 * fbm + 0.32 * flakes + 0.10 * n;
  } else if (kind == 4) g = 0.42 * fbm + 0.4 * smoothstep(0.55, 0.85, tridged(p)) + 0.08 * n;
  else if (kind == 5) {
    float pits = smoothstep(0.05, 0.30, cellDist(5.0 * p + 3.0).x);
    g = 0.5 * fbm + 0.34 * pits + 0.06 * n + 0.22 * polygons(11.0 * uv, 0.030);
  } else {
    vec2 dir = normalize(vec2(-0.42, 0.91));
    g = 0.30 * fbm + 0.34 * pow(0.5 + 0.5 * sin(150.0 * dot(uv, dir) + 3.0 * tfbm(p)), 3.0) + 0.34 * polygons(7.0 * uv, 0.045);
  }
  g = clamp(g, 0.0, 1.0);
  gl_FragColor = vec4(g, g, g, 1.0);
}`;

// ------------------------------------------------------------------ baker ---

type Uniforms = Record<string, THREE.IUniform>;

/** Overrides for checks of the bake chain (the run never passes any). */
export interface BakeOptions {
  thermalIters?: number;
}

export interface TerrainBakerImpl extends TerrainBaker {
  bakeHeight(
    seed: number,
    form: number,
    sun: THREE.Vector3,
    f1?: number,
    f2?: number,
    seaLevel?: number,
    resolution?: number,
    opts?: BakeOptions,
  ): HeightTarget;
}

/** A bake program: one material kept compiled, its uniforms rewritten per pass. */
function program(fragment: string, uniforms: Uniforms): THREE.ShaderMaterial {
  return bakeMaterial(fragment, uniforms);
}

/** A render target of the height chain: half float, clamped, linear. */
function heightRT(size: number): THREE.WebGLRenderTarget {
  return new THREE.WebGLRenderTarget(size, size, {
    depthBuffer: false,
    type: THREE.HalfFloatType,
    format: THREE.RGBAFormat,
    minFilter: THREE.LinearFilter,
    magFilter: THREE.LinearFilter,
    wrapS: THREE.ClampToEdgeWrapping,
    wrapT: THREE.ClampToEdgeWrapping,
    generateMipmaps: false,
  });
}

export function createTerrainBaker(renderer: THREE.WebGLRenderer): TerrainBakerImpl {
  const gl = renderer.getContext() as WebGL2RenderingContext;
  const maxTex = renderer.capabilities.maxTextureSize;
  // Half-float colour targets: 8 bits would terrace smooth slopes.
  const halfOk = !!(gl.getExtension('EXT_color_buffer_float') || gl.getExtension('EXT_color_buffer_half_float'));

  const scene = new THREE.Scene();
  const cam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  const quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2));
  quad.frustumCulled = false;
  scene.add(quad);

  const U = {
    height: {
      uSeed: { value: 0 },
      uForm: { value: 0 },
      uF1: { value: 0.5 },
      uF2: { value: 0.5 },
      uSea: { value: 0 },
      uBedS: { value: 10 },
      uBedK: { value: 0 },
      uBedN: { value: new THREE.Vector3(0, 1, 0) },
      uCr: { value: Array.from({ length: 12 }, () => new THREE.Vector3()) },
      uLm: { value: Array.from({ length: 3 }, () => new THREE.Vector4()) },
    },
    hydDown: { uSrc: { value: null as THREE.Texture | null }, uTexel: { value: 1 / HYD_RES } },
    hydStep: { uSrc: { value: null as THREE.Texture | null }, uTexel: { value: 1 / HYD_RES } },
    hydApply: { uSrc: { value: null as THREE.Texture | null }, uLow0: { value: null as THREE.Texture | null }, uLow1: { value: null as THREE.Texture | null } },
    thermal: { uSrc: { value: null as THREE.Texture | null }, uTexel: { value: 1 / TER_HRES }, uTalusK: { value: 1 } },
    rill: {
      uSrc: { value: null as THREE.Texture | null },
      uSeed: { value: 0 },
      uWind: { value: 0 },
      uAmp: { value: 0 },
      uFreq: { value: 33 },
      uBearing: { value: 0 },
      uStep: { value: 1 / TER_HRES },
    },
    shade: { uSrc: { value: null as THREE.Texture | null }, uSun: { value: new THREE.Vector3(0, 1, 0) }, uWet: { value: 0 } },
    probe: { uSrc: { value: null as THREE.Texture | null } },
    detail: { uKind: { value: 0 } },
  };
  const P = {
    height: program(HEIGHT_FS, U.height),
    hydDown: program(HYD_DOWN_FS, U.hydDown),
    hydStep: program(HYD_STEP_FS, U.hydStep),
    hydApply: program(HYD_APPLY_FS, U.hydApply),
    thermal: program(THERMAL_FS, U.thermal),
    rill: program(RILL_FS, U.rill),
    shade: program(SHADE_FS, U.shade),
    probe: program(PROBE_FS, U.probe),
    detail: program(DETAIL_FS, U.detail),
  };

  function pass(mat: THREE.ShaderMaterial, target: THREE.WebGLRenderTarget): void {
    quad.material = mat;
    renderer.setRenderTarget(target);
    renderer.render(scene, cam);
  }

  // Scratch targets of the chain, kept for the last resolution baked.
  let scratch: { res: number; a: THREE.WebGLRenderTarget; b: THREE.WebGLRenderTarget } | null = null;
  let small: THREE.WebGLRenderTarget[] | null = null;
  let probeRT: THREE.WebGLRenderTarget | null = null;
  const probeBuf = new Uint8Array(16 * 16 * 4);

  function scratchFor(res: number) {
    if (scratch && scratch.res === res) return scratch;
    if (scratch) {
      scratch.a.dispose();
      scratch.b.dispose();
    }
    scratch = { res, a: heightRT(res), b: heightRT(res) };
    return scratch;
  }

  function checkGl(what: string, rts: THREE.WebGLRenderTarget[]): void {
    const err = gl.getError();
    if (err === gl.OUT_OF_MEMORY) {
      for (const rt of rts) rt.dispose();
      throw new Error(`vista terrain: out of GPU memory while ${what}`);
    }
  }

  function bakeHeight(
    seed: number,
    form: number,
    sun: THREE.Vector3,
    f1 = 0.5,
    f2 = 0.5,
    seaLevel = 0,
    resolution = TER_HRES,
    opts: BakeOptions = {},
  ): HeightTarget {
    if (!halfOk) throw new Error('vista terrain: this GPU cannot render to half-float targets');
    const res = Math.round(resolution);
    if (!(res >= 16) || res > maxTex) throw new Error(`vista terrain: a ${res}-texel height map exceeds this GPU (max ${maxTex})`);
    const plan = planTerrain(seed, Math.min(FORM_COUNT - 1, Math.max(0, Math.round(form))), f1, f2, Math.max(0, seaLevel || 0));
    if (opts.thermalIters !== undefined) plan.thermalIters = opts.thermalIters;
    const prev = renderer.getRenderTarget();
    const out = heightRT(res) as HeightTarget;
    out.texture.name = 'vista height';
    try {
      const { a, b } = scratchFor(res);
      const hu = U.height;
      hu.uSeed.value = plan.seed;
      hu.uForm.value = plan.form;
      hu.uF1.value = plan.f1;
      hu.uF2.value = plan.f2;
      hu.uSea.value = plan.sea;
      hu.uBedN.value.set(...plan.bedding.normal);
      hu.uBedS.value = plan.bedding.spacing;
      hu.uBedK.value = plan.bedding.strength;
      plan.craters.forEach((c, i) => hu.uCr.value[i].set(c.x, c.y, c.r));
      plan.landmarks.forEach((l, i) => hu.uLm.value[i].set(l.x, l.y, l.r, l.kind));
      pass(P.height, a);
      let cur = a;
      let alt = b;
      const swap = () => {
        const t = cur;
        cur = alt;
        alt = t;
      };

      if (plan.hydraulic) {
        // A preview bake drains a grid no finer than itself.
        const hres = Math.min(HYD_RES, res);
        if (!small || small[0].width !== hres) {
          small?.forEach((rt) => rt.dispose());
          small = [heightRT(hres), heightRT(hres), heightRT(hres)];
        }
        const [low0, s1, s2] = small;
        U.hydStep.uTexel.value = 1 / hres;
        U.hydDown.uSrc.value = cur.texture;
        U.hydDown.uTexel.value = 1 / hres;
        pass(P.hydDown, low0);
        let hs = low0;
        let ht = s1;
        for (let i = 0; i < HYD_ITERS; i++) {
          U.hydStep.uSrc.value = hs.texture;
          pass(P.hydStep, ht);
          hs = ht;
          ht = ht === s1 ? s2 : s1;
        }
        U.hydApply.uSrc.value = cur.texture;
        U.hydApply.uLow0.value = low0.texture;
        U.hydApply.uLow1.value = hs.texture;
        pass(P.hydApply, alt);
        swap();
      }

      U.thermal.uTexel.value = 1 / res;
      U.thermal.uTalusK.value = TER_HRES / res;
      for (let i = 0; i < plan.thermalIters; i++) {
        U.thermal.uSrc.value = cur.texture;
        pass(P.thermal, alt);
        swap();
      }

      const ru = U.rill;
      ru.uSrc.value = cur.texture;
      ru.uSeed.value = plan.seed;
      ru.uWind.value = plan.rill.wind ? 1 : 0;
      ru.uAmp.value = plan.rill.amp;
      ru.uFreq.value = plan.rill.freq;
      ru.uBearing.value = plan.rill.bearing;
      // Gradient spans are those of the full map, at least one texel here.
      ru.uStep.value = Math.max(1 / TER_HRES, 1 / (8 * res));
      pass(P.rill, alt);
      swap();

      U.shade.uSrc.value = cur.texture;
      U.shade.uSun.value.copy(sun);
      U.shade.uWet.value = plan.hydraulic ? 1 : 0;
      pass(P.shade, out);

      if (!probeRT) {
        probeRT = new THREE.WebGLRenderTarget(16, 16, { depthBuffer: false, type: THREE.UnsignedByteType, minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter, generateMipmaps: false });
      }
      U.probe.uSrc.value = out.texture;
      pass(P.probe, probeRT);
      renderer.readRenderTargetPixels(probeRT, 0, 0, 16, 16, probeBuf);
      let hi = 0;
      for (let i = 0; i < probeBuf.length; i += 4) hi = Math.max(hi, probeBuf[i]);
      out.floorY = (hi / 255) * TER_HEIGHT;
      checkGl('baking the terrain', []);
    } catch (e) {
      out.dispose();
      throw e;
    } finally {
      renderer.setRenderTarget(prev);
      for (const k of ['hydDown', 'hydStep', 'hydApply', 'thermal', 'rill', 'shade', 'probe'] as const) {
        const u = U[k] as Record<string, THREE.IUniform>;
        for (const n of ['uSrc', 'uLow0', 'uLow1']) if (u[n]) u[n].value = null;
      }
    }
    return out;
  }

  // The seven micro-detail textures, painted once.
  const detailRTs: THREE.WebGLRenderTarget[] = [];
  const prev = renderer.getRenderTarget();
  try {
    for (let k = 0; k < DETAIL_KINDS; k++) {
      const rt = new THREE.WebGLRenderTarget(DETAIL_RES, DETAIL_RES, {
        depthBuffer: false,
        type: THREE.UnsignedByteType,
        minFilter: THREE.LinearMipmapLinearFilter,
        magFilter: THREE.LinearFilter,
        wrapS: THREE.MirroredRepeatWrapping,
        wrapT: THREE.MirroredRepeatWrapping,
        generateMipmaps: true,
        anisotropy: Math.min(4, renderer.capabilities.getMaxAnisotropy()),
      });
      rt.texture.name = `vista detail ${k}`;
      detailRTs.push(rt);
      U.detail.uKind.value = k;
      pass(P.detail, rt);
    }
    checkGl('painting the detail textures', detailRTs);
  } finally {
    renderer.setRenderTarget(prev);
  }
  const detail = detailRTs.map((rt) => rt.texture);

  return {
    bakeHeight,
    detail,
    warmUp() {
      const sun = new THREE.Vector3(0.5, 0.25, -0.8);
      bakeHeight(1.0, FORM.craters, sun, 0.5, 0.5, 0, 128).dispose();
      bakeHeight(1.0, FORM.badlands, sun, 0.5, 0.5, 0, 128).dispose();
    },
    dispose() {
      scratch?.a.dispose();
      scratch?.b.dispose();
      scratch = null;
      small?.forEach((rt) => rt.dispose());
      small = null;
      probeRT?.dispose();
      probeRT = null;
      detailRTs.forEach((rt) => rt.dispose());
      Object.values(P).forEach((m) => m.dispose());
      quad.geometry.dispose();
    },
  };
}
