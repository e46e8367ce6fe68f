// The sky panorama of a region: one equirectangular bake holding everything
// infinitely far (star carpet, distant galaxies, the sky type's structure),
// stored as sqrt(colour). One program per sky type, compiled on first use.
import { NOISE } from './glsl';

export interface SkyDefines {
  skyType: number;
  rimK: number;
  rimM: number;
  /** The quality tier (fixed for a page's life; 0 when not given): a constant, so a tier's program holds only its own work. */
  tier?: number;
}

const COMMON = /* glsl */ `
uniform float uSeed;
uniform vec3 uA, uB, uC;
uniform float uSkyPx;
uniform float uGrainK;
uniform vec2 uMwPin;
uniform float uGalDome;
uniform vec3 uVeilA, uVeilB;
uniform vec3 uEdgeK;
uniform vec3 uSkyForm;
uniform vec3 uBand;
uniform vec3 uClus;
varying vec2 vUv;
const float ACC = 0.40;
const float ACC_BODY = 0.16;
float sf(float k) { return fract(uSeed * k); }
vec3 palPick(float k) { return sf(k) < 0.5 ? uA : uB; }
vec3 palOther(float k) { return sf(k) < 0.5 ? uB : uA; }
vec3 fwdDir(float k1, float k2) {
  float a = (sf(k1) - 0.5) * 2.4;
  float e = (sf(k2) - 0.5) * 1.0;
  return normalize(vec3(sin(a), e, -cos(a)));
}
float capOf(vec3 d, vec3 c, float w) { return smoothstep(1.0 - w, 1.0, dot(d, c)); }
// Hashed point stars: one candidate per cell, sharp and sparse.
float starTier(vec3 d, float freq, float thresh, float pw, float seed) {
  vec3 p = d * freq + seed;
  vec3 c = floor(p);
  float h = hash(c);
  if (h < thresh) return 0.0;
  vec3 o = vec3(hash(c + 17.0), hash(c + 41.0), hash(c + 73.0));
  float r = length(fract(p) - o);
  float b = pow((h - thresh) / (1.0 - thresh), pw);
  return b * smoothstep(0.45, 0.0, r);
}
vec3 gal(vec3 d, vec3 c, float sz, float rot, float incl) {
  float cs = dot(d, c);
  if (cs < 0.9975) return vec3(0.0);
  vec3 up = abs(c.y) < 0.95 ? vec3(0, 1, 0) : vec3(1, 0, 0);
  vec3 tx = normalize(cross(up, c));
  vec3 ty = cross(c, tx);
  vec2 q = vec2(dot(d, tx), dot(d, ty)) / sz;
  q = mat2(cos(rot), -sin(rot), sin(rot), cos(rot)) * q;
  q.y /= incl;
  float r = length(q);
  vec3 bulge = vec3(1.0, 0.86, 0.62) * exp(-r * r * 40.0);
  vec3 disc = vec3(0.62, 0.72, 1.0) * exp(-r * 6.0) * 0.5;
  vec3 halo = vec3(0.5, 0.55, 0.7) * exp(-r * 2.5) * 0.08;
  return bulge + disc + halo;
}
// A field of distinct galaxies on the faces of a cube: each face is cut into
// an integer number of equal-angle cells (about freq cells per radian), so no
// galaxy is cut by a cell or face seam; a share fill of the cells holds one
// galaxy with its own centre, rotation, inclination (0.22 to 0.84) and size,
// a share ell of them elliptical (a bulge without a disc).
vec3 cellGalaxies(vec3 d, float freq, float fill, float ell, float seed) {
  vec3 ad = abs(d);
  vec2 f;
  float face;
  if (ad.x > ad.y && ad.x > ad.z) { f = d.yz / ad.x; face = d.x > 0.0 ? 0.0 : 1.0; }
  else if (ad.y > ad.z) { f = d.xz / ad.y; face = d.y > 0.0 ? 2.0 : 3.0; }
  else { f = d.xy / ad.z; face = d.z > 0.0 ? 4.0 : 5.0; }
  vec2 ang = atan(f);
  float cells = max(1.0, floor(freq * 1.5708));
  vec2 g = (ang / 1.5708 + 0.5) * cells;
  vec2 ci = floor(g);
  float h = hash(vec3(ci, face * 7.0 + seed));
  if (h >= fill) return vec3(0.0);
  float u = h / max(fill, 1e-4);
  vec2 o = 0.3 + 0.4 * vec2(hash(vec3(ci, face + 31.0 + seed)), hash(vec3(ci, face + 57.0 + seed)));
  float size = 0.6 + 0.8 * hash(vec3(ci, face + 83.0 + seed));
  vec2 q = (fract(g) - o) * 5.0 / size;
  float rot = u * 69.8;
  q = mat2(cos(rot), -sin(rot), sin(rot), cos(rot)) * q;
  bool elliptical = hash(vec3(ci, face + 97.0 + seed)) < ell;
  q.y /= elliptical ? 0.7 + 0.25 * fract(u * 13.0) : 0.22 + 0.62 * fract(u * 37.0);
  float r = length(q);
  vec3 bulge = vec3(1.0, 0.88, 0.7) * exp(-r * r * 30.0);
  return elliptical ? bulge * 1.3 + vec3(1.0, 0.85, 0.65) * exp(-r * 4.0) * 0.25 : bulge + vec3(0.6, 0.7, 1.0) * exp(-r * 5.0) * 0.3;
}
// Open cluster: a blue reflection haze and nine members, few bright, many faint.
vec3 openCluster(vec3 d, vec3 c, float seed) {
  float cs = dot(d, c);
  if (cs < 0.9975) return vec3(0.0);
  float t = (cs - 0.9975) / 0.0025;
  vec3 col = vec3(0.42, 0.62, 1.08) * 0.30 * t * t * (0.5 + 0.5 * hash(vec3(seed, 3.0, 7.0)));
  vec3 up = abs(c.y) < 0.95 ? vec3(0, 1, 0) : vec3(1, 0, 0);
  vec3 tx = normalize(cross(up, c));
  vec3 ty = cross(c, tx);
  for (int i = 0; i < 9; i++) {
    float fi = float(i) + seed * 13.0;
    vec2 o = (vec2(hash(vec3(fi, 1.0, seed)), hash(vec3(fi, 2.0, seed))) - 0.5) * 0.05;
    float h = hash(vec3(fi, 5.0, seed));
    float b = 0.32 + 0.68 * h * h;
    vec3 sd = normalize(c + tx * o.x + ty * o.y);
    float a = acos(clamp(dot(d, sd), -1.0, 1.0));
    float w = 0.0004 + 0.0008 * b;
    col += vec3(0.85, 0.92, 1.1) * b * exp(-a * a / (w * w));
  }
  return col;
}
`;

