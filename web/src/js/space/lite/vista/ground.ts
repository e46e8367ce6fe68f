// What a surface vista's camera sees below the horizon: the displaced terrain
// with its per-frame material, the flat sea of ocean landings, and the
// instanced boulders that sit on the baked ground, share its colour chain and
// light and cast baked shadows onto it. The terrain material's uniforms are the
// one air of the vista: the sea, the boulders and the sky's cloud sheets share
// them by reference. Everything lives on the vista layer, hidden until shown.
import * as THREE from 'three';
import { mkMat, fragOut } from '../panini';
import { mulberry32 } from '../seed';
import type { Tier } from '../quality';
import { VISTA_LAYER, type GroundLanding, type TerrainBaker, type VistaGround } from './contract';
import { TER_CAM_UV, TER_HEIGHT, TER_HRES, TER_SEA, TER_SEG, TER_SIZE } from './terrain';

export const BOULDER_N = [220, 900, 900] as const;
export const SEA_SIZE = 14000;
export const BSH_RES = 2048;
/** Boulders are not placed closer than this to the walked line, nor in this z span. */
export const CORRIDOR_HALF = 300;
export const CORRIDOR_Z1 = 1420;
/**
 * The photographic maps of the page's own assets, and their measured linear
 * means (divisors, so the modulation averages 1). The means are those of the
 * shipped files (web/tools/make-textures.mjs); a new map needs its own.
 */
export const GROUND_MAPS = {
  rock: { url: '/tex/rock_col.jpg', mean: [0.1626, 0.1368, 0.1119] },
  grass: { url: '/tex/grass_col.jpg', mean: [0.0793, 0.1515, 0.0268] },
  snow: { url: '/tex/snow_col.jpg', mean: [0.7853, 0.8193, 0.8737] },
  nrm: { url: '/tex/rock_nrm.jpg', mean: [0.5, 0.5, 1] },
} as const;

// ------------------------------------------------------------ rock shape ---

const cell = (nx: number, ny: number, nz: number, q: number, s: number) =>
  Math.abs((Math.sin((Math.round(q * nx) * 12.9 + Math.round(q * ny) * 78.2 + Math.round(q * nz) * 37.7 + s) * 43.758) % 1));

/**
 * A unit boulder: an icosphere whose radius is quantised by direction, so
 * vertices of one direction cell share it (flat faces meeting at edges, like
 * rock broken along joints), with a flattened base.
 */
export function makeRockGeo(seed: number, detail: number): THREE.BufferGeometry {
  const g = new THREE.IcosahedronGeometry(1, detail);
  const pos = g.getAttribute('position') as THREE.BufferAttribute;
  for (let i = 0; i < pos.count; i++) {
    const x = pos.getX(i);
    const y = pos.getY(i);
    const z = pos.getZ(i);
    const l = Math.hypot(x, y, z) || 1;
    const nx = x / l;
    const ny = y / l;
    const nz = z / l;
    const r = 0.62 + 0.52 * cell(nx, ny, nz, 1.6, seed) + 0.16 * cell(nx, ny, nz, 4.2, 3.1 * seed + 11);
    let py = ny * r;
    if (py < -0.25) py = -0.25 - 0.35 * (py + 0.25);
    pos.setXYZ(i, nx * r, py, nz * r);
  }
  pos.needsUpdate = true;
  g.computeVertexNormals();
  g.computeBoundingSphere();
  return g;
}

// -------------------------------------------------------- boulder plan ---

export interface BoulderPlacement {
  x: number;
  z: number;
  size: number;
  rotY: number;
  scale: [number, number, number];
}

/** The near end of the walked corridor for a walk speed (world units per second). */
export const corridorZ0 = (walk: number) => Math.min(780, 1120 - 30 * walk - 140);

/**
 * The boulders of a landing, in draw order: many small, a few large, scattered
 * over the ground ahead. The walked corridor is kept clear by pushing a rock
 * sideways out of it; the count and the draws stay the same.
 */
export function planBoulders(seed: number, walk: number, count: number): BoulderPlacement[] {
  const u = mulberry32((Math.floor(7919 * seed) ^ 0xb07d) >>> 0);
  const z0 = corridorZ0(walk);
  const out: BoulderPlacement[] = [];
  for (let i = 0; i < count; i++) {
    let x = 1700 * (2 * u() - 1);
    const z = 1250 - 3100 * u();
    const size = 3 + 23 * Math.pow(u(), 2.6);
    if (Math.abs(x) < CORRIDOR_HALF && z > z0 && z < CORRIDOR_Z1) x = (x < 0 ? -1 : 1) * (CORRIDOR_HALF + Math.abs(x));
    const rotY = 2 * Math.PI * u();
    const sx = size * (0.8 + 0.4 * u());
    const sy = size * (0.6 + 0.5 * u());
    const sz = size * (0.8 + 0.4 * u());
    out.push({ x, z, size, rotY, scale: [sx, sy, sz] });
  }
  return out;
}

/** The map coordinates of a world point of the terrain. */
export const worldToUv = (x: number, z: number): [number, number] => [x / TER_SIZE + 0.5, -z / TER_SIZE + 0.5];

const smooth = (a: number, b: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};

/**
 * Whether a boulder centred at (x, z) is drawn (and casts its shadow): inside
 * the map, on ground no steeper than 0.5, above the water, and kept by the
 * thinning that favours rough ground near the settled camera. The same test
 * as the boulder and shadow programs (BLD_KEEP), for plans and checks.
 */
