// Planet surface, normal and cloud bakes: equirectangular maps painted once
// per body by full-screen passes. The shaders read the recipe's flags and the
// bake parameters captured at spawn, so a denser re-bake paints the same world.
import * as THREE from 'three';
import { NOISE } from './glsl';
import { RECIPES, planetBakeParams, type BakeParams, type Recipe } from './planetRecipes';
import { mulberry32, type Streams } from './seed';

export type BakeFn = (
  w: number,
  h: number,
  fragment: string,
  uniforms: Record<string, THREE.IUniform>,
  mip?: boolean,
) => THREE.WebGLRenderTarget;

const DIR = /* glsl */ `
varying vec2 vUv;
vec3 texDir(vec2 uv) {
  float lon = uv.x * 6.2831853 - 3.1415927;
  float lat = (uv.y - 0.5) * 3.1415927;
  return vec3(cos(lat) * cos(lon), sin(lat), cos(lat) * sin(lon));
}
`;

const SURF = /* glsl */ `
uniform float uPseed, uSea, uBanded, uDunes, uCrater, uVein, uClimate, uGlitch, uCanyon, uRays, uMare, uHot, uCyclone, uMarble;
uniform float uBasin, uEye, uRidge, uSurfrich, uVolcano, uLineae, uCycSat, uFine;
uniform vec3 uOcean, uLow, uHigh, uIce;
${NOISE}
${DIR}
float cells(vec3 p) {
  vec3 i = floor(p);
  vec3 f = fract(p);
  float best = 8.0;
  for (int z = -1; z <= 1; z++) for (int y = -1; y <= 1; y++) for (int x = -1; x <= 1; x++) {
    vec3 g = vec3(x, y, z);
    vec3 o = vec3(hash(i + g), hash(i + g + 17.0), hash(i + g + 39.0));
    best = min(best, length(g + o - f));
  }
  return best;
}
float craters(vec3 p) {
  vec3 i = floor(p);
  vec3 f = fract(p);
  float h = 0.0;
  for (int z = -1; z <= 1; z++) for (int y = -1; y <= 1; y++) for (int x = -1; x <= 1; x++) {
    vec3 g = vec3(x, y, z);
    float k = hash(i + g + 3.0);
    if (k > 0.5) continue;
    vec3 o = vec3(hash(i + g), hash(i + g + 17.0), hash(i + g + 39.0));
    float r = 0.16 + 0.24 * hash(i + g + 71.0);
    float d = length(g + o - f) / r;
    h += d < 1.0 ? -0.6 * (1.0 - d * d) : 0.0;
    h += 0.8 * exp(-pow((d - 1.0) / 0.22, 2.0));
  }
  return h;
}
// Angle between a direction and a seeded centre.
float arcTo(vec3 d, vec3 c) { return acos(clamp(dot(d, normalize(c)), -1.0, 1.0)); }
// Vortices around one pole: a central eye and a ring of satellites, swirled.
float poleVortices(vec3 d, float side) {
  float th = acos(clamp(side * d.y, -1.0, 1.0));
  float lon = atan(d.z, d.x);
  vec2 p = th * vec2(cos(lon), sin(lon));
  float n = 4.0 + floor(6.0 * fract(3.3 * uPseed));
  float ring = 0.20 + 0.12 * fract(5.71 * uPseed);
  float wv = 0.08 + 0.05 * fract(7.33 * uPseed);
  float wc = 0.10 + 0.07 * fract(9.17 * uPseed);
  float v = exp(-pow(th / wc, 2.0)) * (0.5 + 0.5 * sin(18.0 * th / wc + 3.0 * lon));
  for (int k = 0; k < 10; k++) {
    if (float(k) >= n) break;
    float a = 6.2831853 * float(k) / n + side;
    vec2 c = ring * vec2(cos(a), sin(a));
    float r = length(p - c) / wv;
    float ang = atan(p.y - c.y, p.x - c.x);
    v = max(v, exp(-r * r) * (0.5 + 0.5 * sin(6.0 * r + 2.0 * ang)));
  }
  // The swirl calms to a clean eye right at the pole.
  return v * smoothstep(0.0, 0.05, th) + (1.0 - smoothstep(0.0, 0.05, th)) * 0.2;
}
void main() {
  vec3 d = texDir(vUv);
  vec3 col;
  float height;
  if (uBanded > 0.5) {
    vec3 w1 = vec3(fbm(2.2 * d + 7.0 * uPseed, 5), fbm(2.2 * d + 7.0 * uPseed + 5.3, 5), fbm(2.2 * d + 7.0 * uPseed + 9.1, 5));
    float flow = fbm(vec3(1.8 * d.x, d.y * (2.2 + 2.0 * fract(0.379 * uPseed)) + 3.2 * w1.y, 1.8 * d.z) + 3.0 * uPseed, 5);
    float cl = pow(ridged(6.0 * d + 3.2 * w1 + 9.0 * uPseed, 5), 1.5);
    float belt = smoothstep(0.18, 0.82, clamp(0.75 * flow + 0.55 * cl, 0.0, 1.0));
    // Bands run along latitude: the flow field is stretched across it.
    belt = mix(belt, 0.5 + 0.5 * sin(d.y * (14.0 + 6.0 * fract(uPseed)) + 4.0 * flow), 0.55);
    vec3 zone = mix(uHigh, uIce, 0.30);
    vec3 bc = mix(uOcean, uLow, 0.35);
    col = mix(bc, zone, belt) * (0.72 + 0.56 * fbm(22.0 * d + 5.0 * w1 + 5.0 * uPseed, 4));
    float m = fbm(4.0 * d + 6.0 * w1 + 11.0 * uPseed, 4);
    col = mix(col, bc, smoothstep(0.30, 0.70, m) * (0.22 + 0.30 * uMarble) * 0.5);
    float field = fbm(5.0 * d + 3.0 * w1 + 13.0 * uPseed, 5);
    float storm = pow(smoothstep(0.66, 0.95, field), 2.0);
    col = mix(col, 1.3 * uIce, 0.85 * storm);
    float collar = smoothstep(0.58, 0.68, field) * (1.0 - smoothstep(0.70, 0.80, field));
    col = mix(col, 0.7 * uOcean, 0.55 * collar);
    height = 0.5 * belt + 0.5 * storm;
    float lon = atan(d.z, d.x);
    if (fract(7.31 * uPseed) < 0.22) {
      // A six-fold jet around one pole.
      float hexLat = 0.90 + 0.025 * cos(6.0 * lon + 7.0 * uPseed);
      col = mix(col, 0.5 * uLow, 0.65 * exp(-pow((d.y - hexLat) / 0.012, 2.0)));
    }
    if (fract(0.577 * uPseed) < 0.55) {
      // One great anticyclone: an oval with inner shear rings and a pale collar.
      float a0 = 6.2831853 * fract(2.37 * uPseed);
      float la0 = (fract(4.13 * uPseed) - 0.5) * 0.6;
      float size = 0.68 + 0.85 * fract(1.91 * uPseed);
      vec2 e = vec2(atan(sin(lon - a0), cos(lon - a0)) / (0.30 * size), (asin(clamp(d.y, -1.0, 1.0)) - la0) / (0.155 * size));
      float rr = length(e);
      float rings = 0.5 + 0.5 * sin(14.0 * rr + 2.0 * sin(atan(e.y, e.x) + 3.0 * rr));
      float body = 1.0 - smoothstep(0.80, 1.0, rr);
      col = mix(col, mix(col, 1.15 * uIce, 0.45 + 0.35 * rings), 0.8 * body);
      col = mix(col, mix(uHigh, uIce, 0.6), 0.35 * exp(-pow((rr - 1.35) / 0.12, 2.0)));
      height = max(height, 0.6 * body);
    }
    if (uCyclone > 0.0) {
      for (int pole = 0; pole < 2; pole++) {
        float side = pole == 0 ? 1.0 : -1.0;
        float cap = smoothstep(0.52, 0.72, side * d.y);
        if (uCycSat > 0.5) {
          col = mix(col, mix(uHigh, uIce, 0.35), 0.45 * cap);
          float eye = exp(-pow(acos(clamp(side * d.y, -1.0, 1.0)) / 0.06, 2.0));
          col = mix(col, vec3(0.28, 0.52, 0.95), 0.8 * eye);
          height = max(height, 0.5 * cap + 0.3 * eye);
        } else {
          col = mix(col, mix(uLow, vec3(0.30, 0.33, 0.40), 0.6), 0.45 * cap * uCyclone);
          float v = poleVortices(d, side) * cap * uCyclone;
          col = mix(col, mix(uIce, uHigh, 0.3), 0.55 * v);
          height = max(height, 0.5 * cap + 0.4 * v);
        }
      }
    }
  } else {
    vec3 q = 2.2 * d + uPseed;
    vec3 w = 1.5 * (vec3(fbm(1.1 * q, 4), fbm(1.1 * q + 5.2, 4), fbm(1.1 * q + 9.7, 4)) - 0.5);
    float continent = fbm(q + w, 6);
    vec3 mq = uDunes > 0.5 ? vec3(q.x * 6.0, q.y, q.z * 6.0) : q * 2.0;
    float mountains = ridged(mq, 5);
    height = uDunes > 0.5 ? 0.55 * continent + 0.45 * mountains : 0.75 * continent + 0.25 * mountains;
    // The highest tier paints one more, finer octave.
    if (uFine > 0.5) height += (fbm(7.7 * q + 19.0 * uPseed, 6) - 0.5) * 0.028;
    if (uVein > 0.5) height -= 0.22 * pow(smoothstep(0.70, 0.97, ridged(3.0 * q, 4)), 2.0);
    if (uCanyon > 0.5 && fract(5.77 * uPseed) > 0.35) {
      float band = exp(-pow(dot(d, normalize(vec3(0.3, 1.0, fract(uPseed) - 0.5))) / 0.18, 2.0));
      height -= 0.34 * band * pow(smoothstep(0.75, 0.98, ridged(vec3(9.0, 2.0, 9.0) * q, 3)), 2.0);
    }
    if (uBasin > 0.5) {
      // A multi-ring impact basin: concentric shoulders around a seeded centre.
      float a = arcTo(d, vec3(sin(3.1 * uPseed), 0.4 * cos(1.7 * uPseed), cos(3.1 * uPseed)));
      height += (cos(34.0 * a) * 0.10 - 0.06) * exp(-pow(a * 3.4, 2.0));
    }
    if (uCrater > 0.5) height += 0.07 * craters(2.6 * q + 3.0 * uPseed);
    if (uSurfrich > 0.5) {
      if (uCrater > 0.5) height += 0.11 * craters(1.15 * q + 5.0 * uPseed) + 0.028 * craters(6.2 * q + 7.0 * uPseed);
      else height -= 0.035 * pow(smoothstep(0.80, 0.97, ridged(11.0 * q, 3)), 2.0);
      if (uCanyon > 0.5) height -= 0.05 * pow(smoothstep(0.85, 0.98, ridged(vec3(14.0, 4.0, 14.0) * q, 2)), 2.0);
    }
    if (uVolcano > 0.5) {
      // A shield volcano whose caldera dips below the sea, so it glows.
      float a = arcTo(d, vec3(cos(5.3 * uPseed), 0.5 * sin(2.9 * uPseed), sin(5.3 * uPseed)));
      height += 0.42 * exp(-pow(a / 0.22, 2.0)) - 0.66 * exp(-pow(a / 0.035, 2.0));
    }
    if (uRidge > 0.5) {
      // An equatorial crest over about three quarters of the equator.
      float lat = asin(clamp(d.y, -1.0, 1.0));
      float present = smoothstep(-0.3, 0.1, sin(atan(d.z, d.x) + 6.0 * uPseed) + 0.7);
      height += 0.5 * max(0.0, 1.0 - abs(lat) / 0.12) * present;
    }
    vec3 eyeAx = normalize(vec3(cos(1.3 * uPseed), 0.2, sin(1.3 * uPseed)));
    float eyeC = dot(d, eyeAx);
    if (uEye > 0.5) {
      // A tidally locked world: an open sea in an iris facing its star, a raised far side.
      height = mix(height, min(height, uSea - 0.06), smoothstep(0.35, 0.70, eyeC));
      height = mix(height, max(height, uSea + 0.34), smoothstep(-0.10, -0.45, eyeC));
    }
    if (uGlitch > 2.5) {
      // Domes rising from a flat glassy plain.
      float c = cells(3.0 * q) / 0.5;
      height = mix(height, uSea - 0.02, 0.6) + 0.42 * sqrt(max(0.0, 1.0 - c * c));
    } else if (uGlitch > 1.5) {
      // Glass needles just above the sea, and sharp cones at the cell centres.
      height = mix(height, uSea + 0.05, 0.7) + 0.9 * pow(max(0.0, 1.0 - cells(5.0 * q) / 0.35), 3.0);
    } else if (uGlitch > 0.5) {
      height = mix(height, 0.42 + 0.30 * hash(floor(4.0 * q)), 0.8) - 0.20 * (1.0 - smoothstep(0.02, 0.08, cells(4.0 * q)));
    }
    float land = smoothstep(uSea - 0.008, uSea + 0.008, height);
    vec3 ramp = mix(uLow, uHigh, clamp((height - uSea) / 0.28, 0.0, 1.0));
    ramp *= 1.0 - 0.12 * (1.0 - smoothstep(0.0, 0.05, height - uSea));
    if (uGlitch < 0.5) {
      float warm = fbm(1.3 * q + 40.0, 3);
      float cool = fbm(1.3 * q + 80.0, 3);
      ramp *= mix(vec3(1.0), vec3(1.24, 0.82, 0.58), 0.34 * smoothstep(0.5, 0.75, warm));
      ramp *= mix(vec3(1.0), vec3(0.84, 0.94, 1.18), 0.26 * smoothstep(0.5, 0.75, cool));
    }
    if (uClimate > 0.5) {
      float dry = smoothstep(0.10, 0.2, abs(d.y)) * (1.0 - smoothstep(0.38, 0.48, abs(d.y)));
      ramp = mix(ramp, vec3(0.72, 0.58, 0.34), 0.55 * dry * smoothstep(0.4, 0.6, fbm(3.0 * q, 3)));
    }
    if (uLineae > 0.5) ramp = mix(ramp, vec3(0.62, 0.45, 0.38), 0.45 * smoothstep(0.90, 0.985, ridged(vec3(5.0, 9.0, 5.0) * q + 2.0 * w, 3)));
    if (uRays > 0.5) ramp = mix(ramp, 1.45 * max(uIce, uHigh), 0.35 * pow(smoothstep(0.55, 0.9, fbm(vec3(30.0, 3.0, 30.0) * d + uPseed, 3)), 2.0));
    vec3 sea = uOcean * (0.75 + 0.25 * smoothstep(uSea - 0.12, uSea, height));
    col = mix(sea, ramp, land);
    vec3 axis = normalize(vec3(0.35 * sin(uPseed), 1.0, 0.35 * cos(uPseed)));
    float th = 0.80 + (fract(3.71 * uPseed) - 0.5) * 0.18 + 0.08 * (fbm(6.0 * d, 3) - 0.5);
    col = mix(col, uIce, smoothstep(th, th + 0.04, abs(dot(d, axis))));
    if (uEye > 0.5) col = mix(col, uIce, smoothstep(-0.20, -0.50, eyeC));
    bool deep = uVein > 0.5 || uGlitch > 0.5;
    if (!deep) height = max(height, uSea);
    if (uMare > 0.5) height += 0.018 * smoothstep(0.6, 0.9, ridged(8.0 * q, 3)) * (1.0 - land);
  }
  gl_FragColor = vec4(clamp(col, 0.0, 1.0), clamp(height, 0.0, 1.0));
}`;