function branch(t: number): string {
  switch (t) {
    case -1: // the common base alone (for comparing what each type adds)
      return '';
    case 0: // minimal
      return /* glsl */ `
  float bd = dot(d, uBand);
  float band = exp(-bd * bd / 0.02) * (0.4 + 0.6 * fbm(d * 6.0 + s, 2));
  col += mix(vec3(0.9, 0.92, 1.0), palPick(0.211), ACC_BODY) * band * 0.28;
  float g1 = 0.55 * (1.0 + 0.6 * (sf(0.913) - 0.5));
  if (sf(0.347) < g1) col += palPick(0.521) * 0.045 * smoothstep(0.0, 0.8, dot(d, fwdDir(0.61, 0.29))) * fbm(d * 3.0 + s, 2);
  float g2 = 0.40 * (1.0 + 0.6 * (sf(0.177) - 0.5));
  if (sf(0.659) < g2) col *= 1.0 - 0.78 * capOf(d, fwdDir(0.83, 0.47), 0.02) * fbm(d * 9.0 + s, 2) * 1.6;
  float g3 = 0.35 * (1.0 + 0.6 * (sf(0.733) - 0.5));
  if (sf(0.281) < g3) {
    float lb = dot(d, fwdDir(0.19, 0.71));
    vec3 tint = sf(0.37) < 0.5 ? vec3(0.75, 0.85, 1.1) : vec3(1.1, 0.9, 0.7);
    col += tint * (smoothstep(0.99995, 1.0, lb) * 2.0 + smoothstep(0.995, 1.0, lb) * 0.06);
  }
  col += palPick(0.283) * 0.020 * capOf(d, fwdDir(0.41, 0.13), 0.6);
  col *= 1.0 - 0.28 * capOf(d, -fwdDir(0.41, 0.13), 0.5);`;
    case 1: // galaxy dome
      return /* glsl */ `
  col += vec3(0.85, 0.88, 1.0) * starTier(d, 380.0, 0.93, 3.0, s + 5.0) * 0.55;
  col += vec3(0.9, 0.85, 0.8) * starTier(d, 620.0, 0.95, 3.0, s + 9.0) * 0.40;
  if (uGalDome > 0.5) col += cellGalaxies(d, 11.0, 0.09, 0.0, s) * 0.45;`;
    case 2: // milky way
      return /* glsl */ `
  float shp = uMwPin.y >= 0.0 ? uMwPin.y : (sf(0.751) < 0.34 ? 0.0 : sf(0.751) < 0.52 ? 1.0 : sf(0.751) < 0.70 ? 2.0 : sf(0.751) < 0.86 ? 3.0 : 4.0);
  float ctype = uMwPin.x >= 0.0 ? uMwPin.x : floor(sf(0.607) * 4.0);
  vec3 warm = ctype < 0.5 ? vec3(1.0, 0.86, 0.66) : ctype < 1.5 ? vec3(0.7, 0.82, 1.1) : ctype < 2.5 ? vec3(1.05, 0.66, 0.45) : vec3(0.82, 0.8, 0.78);
  float off = sf(0.389) < 0.42 ? (sf(0.557) - 0.5) * 0.3 : 0.0;
  float bd = dot(d, uBand) - off;
  if (shp == 3.0) bd += 0.06 * sin(atan(d.z, d.x) * 3.0 + s);
  float wdt = shp == 1.0 ? 0.32 : 1.0;
  float core = capOf(d, normalize(fwdDir(0.15, 0.95) - uBand * dot(fwdDir(0.15, 0.95), uBand)), 0.5);
  float band = exp(-bd * bd / (0.03 * wdt)) * (0.6 + 0.9 * core * (shp == 1.0 ? 0.3 : 1.0));
  if (shp == 4.0) { float b2 = dot(d, uBand) + 0.25; band += 0.6 * exp(-b2 * b2 / 0.02); }
  float gain = shp == 0.0 ? 1.0 : shp == 1.0 ? 2.57 : shp == 2.0 ? 2.01 : shp == 3.0 ? 1.0 : 0.84;
  float n = fbm(d * 14.0 + s, 3);
  if (shp == 2.0) band *= smoothstep(0.35, 0.6, fbm(d * 4.0 + s * 1.7, 2));
  vec3 bl = warm * band * (0.35 + 0.9 * n) * 0.16 * gain;
  bl += warm * band * starTier(d, 300.0, 0.8, 2.0, s + 13.0) * 0.5;
  vec3 dustc = mix(vec3(0.35, 0.22, 0.12), vec3(0.9, 0.7, 0.35), n);
  bl = mix(bl, bl * mix(vec3(1.0), palPick(0.431), 0.16), 0.5) + dustc * band * 0.01;
  float rift = smoothstep(0.5, 0.75, ridged(d * 9.0 + s, 3)) * exp(-bd * bd / (0.008 * wdt));
  bl *= 1.0 - 0.94 * rift;
  bl += uC * ACC * 0.05 * band * smoothstep(0.55, 0.8, fbm(d * 7.0 + s * 2.3, 2));
  // Pink emission nodes and open clusters strung along the band.
  vec3 bt = normalize(cross(uBand, vec3(0.0, 0.0, 1.0)) + 1e-4);
  vec3 bt2 = cross(uBand, bt);
  float nNodes = 2.0 + floor(sf(0.839) * 4.0);
  for (int i = 0; i < 5; i++) {
    if (float(i) >= nNodes) break;
    float a = -1.5708 + (sf(0.173 * (float(i) + 1.0)) - 0.5) * 2.2;
    vec3 nd = normalize(bt * cos(a) + bt2 * sin(a) + uBand * off);
    float cs = dot(d, nd);
    if (cs > 0.996) bl += vec3(1.0, 0.42, 0.62) * smoothstep(0.996, 1.0, cs) * (0.4 + 0.6 * fbm(d * 60.0 + s, 2)) * 0.06;
  }
  float nOpen = 2.0 + floor(sf(0.457) * 3.0);
  for (int i = 0; i < 4; i++) {
    if (float(i) >= nOpen) break;
    float a = -1.5708 + (sf(0.291 * (float(i) + 1.0)) - 0.5) * 2.4;
    vec3 oc = normalize(bt * cos(a) + bt2 * sin(a) + uBand * (off + (sf(0.61 * float(i) + 0.3) - 0.5) * 0.1));
    bl += openCluster(d, oc, float(i) + fract(s));
  }
  col += bl;`;
    case 3: // edge of the visible universe
      return /* glsl */ `
  vec3 wall = fwdDir(0.27, 0.63);
  float side = dot(d, normalize(vec3(wall.x, wall.y, 0.3)));
  float dark = smoothstep(-0.06, uEdgeK.z, side);
  float web = smoothstep(0.5, 0.8, ridged(d * 5.0 + s, 3));
  col += vec3(0.8, 0.85, 1.0) * starTier(d, min(320.0, uSkyPx / 25.13), 0.9, 3.0, s + 3.0) * 0.4;
  col += vec3(0.9, 0.85, 0.8) * starTier(d, min(560.0, uSkyPx / 15.70), 0.93, 3.0, s + 7.0) * 0.3;
  col += cellGalaxies(d, uEdgeK.x, uEdgeK.y, 0.42, s + 11.0) * 2.1 * 0.44 / uEdgeK.y;
  col += palPick(0.19) * web * 0.035;
  col *= 1.0 - dark;`;
    case 4: // nebula
      return /* glsl */ `
  vec3 nc = fwdDir(0.57, 0.23);
  float form = uSkyForm.x;
  float cs = dot(d, nc);
  float env = form < 0.5 ? smoothstep(0.2, 0.9, cs) : form < 1.5 ? smoothstep(-0.05, 0.05, dot(d, normalize(vec3(nc.x, 0.6, nc.z)))) * smoothstep(-0.2, 0.5, cs) : smoothstep(0.75, 0.9, cs) * smoothstep(0.97, 0.9, cs) * 1.6 + smoothstep(0.6, 0.9, cs) * 0.2;
  vec3 q = d * 2.2 + s;
  vec3 wq = q + 1.5 * vec3(fbm(q, 3), fbm(q + 5.2, 3), 0.0);
  float bil = fbm(wq * 1.5, 4);
  vec3 neb = palPick(0.571) * smoothstep(0.3, 0.8, bil) * 0.72;
  neb += uC * ACC * smoothstep(0.6, 0.8, ridged(wq * 2.0, 3)) * 0.08;
  neb *= 1.0 - 0.8 * smoothstep(0.55, 0.75, fbm(wq * 3.0 + 9.0, 2));
  neb += palOther(0.571) * 0.26 * fbm(d * 1.5 + s + 3.0, 2);
  neb += vec3(0.8, 0.9, 1.1) * starTier(d, 200.0, 0.985, 2.0, s + 21.0) * env;
  col += neb * env;`;
    case 5: // cluster
      return /* glsl */ `
  float form = uSkyForm.y;
  float cs = dot(d, uClus);
  float hill = form < 0.5 ? smoothstep(0.6, 1.0, cs) : form < 1.5 ? pow(smoothstep(0.85, 1.0, cs), 2.0) * 1.45 : max(smoothstep(0.9, 1.0, cs), smoothstep(0.9, 1.0, dot(d, normalize(uClus + vec3(0.2, 0.05, 0.0)))));
  vec3 tint = uSkyForm.z < 0.5 ? vec3(0.70, 0.82, 1.12) : vec3(1.08, 0.90, 0.70);
  float st = starTier(d, 180.0, 0.97 - 0.2 * hill, 2.5, s + 1.0) + starTier(d, 320.0, 0.98 - 0.25 * hill, 3.0, s + 2.0) + starTier(d, 520.0, 0.99 - 0.2 * hill, 3.0, s + 4.0);
  col += tint * st * (0.4 + hill);
  col += tint * hill * 0.04;`;
    case 6: // veil
      return /* glsl */ `
  vec3 vn = normalize(uBand + vec3(0.0, 0.0, 0.4));
  float arc = exp(-pow(dot(d, vn) - 0.2, 2.0) / 0.05) * smoothstep(-0.3, 0.6, -d.z);
  float mask = smoothstep(0.35, 0.65, fbm(d * 3.0 + s, 2));
  // Ridged noise peaks at the sum of its octave weights (0.875 for three, 0.75 for two).
  float f1 = smoothstep(0.62, 0.92, ridged(d * 8.5 + s, 3) / 0.875);
  float f2 = smoothstep(0.66, 0.92, ridged(d * 18.0 + s + 4.0, 2) / 0.75);
  float f3 = smoothstep(0.70, 0.92, ridged(d * 34.0 + s + 8.0, 2) / 0.75);
  vec3 ca = mix(uVeilA, mix(uB, uC, 0.5), 0.24);
  vec3 cb = mix(uVeilB, mix(uB, uC, 0.5), 0.24);
  col += (ca * f1 * 1.7 + cb * f2 * 1.15 + mix(ca, cb, 0.5) * f3 * 0.7) * arc * mask;`;
    case 7: // dark nebula
      return /* glsl */ `
  vec3 dc = fwdDir(0.71, 0.37);
  float cap = smoothstep(0.1, 0.8, dot(d, dc));
  vec3 canvas = mix(uB, vec3(0.6, 0.55, 0.5), 0.4) * (0.3 + 0.7 * fbm(d * 4.0 + s, 3)) * 0.08 * cap;
  canvas += vec3(0.9, 0.9, 1.0) * starTier(d, 240.0, 0.95, 2.5, s + 11.0) * cap * 0.6;
  float cloud = smoothstep(0.45, 0.62, fbm(d * 2.5 + s + 2.0, 4) + 0.25 * cap);
  vec3 rimc = vec3(0.78, 0.7, 1.0);
  float rim = smoothstep(0.40, 0.47, fbm(d * 2.5 + s + 2.0, 4) + 0.25 * cap) - cloud;
  rim *= 1.0 - RIMM * fbm(d * 12.0 + s, 2);
  col += canvas;
  col *= 1.0 - 0.94 * cloud;
  col += rimc * rim * RIMK * 0.06 * cap;
  col += vec3(1.0, 0.3, 0.15) * starTier(d, 90.0, 0.992, 2.0, s + 17.0) * cloud;`;
    default: // starburst
      return /* glsl */ `
  vec3 bc = fwdDir(0.33, 0.81);
  float cap = smoothstep(0.5, 0.95, dot(d, bc));
  vec3 q = d * 3.0 + s;
  vec3 wq = q + vec3(fbm(q, 3), fbm(q + 3.1, 3), 0.0);
  vec3 ha = mix(vec3(1.0, 0.35, 0.55), uB, 0.35);
  col += ha * smoothstep(0.35, 0.75, fbm(wq * 1.4, 3)) * cap * 0.14;
  col += ha * smoothstep(0.8, 0.95, ridged(wq * 3.0, 3)) * cap * 0.1;
  col += vec3(0.6, 0.75, 1.2) * starTier(d, 150.0, 0.96, 2.0, s + 19.0) * cap * 1.2;
  float nOB = 3.0 + floor(sf(0.661) * 3.0);
  for (int i = 0; i < 5; i++) {
    if (float(i) >= nOB) break;
    float fi = float(i) + 1.0;
    vec3 oc = normalize(bc + vec3((sf(0.37 * fi) - 0.5) * 0.5, (sf(0.53 * fi) - 0.5) * 0.3, 0.0));
    col += openCluster(d, oc, fi + fract(s)) * 1.2;
  }
  col *= 1.0 - 0.7 * smoothstep(0.6, 0.8, ridged(wq * 2.0 + 7.0, 2)) * cap;`;
  }
}