export function boulderSurvives(
  x: number,
  z: number,
  height: (u: number, v: number) => number,
  sea: number,
  camRef: { x: number; z: number },
  texel = 1 / TER_HRES,
): boolean {
  const [u, v] = worldToUv(x, z);
  if (Math.abs(u - 0.5) >= 0.49 || Math.abs(v - 0.5) >= 0.49) return false;
  const h = height(u, v);
  const hl = height(u - texel, v);
  const hr = height(u + texel, v);
  const hd = height(u, v - texel);
  const hu = height(u, v + texel);
  const n = [(hl - hr) * TER_HEIGHT, 2 * TER_SIZE * texel, (hu - hd) * TER_HEIGHT];
  const slope = 1 - n[1] / Math.hypot(n[0], n[1], n[2]);
  if (slope > 0.5) return false;
  if (h < Math.max(sea + 0.012, 0.05)) return false;
  const rough = Math.abs(hl + hr + hd + hu - 4 * h) * 75;
  const keep = Math.min(1, Math.max(0, 0.06 + 1.9 * rough)) * (1 - smooth(700, 1900, Math.hypot(x - camRef.x, z - camRef.z)));
  const rnd = (((Math.sin(x * 41.13 + z * 289.7) * 24634.6) % 1) + 1) % 1;
  return rnd <= keep;
}

// --------------------------------------------------------- shader chunks ---

/** The uniforms every vista ground program reads. */
const TER_UNI = /* glsl */ `
uniform sampler2D uH, uDetail, uGeneric, uTexRock, uTexGrass, uTexSnow, uTexNrm, uBSh;
uniform float uHeight, uSize, uTexel, uSeedT, uVeg, uFogK, uFogY0, uFogH, uFogB, uGHazeK, uSea, uWet;
uniform float uTexK, uSpecK, uRichK, uCloudSh, uCloudSeed, uCloudT, uBShOn;
uniform vec3 uSun, uSunCol, uRockLo, uRockHi, uRockLo2, uRockHi2, uOxide, uLoose, uSnow, uSkyLo, uSkyHi, uCam, uCamRef;
uniform vec2 uCloudW;
const vec2 CAM_UV = vec2(${TER_CAM_UV[0]}, ${TER_CAM_UV[1]});
`;

/** Rock families, curvature, sand and the cloud deck's shadow. */
export const TER_LITH = /* glsl */ `
float lithH(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float lithN(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  return mix(mix(lithH(i), lithH(i + vec2(1.0, 0.0)), u.x), mix(lithH(i + vec2(0.0, 1.0)), lithH(i + vec2(1.0, 1.0)), u.x), u.y);
}
// The two rock families, mixed over broad provinces.
void terLith(vec2 uv, vec3 lo1, vec3 hi1, vec3 lo2, vec3 hi2, float seed, out vec3 lo, out vec3 hi) {
  float k = smoothstep(0.34, 0.66, lithN(3.7 * uv + seed));
  lo = mix(lo1, lo2, k);
  hi = mix(hi1, hi2, k);
}
// Positive on crests, negative in hollows.
float terCav(float h, float hl, float hr, float hd, float hu) { return clamp((4.0 * h - hl - hr - hd - hu) * 70.0, -1.0, 1.0); }
vec3 terBase(vec3 lo, vec3 hi, float h) { return mix(lo, hi, smoothstep(0.08, 0.62, h)); }
float terSand(float h, float hollow, float slope) { return max(smoothstep(0.16, 0.02, h), 0.85 * hollow) * smoothstep(0.26, 0.06, slope); }
vec3 terSandMix(vec3 c, vec3 hi, vec3 loose, float sand) { return mix(c, mix(hi, loose, 0.5), 0.62 * sand); }
float cloudShadow(vec3 p, vec3 sun, vec2 drift, float seed, float strength) {
  if (strength <= 0.0) return 1.0;
  vec2 cp = p.xz - sun.xz * (2600.0 - p.y) / max(sun.y, 0.14);
  vec2 w = (cp + drift) * 0.00036 + seed;
  float field = 0.56 * lithN(w) + 0.30 * lithN(2.5 * w + vec2(3.1, 1.7)) + 0.20 * lithN(6.2 * w + vec2(0.4, 5.2));
  return 1.0 - 0.60 * strength * smoothstep(0.52, 0.74, field);
}
`;

/** The valley haze and the ground drift. */
export const TER_AIR = /* glsl */ `
float airDens(float camY, float py, float datum, float scaleH) {
  return exp(-max((camY + py) * 0.5 - datum, 0.0) / max(scaleH, 1.0));
}
float airDrift(float py, float dist, float dens, float datum, float k, float gate) {
  if (k <= 0.0) return 0.0;
  return (1.0 - exp(-4.2 * dist * dens)) * exp(-max(py - datum - 30.0, 0.0) / 95.0) * k * gate;
}
`;

// Distant ground, sea and boulders dissolve into one haze at one rate.
const HAZE = /* glsl */ `
vec3 vistaHaze(vec3 col, vec3 p) {
  vec3 d = p - uCam;
  float dist = length(d);
  vec3 dir = d / max(dist, 1e-3);
  float dens = clamp(airDens(uCam.y, p.y, uFogY0, uFogH), 0.35, 2.4);
  float fog = (1.0 - exp(-dist * uFogK)) * mix(1.0, dens, uFogB);
  // The plane's edge always dissolves.
  fog = max(fog, smoothstep(4100.0, 5200.0, dist));
  float el = clamp(dir.y, 0.0, 1.0);
  vec2 dh = normalize(dir.xz + 1e-6);
  vec2 sh = normalize(uSun.xz + 1e-6);
  float toSun = max(dot(dh, sh), 0.0);
  vec3 haze = mix(uSkyLo, uSkyHi, pow(el, 0.55)) * (1.0 + 0.34 * toSun * (1.0 - el));
  // Blue reaches the horizon first.
  vec3 f3 = clamp(1.04 * fog * vec3(0.72, 1.0, 1.35), 0.0, 1.0);
  col = mix(col, haze, f3);
  float drift = clamp(airDrift(p.y, dist, uFogK * dens, uFogY0, uGHazeK, uFogB), 0.0, 0.72);
  return mix(col, 1.06 * haze, drift);
}
`;