const NORM = /* glsl */ `
uniform sampler2D uSurf;
uniform vec2 uTexel;
uniform float uK, uSea, uCity, uPseed;
${NOISE}
${DIR}
float hAt(vec2 uv) { return max(texture2D(uSurf, uv).a, uSea); }
void main() {
  float l = hAt(vUv - vec2(uTexel.x, 0.0));
  float r = hAt(vUv + vec2(uTexel.x, 0.0));
  float dn = hAt(vUv - vec2(0.0, 2.0 * uTexel.y));
  float up = hAt(vUv + vec2(0.0, 2.0 * uTexel.y));
  vec3 n = normalize(vec3((l - r) * uK, (dn - up) * uK, 1.0));
  float lights = 0.0;
  if (uCity > 0.5) {
    vec3 d = texDir(vUv);
    float h = texture2D(uSurf, vUv).a;
    float macro = smoothstep(0.44, 0.66, fbm(3.0 * d + uPseed, 4));
    float pts = pow(smoothstep(0.52, 0.82, fbm(40.0 * d + uPseed, 4)), 2.0);
    float land = step(uSea + 0.004, h);
    float up2 = 1.0 - 0.65 * smoothstep(0.06, 0.30, h - uSea);
    float lat = 1.0 - smoothstep(0.55, 0.75, abs(d.y));
    lights = macro * pts * land * up2 * lat * (0.45 + 1.15 * fract(5.31 * uPseed)) * 3.0;
  }
  gl_FragColor = vec4(n * 0.5 + 0.5, clamp(lights, 0.0, 1.0));
}`;