/** Fragment program of the sky bake for one sky type. */
export function skyFragment(def: SkyDefines): string {
  return `#define SKYTYPE ${def.skyType}
#define SKY_TIER ${def.tier ?? 0}
#define RIMK ${def.rimK.toFixed(3)}
#define RIMM ${def.rimM.toFixed(3)}
${NOISE}
${COMMON}
void main() {
  vec3 d = dirFromEquirect(vUv);
  float s = uSeed;
  // Common base: depth bed, palette wash, star grain, cirrus.
  float g = fbm(1.3 * d + s, 3);
  vec3 col = vec3(0.010, 0.014, 0.026) * (0.8 * g + 0.4) + uB * 0.006 * (0.5 * g + 0.5);
  col += palPick(0.283) * 0.085 * capOf(d, fwdDir(0.11, 0.53), 0.7) * (0.5 + g);
  col += vec3(0.80, 0.88, 1.00) * starTier(d, 120.0, 0.90, 3.2, s) * 0.18 * uGrainK;
  col += vec3(1.00, 0.90, 0.78) * starTier(d, 260.0, 0.92, 3.5, s + 1.7) * 0.28 * uGrainK;
  col += vec3(0.70, 0.80, 1.00) * starTier(d, 430.0, 0.94, 3.8, s + 2.9) * 0.60 * uGrainK;
  col += vec3(1.00, 0.45, 0.35) * starTier(d, 90.0, 0.997, 1.0, s + 4.1) * 0.5 * mix(vec3(1.0), uB, 0.3);
  col += vec3(0.55, 0.70, 1.00) * starTier(d, 95.0, 0.997, 1.0, s + 6.3) * 0.55 * mix(vec3(1.0), uB, 0.3);
  col += vec3(0.9) * starTier(d, 760.0, 0.96, 3.0, s + 8.8) * 0.45 * uGrainK;
  float cir = smoothstep(0.55, 0.85, ridged(d * 14.0 + s, 2)) * smoothstep(0.4, 0.7, fbm(d * 2.0 + s + 4.0, 2));
  col += palPick(0.359) * cir * 0.028;
  // Dust lane along a seeded great circle (about 40 % of regions).
  if (sf(0.731) < 0.40 * (1.0 + 0.6 * (sf(0.191) - 0.5))) {
    vec3 ln = normalize(vec3(sf(0.23) - 0.5, 1.0, sf(0.67) - 0.5));
    float ld = dot(d, ln);
    col *= 1.0 - 0.55 * exp(-ld * ld / 0.004) * (0.5 + 0.5 * fbm(d * 6.0 + s, 2));
  }
  if (sf(0.449) < 0.30) col += mix(palPick(0.97), uB, 0.4) * 0.05 * capOf(d, fwdDir(0.79, 0.31), 0.6);
  // Distant galaxies: 2 to 5, or 10 to 12 in a deep field.
  float ng = sf(0.917) < 0.10 ? 10.0 + floor(sf(0.353) * 3.0) : 2.0 + floor(sf(0.353) * 4.0);
  for (int i = 0; i < 13; i++) {
    if (float(i) >= ng) break;
    float fi = float(i) + 1.0;
    vec3 gd = fwdDir(0.137 * fi + 0.011, 0.291 * fi + 0.017);
    gd = normalize(gd + vec3((sf(0.71 * fi) - 0.5) * 1.2, 0.0, 0.0));
    col += gal(d, gd, 0.0015 + 0.0025 * sf(0.53 * fi), sf(0.97 * fi) * 6.28, 0.25 + 0.7 * sf(0.37 * fi)) * 0.24;
  }
  // Globular cluster in 22 % of regions.
  if (sf(0.613) < 0.22) {
    vec3 gc = fwdDir(0.89, 0.61);
    float cs = dot(d, gc);
    if (cs > 0.997) {
      float a = acos(min(1.0, cs)) / 0.0775;
      col += vec3(1.0, 0.85, 0.6) * (exp(-a * a * 8.0) * 0.25 + starTier(d, 2000.0, 0.7, 2.0, s) * exp(-a * a * 3.0));
    }
  }
  {
${branch(def.skyType)}
  }
  // Distant volumetric nebulae on tiers 1 and 2.
#if SKY_TIER > 0
  {
    int nn = SKY_TIER > 1 ? 3 : 2;
    int oct = SKY_TIER > 1 ? 5 : 3;
    for (int i = 0; i < 3; i++) {
      if (i >= nn) break;
      float fi = float(i) + 3.0;
      vec3 nd = fwdDir(0.173 * fi, 0.419 * fi);
      float rad = 0.16 + 0.16 * sf(0.631 * fi);
      float ang = acos(clamp(dot(d, nd), -1.0, 1.0));
      if (ang < rad) {
        vec3 q = d * 6.0 / rad + s + fi;
        float den = fbm(q + fbm(q, 2), oct);
        float edge = smoothstep(rad, rad * 0.5, ang) * smoothstep(0.35, 0.6, den);
        col *= 1.0 - 0.5 * edge;
        col += mix(palPick(0.77 * fi), uB * vec3(1.2, 0.9, 0.7), smoothstep(0.6, 0.8, den)) * edge * 0.09;
      }
    }
  }
#endif
  // Faint accent band.
  vec3 an = normalize(vec3(sf(0.821) - 0.5, sf(0.143) - 0.5, 0.3));
  float ad = dot(d, an) - (sf(0.503) - 0.5) * 0.4;
  col += uC * 0.030 * exp(-ad * ad / (0.002 + 0.01 * sf(0.271)));
  gl_FragColor = vec4(sqrt(max(col, 0.0)), 1.0);
}
`;
}

/** Panorama width for the device: 8192, 4096 or 2048. */
export function skyWidth(maxTex: number, bufW: number, dpr: number): number {
  if (maxTex >= 8192 && bufW * dpr >= 2304) return 8192;
  if (maxTex >= 4096) return 4096;
  return 2048;
}