/** Which boulders live: one answer for the rock and its shadow, measured from the settled camera. */
export const BLD_KEEP = /* glsl */ `
float bldRand(vec2 c) { return fract(sin(dot(c, vec2(41.13, 289.7))) * 24634.6); }
float bldKeep(float h, float hl, float hr, float hd, float hu, vec2 cxz) {
  float rough = abs(hl + hr + hd + hu - 4.0 * h) * 75.0;
  return clamp(0.06 + 1.9 * rough, 0.0, 1.0) * (1.0 - smoothstep(700.0, 1900.0, distance(cxz, uCamRef.xz)));
}
vec2 bldUv(vec3 c) { return vec2(c.x / uSize + 0.5, -c.z / uSize + 0.5); }
// Survival of the instance centred at c; also hands back the ground there.
float bldSurvive(vec3 c, out float h, out vec3 n) {
  vec2 uv = bldUv(c);
  h = texture2D(uH, uv).r;
  float hl = texture2D(uH, uv - vec2(uTexel, 0.0)).r;
  float hr = texture2D(uH, uv + vec2(uTexel, 0.0)).r;
  float hd = texture2D(uH, uv - vec2(0.0, uTexel)).r;
  float hu = texture2D(uH, uv + vec2(0.0, uTexel)).r;
  n = normalize(vec3((hl - hr) * uHeight, 2.0 * uSize * uTexel, (hu - hd) * uHeight));
  float slope = 1.0 - n.y;
  float m = step(abs(uv.x - 0.5), 0.49) * step(abs(uv.y - 0.5), 0.49);
  m *= step(slope, 0.5) * step(max(uSea + 0.012, 0.05), h);
  if (bldRand(c.xz) > bldKeep(h, hl, hr, hd, hu, c.xz)) m = 0.0;
  return m;
}
float terRim(vec2 uv) { return 320.0 * smoothstep(0.445, 0.50, distance(uv, CAM_UV)); }
`;

// ----------------------------------------------------------- programs ---

const TERRAIN_VS = /* glsl */ `
${TER_UNI}
varying vec2 vUv;
varying vec3 vW;
void main() {
  vUv = uv;
  vec3 p = position;
  p.y += texture2D(uH, uv).r * uHeight;
  // The plane's rim sinks below the horizon.
  p.y -= 320.0 * smoothstep(0.445, 0.50, distance(uv, CAM_UV));
  vec4 w = modelMatrix * vec4(p, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const TERRAIN_FS = /* glsl */ `