const CLOUDS = /* glsl */ `
uniform float uSeed, uCover, uKarman, uLee;
${NOISE}
${DIR}
void main() {
  vec3 d = texDir(vUv) + uSeed;
  vec3 p = texDir(vUv);
  float mega = fbm(1.6 * d, 3);
  float c = fbm(3.4 * d, 6);
  float swirl = fbm(7.0 * d, 4);
  float fil = fbm(15.0 * d, 4);
  float a = smoothstep(0.52 - 0.14 * uCover, 0.8, 0.8 * c + 0.2 * swirl) * (0.72 + 0.56 * fil);
  float lon = atan(p.z, p.x);
  if (uKarman > 0.5) {
    float lat0 = fract(uSeed * 0.37) * 0.8 - 0.4;
    float row = exp(-pow((p.y - lat0) / 0.05, 2.0));
    a = max(a, row * pow(0.5 + 0.5 * sin(22.0 * lon), 3.0) * smoothstep(0.35, 0.6, mega));
  }
  if (uLee > 0.5) a = max(a, 0.5 * pow(0.5 + 0.5 * sin(60.0 * p.y + 3.0 * fbm(4.0 * d, 3)), 6.0) * smoothstep(0.4, 0.7, mega));
  a = clamp(a, 0.0, 1.0);
  gl_FragColor = vec4(vec3(mix(0.62, 1.0, smoothstep(0.05, 0.65, a))), a);
}`;

export interface PlanetMaps {
  surf: THREE.WebGLRenderTarget;
  norm: THREE.WebGLRenderTarget;
  clouds: THREE.WebGLRenderTarget | null;
}

const f = (v: number | undefined) => ({ value: v ? v : 0 });
const c3 = (v: [number, number, number]) => ({ value: new THREE.Vector3(...v) });

export function bakePlanetSurf(bake: BakeFn, P: BakeParams, r: Recipe, size: number, fine = false): THREE.WebGLRenderTarget {
  return bake(size, size / 2, SURF, {
    uPseed: { value: P.pseed }, uSea: { value: P.sea }, uBanded: f(r.banded), uDunes: f(r.dunes), uCrater: f(r.crater),
    uVein: f(r.vein), uClimate: f(r.climate), uGlitch: f(r.glitch), uCanyon: f(r.canyon), uRays: f(r.rays), uMare: f(r.mare),
    uHot: f(r.hot), uCyclone: f(r.cyclone), uMarble: f(r.marble), uBasin: f(r.basin), uEye: f(r.eye), uRidge: f(r.ridge),
    uSurfrich: f(r.surfrich), uVolcano: f(r.volcano), uLineae: f(r.lineae), uCycSat: f(r.cycSat), uFine: f(fine ? 1 : 0),
    uOcean: c3(P.ocean), uLow: c3(P.low), uHigh: c3(P.high), uIce: c3(P.ice),
  }, true);
}