${TER_UNI}
${TER_LITH}
${TER_AIR}
${HAZE}
varying vec2 vUv;
varying vec3 vW;
float det(vec2 c) { return texture2D(uDetail, c).r; }
// A per-region offset breaks the tile repeat: a value-noise field picks one of
// eight offsets, blended across region borders.
vec2 tileOff(vec2 c, out vec2 o2, out float k) {
  float n = lithN(c) * 8.0;
  float i = floor(n);
  k = smoothstep(0.35, 0.65, fract(n));
  o2 = vec2(lithH(vec2(i + 1.0, 3.7)), lithH(vec2(i + 1.0, 9.1)));
  return vec2(lithH(vec2(i, 3.7)), lithH(vec2(i, 9.1)));
}
float detB(vec2 c, float fieldK) {
  vec2 o2; float k;
  vec2 o1 = tileOff(c * fieldK, o2, k);
  return mix(det(c + o1), det(c + o2), k);
}
vec3 mapB(sampler2D t, vec2 c, vec2 o1, vec2 o2, float k) { return mix(texture2D(t, c + o1).rgb, texture2D(t, c + o2).rgb, k); }
void main() {
  vec2 uv = vUv;
  vec4 H = texture2D(uH, uv);
  float h = H.r, shadow = H.g, occ = H.b, chan = H.a;
  float hl = texture2D(uH, uv - vec2(uTexel, 0.0)).r;
  float hr = texture2D(uH, uv + vec2(uTexel, 0.0)).r;
  float hd = texture2D(uH, uv - vec2(0.0, uTexel)).r;
  float hu = texture2D(uH, uv + vec2(0.0, uTexel)).r;
  vec3 ns = normalize(vec3((hl - hr) * uHeight, 2.0 * uSize * uTexel, (hu - hd) * uHeight));
  vec3 n = ns;
  vec3 toCam = uCam - vW;
  float dist = length(toCam);
  vec3 V = toCam / max(dist, 1e-3);
  vec3 L = normalize(uSun);
  float slope = 1.0 - ns.y;
#if RICH
  // Micro-relief from the landform's detail, from the side on steep faces.
  {
    float fade = 1.0 - smoothstep(300.0, 1400.0, dist);
    if (fade > 0.0) {
      // The detail is relief of about two world units per step: gradients per 1/96 of a tile.
      float e = 1.0 / 512.0;
      float gk = 1.0 / (2.0 * e * 96.0);
      vec2 ct = 48.0 * uv;
      vec2 gt = vec2(detB(ct + vec2(e, 0.0), 0.12) - detB(ct - vec2(e, 0.0), 0.12), detB(ct + vec2(0.0, e), 0.12) - detB(ct - vec2(0.0, e), 0.12)) * gk;
      float side = smoothstep(0.40, 0.75, slope);
      vec3 g = vec3(gt.x, 0.0, -gt.y);
      if (side > 0.0) {
        vec2 cs = 48.0 * (abs(ns.x) > abs(ns.z) ? vW.zy : vW.xy) / uSize;
        float gs = (detB(cs + vec2(e, 0.0), 0.12) - detB(cs - vec2(e, 0.0), 0.12)) * gk;
        float gv = (detB(cs + vec2(0.0, e), 0.12) - detB(cs - vec2(0.0, e), 0.12)) * gk;
        vec3 gSide = abs(ns.x) > abs(ns.z) ? vec3(0.0, gv, gs) : vec3(gs, gv, 0.0);
        g = mix(g, gSide, side);
      }
      float graze = smoothstep(0.06, 0.34, max(dot(ns, V), 0.0));
      n = normalize(n - 1.4 * g * fade * graze);
    }
  }
#endif
  float lit = clamp((dot(n, L) + 0.28) / 1.28, 0.0, 1.0);
  float cav = terCav(h, hl, hr, hd, hu);
  float hollow = max(-cav, 0.0);
  // Albedo.
  float macro = detB(3.0 * uv, 0.7);
  float macro2 = detB(11.0 * uv + 0.37, 0.7);
  vec3 lo, hi;
  terLith(uv, uRockLo, uRockHi, uRockLo2, uRockHi2, uSeedT, lo, hi);
  vec3 alb = terBase(lo, hi, h);
  alb = mix(alb, hi * uOxide, 0.42 * smoothstep(0.55, 0.85, macro));
  alb = mix(alb, lo * vec3(0.82, 0.95, 1.22), 0.30 * smoothstep(0.60, 0.90, macro2));
  alb *= 0.80 + 0.40 * macro;
  vec3 strata = mix(vec3(1.20, 1.00, 0.82), vec3(0.84, 0.90, 1.08), 0.5 + 0.5 * sin(23.0 * h + 3.0 * macro2));
  alb = mix(alb, alb * strata, (0.5 + 0.5 * sin(60.0 * h + 4.0 * macro)) * smoothstep(0.22, 0.58, slope) * 0.55);
  alb = mix(alb, mix(lo, hi, 0.35) * 0.75, 0.85 * smoothstep(0.64, 0.97, slope));
  float sand = terSand(h, hollow, slope);
  alb = terSandMix(alb, hi, uLoose, sand);
#if RICH
  alb = mix(alb, alb * vec3(0.62, 0.66, 0.62), 0.52 * smoothstep(0.45, 0.86, detB(1.7 * uv + 0.61, 0.7)) * smoothstep(0.58, 0.14, slope));
  alb = mix(alb, alb * (uLoose / max(dot(uLoose, vec3(1.0 / 3.0)), 1e-3)), 0.38 * smoothstep(0.62, 0.93, detB(6.3 * uv + 0.19, 0.7)));
#endif
  float gentle = smoothstep(0.30, 0.10, slope);
  if (uVeg > 0.5) {
    vec3 grass = mix(vec3(0.26, 0.31, 0.09), vec3(0.10, 0.29, 0.12), clamp(smoothstep(0.72, 0.35, macro2) + 0.45 * hollow, 0.0, 1.0)) * (0.84 + 0.32 * macro);
    vec3 moss = vec3(0.25, 0.30, 0.20) * (0.85 + 0.30 * macro2);
    alb = mix(alb, grass, gentle * smoothstep(0.45, 0.15, h) * 0.85);
    alb = mix(alb, moss, gentle * smoothstep(0.25, 0.55, h) * 0.55);
  }
  float snow = smoothstep(0.70, 0.90, h + 0.06 * macro2) * smoothstep(0.60, 0.20, slope);
  alb = mix(alb, uSnow, snow);
#if RICH
  // Photographic grain, once all four maps have decoded.
  if (uTexK > 0.5) {
    float fade = 1.0 - smoothstep(900.0, 3000.0, dist);
    if (fade > 0.0) {
      vec3 tw = pow(abs(ns), vec3(4.0));
      tw /= tw.x + tw.y + tw.z;
      vec2 o2; float k;
      vec2 o1 = tileOff(vW.xz * 0.3 * 0.0075, o2, k);
      vec3 rockM = (tw.x * mapB(uTexRock, vW.zy * 0.0075, o1, o2, k) + tw.y * mapB(uTexRock, vW.xz * 0.0075, o1, o2, k)
        + tw.z * mapB(uTexRock, vW.xy * 0.0075, o1, o2, k)) / vec3(${GROUND_MAPS.rock.mean.join(', ')});
      vec3 m = rockM;
      if (uVeg > 0.5) {
        vec3 grassM = mapB(uTexGrass, vW.xz * 0.0075, o1, o2, k) / vec3(${GROUND_MAPS.grass.mean.join(', ')});
        m = mix(m, grassM, gentle * smoothstep(0.45, 0.15, h));
      }
      vec3 snowM = mapB(uTexSnow, vW.xz * 0.0075, o1, o2, k) / vec3(${GROUND_MAPS.snow.mean.join(', ')});
      m = mix(m, snowM, snow);
      alb *= mix(vec3(1.0), m, 0.45 * fade);
      float nf = 1.0 - smoothstep(300.0, 900.0, dist);
      if (nf > 0.0) {
        vec3 tn = mapB(uTexNrm, vW.xz * 0.015, o1, o2, k) * 2.0 - 1.0;
        n = normalize(n + vec3(tn.x, 0.0, -tn.y) * mix(0.70, 0.30, snow) * nf);
        lit = clamp((dot(n, L) + 0.28) / 1.28, 0.0, 1.0);
      }
    }
  }
#endif
  if (uSea > 0.0 && h > uSea) alb = mix(alb, vec3(0.90, 0.92, 0.92), exp(-pow((h - uSea) * 90.0, 2.0)) * (0.35 + 0.45 * macro2));
  alb *= 1.0 + 0.18 * cav;
  // Light.
  float key = pow(lit, 1.12);
  vec3 sky = mix(0.85 * uSkyLo, 2.0 * uSkyHi + vec3(0.035, 0.045, 0.065), 0.35 + 0.65 * n.y);
  float bsh = 1.0 - min(3.2 * texture2D(uBSh, uv).r, 0.90) * uBShOn;
  float csh = cloudShadow(vW, L, uCloudW * uCloudT * 1e5, uCloudSeed, uCloudSh);
  vec3 col = alb * (uSunCol * key * shadow * bsh * csh + 0.85 * sky * occ * (0.45 + 0.55 * bsh));
  float wet = 0.0;
  if (uWet > 0.5) {
    // Trunks run wider than tributaries.
    float q = smoothstep(0.0008, 0.020, chan);
    wet = smoothstep(0.0015, mix(0.0060, 0.026, sqrt(q)), chan);
    col = mix(col, col * 0.52 * vec3(0.82, 0.90, 1.06), wet);
  } else if (chan > 0.001) {
    col += mix(vec3(1.5, 0.42, 0.10), vec3(1.9, 1.05, 0.35), smoothstep(0.35, 0.9, chan)) * chan * (0.8 + 0.2 * sin(0.7 * uCloudT + 0.012 * vW.x + 0.008 * vW.z));
  }
#if RICH
  {
    float rough = mix(mix(mix(0.94, 0.74, sand), 0.42, snow), 0.20, wet);
    vec3 Hh = normalize(L + V);
    float nv = max(dot(n, V), 0.0);
    float shadows = shadow * bsh * csh;
    float spec = pow(max(dot(n, Hh), 0.0), mix(190.0, 9.0, rough)) * (0.03 + 0.32 * pow(1.0 - nv, 5.0));
    col += uSpecK * spec * uSunCol * key * shadows;
    col += uSpecK * alb * uSunCol * pow(clamp(dot(-V, L), 0.0, 1.0), 3.0) * (0.10 * sand + 0.06 * snow) * shadow;
    float back = clamp(-dot(V.xz, L.xz) / max(length(L.xz), 1e-3), 0.0, 1.0);
    col += uSpecK * uSunCol * shadows * back * pow(1.0 - nv, 3.0) * smoothstep(0.016, 0.175, cav) * 0.55;
    col += uSpecK * alb * (alb * uSunCol * max(L.y, 0.0) * 0.18 * occ) * (0.6 + 0.4 * (1.0 - shadow));
  }
#endif
  gl_FragColor = vec4(vistaHaze(col, vW), 1.0);
}`;

const SEA_VS = /* glsl */ `
varying vec3 vW;
void main() {
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const SEA_FS = /* glsl */ `
${TER_UNI}
uniform float uSwell, uGlitter;
uniform vec3 uWaterLo, uWaterHi, uSeaSkyLo;
${TER_AIR}
${HAZE}
varying vec3 vW;
void main() {
  float t = uCloudT;
  vec2 w = 0.0045 * (0.6 + 0.7 * uSwell) * vW.xz;
  float e = 0.02;
  vec2 a = w + t * vec2(0.011, 0.007);
  vec2 b = 1.6 * w - t * vec2(0.009, 0.012);
  float gx = (texture2D(uGeneric, a + vec2(e, 0.0)).r - texture2D(uGeneric, a - vec2(e, 0.0)).r
    + texture2D(uGeneric, b + vec2(e, 0.0)).r - texture2D(uGeneric, b - vec2(e, 0.0)).r) / (2.0 * e) * 0.02;
  float gz = (texture2D(uGeneric, a + vec2(0.0, e)).r - texture2D(uGeneric, a - vec2(0.0, e)).r
    + texture2D(uGeneric, b + vec2(0.0, e)).r - texture2D(uGeneric, b - vec2(0.0, e)).r) / (2.0 * e) * 0.02;
  vec3 n = normalize(vec3(-2.6 * uSwell * gx, 1.0, -2.6 * uSwell * gz));
  vec3 V = normalize(uCam - vW);
  vec3 L = normalize(uSun);
  vec3 Hh = normalize(L + V);
  float nh = max(dot(n, Hh), 0.0);
  float spec = pow(nh, mix(320.0, 110.0, uGlitter)) * 1.7;
  float sheen = pow(nh, 16.0) * 0.22;
  float fres = pow(1.0 - max(V.y, 0.0), 4.0);
  vec3 col = mix(uWaterLo, mix(uWaterHi, 0.95 * uSeaSkyLo, fres), 0.6 + 0.4 * fres) + uSunCol * (spec + sheen) * step(0.0, L.y);
  gl_FragColor = vec4(vistaHaze(col, vW), 1.0);
}`;

const BOULDER_VS = /* glsl */ `
${TER_UNI}
${TER_LITH}
${BLD_KEEP}
varying vec3 vW, vN, vBase, vBounce;
varying vec2 vSO;
varying float vBed;
void main() {
  vec3 c = instanceMatrix[3].xyz;
  float h;
  vec3 gn;
  float m = bldSurvive(c, h, gn);
  vec2 uv = bldUv(c);
  vec4 H = texture2D(uH, uv);
  vSO = H.gb;
  float hl = texture2D(uH, uv - vec2(uTexel, 0.0)).r;
  float hr = texture2D(uH, uv + vec2(uTexel, 0.0)).r;
  float hd = texture2D(uH, uv - vec2(0.0, uTexel)).r;
  float hu = texture2D(uH, uv + vec2(0.0, uTexel)).r;
  float cav = terCav(h, hl, hr, hd, hu);
  vec3 lo, hi;
  terLith(uv, uRockLo, uRockHi, uRockLo2, uRockHi2, uSeedT, lo, hi);
  vec3 g = terSandMix(terBase(lo, hi, h), hi, uLoose, terSand(h, max(-cav, 0.0), 1.0 - gn.y));
  vec3 ground = g;
  g *= 0.82 + 0.42 * bldRand(c.xz);
  vBase = g * 1.15;
  float sy = length(instanceMatrix[1].xyz);
  vec3 local = (instanceMatrix * vec4(position, 1.0)).xyz - c;
  vBed = smoothstep(-0.28, 0.42, position.y);
  vec3 wp = vec3(c.x, h * uHeight - terRim(uv) - 0.34 * sy, c.z) + local;
  if (m < 0.5) wp.y -= 1.0e5;
  vec4 w = modelMatrix * vec4(wp, 1.0);
  vW = w.xyz;
  vN = normalize(mat3(modelMatrix) * mat3(instanceMatrix) * normal);
  float csh = cloudShadow(vec3(c.x, h * uHeight, c.z), normalize(uSun), uCloudW * uCloudT * 1e5, uCloudSeed, uCloudSh);
  vBounce = ground * uSunCol * max(normalize(uSun).y, 0.0) * H.g * csh;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const BOULDER_FS = /* glsl */ `
${TER_UNI}
${TER_LITH}
${TER_AIR}
${HAZE}
varying vec3 vW, vN, vBase, vBounce;
varying vec2 vSO;
varying float vBed;
void main() {
  vec3 n = normalize(vN);
  vec3 L = normalize(uSun);
  // A tighter wrap than the ground's: a small body keeps a lit and a shaded face.
  float key = pow(clamp((dot(n, L) + 0.20) / 1.20, 0.0, 1.0), 1.12);
  vec3 sky = mix(0.85 * uSkyLo, 2.0 * uSkyHi + vec3(0.03, 0.04, 0.06), 0.62 + 0.38 * n.y);
  vec3 base = vBase;
  float relief = 1.0;
#if RICH
  if (uTexK > 0.5) {
    vec3 tw = pow(abs(n), vec3(4.0));
    tw /= tw.x + tw.y + tw.z;
    vec3 m = (tw.x * texture2D(uTexRock, vW.zy * 0.26).rgb + tw.y * texture2D(uTexRock, vW.xz * 0.26).rgb + tw.z * texture2D(uTexRock, vW.xy * 0.26).rgb)
      / vec3(${GROUND_MAPS.rock.mean.join(', ')});
    base *= mix(vec3(1.0), m, 0.55);
    relief = 0.62 + 0.55 * clamp(dot(m, vec3(0.2126, 0.7152, 0.0722)), 0.0, 2.0);
  }
#endif
  float bed = vBed;
  float occ = mix(vSO.y, 1.0, 0.75 * bed);
  float shadow = mix(vSO.x, 1.0, 0.35 * bed);
  float csh = cloudShadow(vW, L, uCloudW * uCloudT * 1e5, uCloudSeed, uCloudSh);
  vec3 col = base * (uSunCol * key * shadow * relief * csh + sky * (0.62 + 0.38 * bed) * occ * mix(1.0, relief, 0.6))
    + base * vBounce * (0.55 * (1.0 - bed) + 0.30 * (1.0 - abs(n.y)));
  gl_FragColor = vec4(vistaHaze(col, vW), 1.0);
}`;

const SHADOW_VS = /* glsl */ `
${TER_UNI}
${BLD_KEEP}
varying float vT, vA;
void main() {
  vec3 c = instanceMatrix[3].xyz;
  float h;
  vec3 gn;
  float m = bldSurvive(c, h, gn);
  float rockW = 2.0 * max(length(instanceMatrix[0].xyz), length(instanceMatrix[2].xyz));
  float rockH = 0.9 * length(instanceMatrix[1].xyz);
  float lxz = length(uSun.xz);
  vec2 sd = lxz > 1e-4 ? -uSun.xz / lxz : vec2(0.0, 1.0);
  float len = max(min(1.25 * rockH * (lxz / max(uSun.y, 0.06)), 7.0 * rockH), 1e-3);
  float s0 = -1.3 * 0.5 * rockW;
  float along = mix(s0, len, position.y * 0.5 + 0.5);
  float across = position.x * 1.35 * 0.5 * rockW;
  vec2 p = c.xz + sd * along + vec2(-sd.y, sd.x) * across;
  vT = along / len;
  vA = position.x * 1.35;
  // Straight into map coordinates; the quad of a culled rock lands off the target.
  gl_Position = m > 0.5 ? vec4(p.x / (0.5 * uSize), -p.y / (0.5 * uSize), 0.0, 1.0) : vec4(4.0, 4.0, 0.0, 1.0);
}`;

const SHADOW_FS = /* glsl */ `
varying float vT, vA;
void main() {
  float w = mix(0.85, 1.6, clamp(vT, 0.0, 1.0));
  float v = (1.0 - smoothstep(0.0, w, abs(vA))) * (1.0 - smoothstep(-0.10, 1.0, vT)) * 0.95;
  gl_FragColor = vec4(v, 0.0, 0.0, 1.0);
}`;

// ------------------------------------------------------------- builder ---

const rgb = (c: readonly number[]) => new THREE.Vector3(c[0], c[1], c[2]);

function onePixel(r: number, g: number, b: number, a: number): THREE.DataTexture {
  const t = new THREE.DataTexture(new Uint8Array([r, g, b, a]), 1, 1);
  t.needsUpdate = true;
  return t;
}

export interface VistaGroundImpl extends VistaGround {
  readonly terrain: THREE.Mesh;
  readonly sea: THREE.Mesh;
  readonly boulders: THREE.InstancedMesh;
  /** The baked boulder-shadow map. */
  readonly shadowMap: THREE.WebGLRenderTarget;
  /** The photographic maps' load (resolves true when all four decoded, false otherwise). */
  readonly mapsReady: Promise<boolean>;
  /** The boulders placed for this landing (in instance order). */
  readonly placements: readonly BoulderPlacement[];
}

export interface GroundOptions {
  /** Where the photographic maps are fetched from (the page's own assets). */
  mapBase?: string;
}

export function createVistaGround(renderer: THREE.WebGLRenderer, tier: Tier, baker: TerrainBaker, opts: GroundOptions = {}): VistaGroundImpl {
  const rich = tier > 0;
  const gl = renderer.getContext();
  const maxTex = renderer.capabilities.maxTextureSize;
  if (BSH_RES > maxTex) throw new Error(`vista ground: a ${BSH_RES}-texel boulder shadow map exceeds this GPU (max ${maxTex})`);
  const white = onePixel(255, 255, 255, 255);
  const flatNrm = onePixel(128, 128, 255, 255);
  const noHeight = onePixel(0, 255, 255, 0);
  const noShadow = onePixel(0, 0, 0, 255);
  const detail0 = baker.detail[0];

  const uniforms: Record<string, THREE.IUniform> = {
    uH: { value: noHeight },
    uDetail: { value: detail0 },
    uGeneric: { value: detail0 },
    uHeight: { value: TER_HEIGHT },
    uSize: { value: TER_SIZE },
    uTexel: { value: 1 / TER_HRES },
    uSun: { value: new THREE.Vector3(0.55, 0.16, -0.82).normalize() },
    uSunCol: { value: new THREE.Vector3(1, 0.78, 0.52) },
    uRockLo: { value: new THREE.Vector3(0.3, 0.25, 0.2) },
    uRockHi: { value: new THREE.Vector3(0.6, 0.5, 0.4) },
    uRockLo2: { value: new THREE.Vector3(0.28, 0.26, 0.24) },
    uRockHi2: { value: new THREE.Vector3(0.55, 0.52, 0.48) },
    uOxide: { value: new THREE.Vector3(1.3, 0.74, 0.48) },
    uLoose: { value: new THREE.Vector3(0.8, 0.66, 0.45) },
    uSeedT: { value: 0 },
    uSnow: { value: new THREE.Vector3(0.86, 0.86, 0.9) },
    uSkyLo: { value: new THREE.Vector3(0.5, 0.55, 0.6) },
    uSkyHi: { value: new THREE.Vector3(0.1, 0.2, 0.4) },
    uVeg: { value: 0 },
    uFogK: { value: 0.0003 },
    uFogY0: { value: 0 },
    uFogH: { value: 400 },
    uFogB: { value: 0 },
    uGHazeK: { value: 0 },
    uSea: { value: 0 },
    uWet: { value: 0 },
    uCam: { value: new THREE.Vector3() },
    uCamRef: { value: new THREE.Vector3(0, 0, 1008) },
    uTexRock: { value: white },
    uTexGrass: { value: white },
    uTexSnow: { value: white },
    uTexNrm: { value: flatNrm },
    uTexK: { value: 0 },
    uSpecK: { value: rich ? 1 : 0 },
    uRichK: { value: rich ? 1 : 0 },
    uCloudSh: { value: 0 },
    uCloudW: { value: new THREE.Vector2() },
    uCloudSeed: { value: 0 },
    uCloudT: { value: 0 },
    uBSh: { value: noShadow },
    uBShOn: { value: 0 },
  };
  const defines = { RICH: rich ? 1 : 0 };

  const group = new THREE.Group();
  group.name = 'vista ground';
  group.visible = false;
  const onLayer = (o: THREE.Object3D) => {
    o.layers.set(VISTA_LAYER);
    o.frustumCulled = false;
    return o;
  };

  // Terrain.
  const tgeo = new THREE.PlaneGeometry(TER_SIZE, TER_SIZE, TER_SEG[tier], TER_SEG[tier]);
  tgeo.rotateX(-Math.PI / 2);
  const tmat = mkMat({ vertexShader: TERRAIN_VS, fragmentShader: TERRAIN_FS, uniforms, defines });
  const terrain = onLayer(new THREE.Mesh(tgeo, tmat)) as THREE.Mesh;
  terrain.name = 'vista terrain';
  group.add(terrain);

  // Sea: one air with the shore, the water's own colours.
  const seaUniforms: Record<string, THREE.IUniform> = {
    ...uniforms,
    uSwell: { value: 1 },
    uGlitter: { value: 0.5 },
    uWaterLo: { value: new THREE.Vector3(0.03, 0.06, 0.09) },
    uWaterHi: { value: new THREE.Vector3(0.2, 0.4, 0.5) },
    uSeaSkyLo: { value: new THREE.Vector3(0.5, 0.55, 0.6) },
  };
  const sgeo = new THREE.PlaneGeometry(SEA_SIZE, SEA_SIZE, 16, 16);
  sgeo.rotateX(-Math.PI / 2);
  const smat = mkMat({ vertexShader: SEA_VS, fragmentShader: SEA_FS, uniforms: seaUniforms, defines });
  const sea = onLayer(new THREE.Mesh(sgeo, smat)) as THREE.Mesh;
  sea.name = 'vista sea';
  sea.position.y = TER_SEA;
  sea.renderOrder = -1;
  sea.visible = false;
  group.add(sea);

  // Boulders: one instanced draw.
  const count = BOULDER_N[tier];
  const bgeo = makeRockGeo(3.7, tier === 0 ? 1 : 2);
  const bmat = mkMat({ vertexShader: BOULDER_VS, fragmentShader: BOULDER_FS, uniforms, defines });
  const boulders = onLayer(new THREE.InstancedMesh(bgeo, bmat, count)) as THREE.InstancedMesh;
  boulders.name = 'vista boulders';
  boulders.visible = false;
  group.add(boulders);
  let placements: BoulderPlacement[] = [];

  // Boulder shadows: a quad per rock sharing the rocks' instance matrices.
  const shadowMap = new THREE.WebGLRenderTarget(BSH_RES, BSH_RES, {
    depthBuffer: false,
    type: THREE.UnsignedByteType,
    format: THREE.RedFormat,
    minFilter: THREE.LinearFilter,
    magFilter: THREE.LinearFilter,
    wrapS: THREE.ClampToEdgeWrapping,
    wrapT: THREE.ClampToEdgeWrapping,
    generateMipmaps: false,
  });
  shadowMap.texture.name = 'vista boulder shadows';
  const qgeo = new THREE.PlaneGeometry(2, 2);
  const qmat = new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: SHADOW_VS,
    fragmentShader: fragOut(SHADOW_FS),
    uniforms,
    defines,
    blending: THREE.AdditiveBlending,
    transparent: true,
    depthTest: false,
    depthWrite: false,
    // The axis swap of the bake flips the winding.
    side: THREE.DoubleSide,
  });
  const shadowQuads = new THREE.InstancedMesh(qgeo, qmat, count);
  shadowQuads.instanceMatrix = boulders.instanceMatrix;
  shadowQuads.frustumCulled = false;
  const shadowScene = new THREE.Scene();
  shadowScene.add(shadowQuads);
  const shadowCam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);

  // Photographic maps (tiers 1 and 2): white stand-ins until all four decode;
  // any failure leaves the ground procedural for good.
  const loaded: THREE.Texture[] = [];
  let disposed = false;
  const mapsReady: Promise<boolean> = !rich
    ? Promise.resolve(false)
    : (async () => {
        const loader = new THREE.TextureLoader();
        const base = opts.mapBase ?? '';
        const aniso = Math.min(8, renderer.capabilities.getMaxAnisotropy());
        const entries = [
          ['uTexRock', GROUND_MAPS.rock.url, true],
          ['uTexGrass', GROUND_MAPS.grass.url, true],
          ['uTexSnow', GROUND_MAPS.snow.url, true],
          ['uTexNrm', GROUND_MAPS.nrm.url, false],
        ] as const;
        try {
          const texs = await Promise.all(entries.map(([, url]) => loader.loadAsync(base + url)));
          texs.forEach((t, i) => {
            t.colorSpace = entries[i][2] ? THREE.SRGBColorSpace : THREE.NoColorSpace;
            t.wrapS = t.wrapT = THREE.RepeatWrapping;
            t.anisotropy = aniso;
            t.needsUpdate = true;
            loaded.push(t);
          });
          if (disposed) {
            texs.forEach((t) => t.dispose());
            return false;
          }
          texs.forEach((t, i) => (uniforms[entries[i][0]].value = t));
          uniforms.uTexK.value = 1;
          return true;
        } catch {
          return false;
        }
      })();

  function writeMatrices(list: BoulderPlacement[]): void {
    const m = new THREE.Matrix4();
    const q = new THREE.Quaternion();
    const p = new THREE.Vector3();
    const s = new THREE.Vector3();
    const up = new THREE.Vector3(0, 1, 0);
    for (let i = 0; i < count; i++) {
      const b = list[i];
      if (b) {
        q.setFromAxisAngle(up, b.rotY);
        m.compose(p.set(b.x, 0, b.z), q, s.set(...b.scale));
      } else {
        m.makeScale(0, 0, 0);
      }
      boulders.setMatrixAt(i, m);
    }
    boulders.instanceMatrix.needsUpdate = true;
  }

  function clearShadows(): void {
    const prev = renderer.getRenderTarget();
    const col = renderer.getClearColor(new THREE.Color());
    const alpha = renderer.getClearAlpha();
    renderer.setRenderTarget(shadowMap);
    renderer.setClearColor(0x000000, 0);
    renderer.clear(true, false, false);
    renderer.setClearColor(col, alpha);
    renderer.setRenderTarget(prev);
  }

  return {
    group,
    uniforms,
    terrain,
    sea,
    boulders,
    shadowMap,
    mapsReady,
    get placements() {
      return placements;
    },
    setLanding(l: GroundLanding) {
      const U = uniforms;
      U.uH.value = l.height.texture;
      U.uTexel.value = 1 / (l.height.width || TER_HRES);
      U.uDetail.value = l.detail;
      U.uGeneric.value = l.generic;
      (U.uSun.value as THREE.Vector3).copy(l.sun).normalize();
      (U.uSunCol.value as THREE.Vector3).set(...l.sunCol);
      (U.uRockLo.value as THREE.Vector3).set(...l.rockLo);
      (U.uRockHi.value as THREE.Vector3).set(...l.rockHi);
      (U.uRockLo2.value as THREE.Vector3).set(...l.rockLo2);
      (U.uRockHi2.value as THREE.Vector3).set(...l.rockHi2);
      (U.uOxide.value as THREE.Vector3).set(...l.oxide);
      (U.uLoose.value as THREE.Vector3).set(...l.loose);
      U.uSeedT.value = l.seedT;
      (U.uSkyLo.value as THREE.Vector3).set(...l.skyLo);
      (U.uSkyHi.value as THREE.Vector3).set(...l.skyHi);
      U.uVeg.value = l.veg ? 1 : 0;
      U.uFogK.value = l.fogK;
      U.uFogY0.value = l.fogY0;
      U.uFogH.value = l.fogH;
      U.uGHazeK.value = l.gHazeK;
      U.uSea.value = l.sea;
      U.uWet.value = l.wet ? 1 : 0;
      U.uCloudSh.value = rich ? l.cloudSh : 0;
      (U.uCloudW.value as THREE.Vector2).set(l.cloudW[0], l.cloudW[1]);
      U.uCloudSeed.value = l.cloudSeed;
      sea.visible = !!l.ocean;
      if (l.ocean) {
        seaUniforms.uSwell.value = l.ocean.swell;
        seaUniforms.uGlitter.value = l.ocean.glitter;
        (seaUniforms.uWaterHi.value as THREE.Vector3).set(...l.ocean.waterHi);
        (seaUniforms.uWaterLo.value as THREE.Vector3).set(...l.ocean.waterLo);
        (seaUniforms.uSeaSkyLo.value as THREE.Vector3).set(...l.ocean.skyLo);
      }
    },
    placeBoulders(seed: number, camRef: THREE.Vector3, walk: number) {
      placements = planBoulders(seed, walk, count);
      writeMatrices(placements);
      (uniforms.uCamRef.value as THREE.Vector3).copy(camRef);
      boulders.visible = true;
    },
    clearBoulders() {
      placements = [];
      boulders.visible = false;
      uniforms.uBShOn.value = 0;
    },
    bakeBoulderShadows() {
      clearShadows();
      if (gl.getError() === gl.OUT_OF_MEMORY) throw new Error('vista ground: out of GPU memory for the boulder shadow map');
      uniforms.uBSh.value = shadowMap.texture;
      if (!placements.length) {
        // Nothing to cast; the program is still made ready for the first landing.
        renderer.compile(shadowScene, shadowCam);
        uniforms.uBShOn.value = 0;
        return;
      }
      const prev = renderer.getRenderTarget();
      const prevAuto = renderer.autoClear;
      renderer.autoClear = false;
      renderer.setRenderTarget(shadowMap);
      renderer.render(shadowScene, shadowCam);
      renderer.setRenderTarget(prev);
      renderer.autoClear = prevAuto;
      uniforms.uBShOn.value = 1;
    },
    update(simTime: number, camera: THREE.Camera, hazeGate: number) {
      camera.getWorldPosition(uniforms.uCam.value as THREE.Vector3);
      uniforms.uCloudT.value = simTime;
      uniforms.uFogB.value = Math.min(1, Math.max(0, hazeGate));
    },
    setVisible(on: boolean) {
      group.visible = on;
    },
    release() {
      uniforms.uH.value = noHeight;
    },
    dispose() {
      disposed = true;
      group.removeFromParent();
      tgeo.dispose();
      tmat.dispose();
      sgeo.dispose();
      smat.dispose();
      bgeo.dispose();
      bmat.dispose();
      boulders.dispose();
      qgeo.dispose();
      qmat.dispose();
      shadowMap.dispose();
      loaded.forEach((t) => t.dispose());
      for (const t of [white, flatNrm, noHeight, noShadow]) t.dispose();
    },
  };
}