export function bakePlanetNorm(bake: BakeFn, P: BakeParams, r: Recipe, size: number, surf: THREE.Texture): THREE.WebGLRenderTarget {
  const K = (r.banded ? 7 : 12) * (0.78 + 0.5 * ((11.37 * P.pseed) % 1));
  return bake(size, size / 2, NORM, {
    uSurf: { value: surf }, uTexel: { value: new THREE.Vector2(1 / size, 2 / size) }, uK: { value: K },
    uSea: { value: P.sea }, uCity: f(r.city), uPseed: { value: P.pseed },
  }, true);
}

export function bakePlanetClouds(bake: BakeFn, P: BakeParams, r: Recipe): THREE.WebGLRenderTarget {
  return bake(512, 256, CLOUDS, {
    uSeed: { value: P.pseed + 31.7 }, uCover: { value: P.clouds }, uKarman: f(r.karman), uLee: f(r.lee),
  }, true);
}

export function bakePlanetMaps(bake: BakeFn, P: BakeParams, r: Recipe, size: number, fine = false): PlanetMaps {
  const surf = bakePlanetSurf(bake, P, r, size, fine);
  const norm = bakePlanetNorm(bake, P, r, size, surf.texture);
  const clouds = P.clouds > 0 ? bakePlanetClouds(bake, P, r) : null;
  return { surf, norm, clouds };
}

export function disposeMaps(m: PlanetMaps): void {
  m.surf.dispose();
  m.norm.dispose();
  m.clouds?.dispose();
}

/**
 * One tiny bake with every flag set, so the bake programs are compiled before
 * the first body; the maps are the caller's to free once drawn (a deferred
 * bake freed before its strips are drawn is never drawn).
 */
export function warmPlanetShaders(bake: BakeFn, s: Streams): PlanetMaps {
  const r: Recipe = {
    ...RECIPES.terran, clouds: 0.5, rays: 1, basin: 1, mare: 1, eye: 1, vein: 1, crater: 1, canyon: 1, dunes: 1,
    glitch: 1, cyclone: 1, cycSat: 1, ridge: 1, surfrich: 1, volcano: 1,
  };
  return bakePlanetMaps(bake, planetBakeParams(s, mulberry32(7), r), r, 4);
}
