// The vista panorama's fragment program: one equirectangular texel per
// fragment, composited back to front so every opaque body hides what lies
// behind it (a ring's far half, the sun, the stars), and the far ranges last.
import { NOISE } from '../glsl';
import { LITE_SCATTER } from '../atmoMarch';
import { SKY_NOISE } from './skyNoise';

/** The geometry of a body's ring seen from inside the sky (the moon's and the giant's). */
export const RING_GEO = /* glsl */ `
struct RingHit {
  float near;   // 1: in front of the body (drawn over its disc), 0: the far half
  float r;      // distance from the body's centre, in body radii
  float den;    // cosine between the view ray and the ring plane's normal
  float shadow; // the body's own shadow on the ring, 0..1
  float ok;     // 0: the ray never meets the plane ahead
};
// Near and far distances along d (from the origin) to a sphere; x < 0 on a miss.
vec2 ringSphere(vec3 d, vec3 c, float R) {
  float b = dot(d, c);
  float h = b * b - dot(c, c) + R * R;
  if (h <= 0.0) return vec2(-1.0);
  h = sqrt(h);
  return vec2(b - h, b + h);
}
RingHit ringGeo(vec3 d, vec3 c, float R, vec3 nrm, vec3 sun) {
  RingHit o = RingHit(0.0, 0.0, 0.0, 0.0, 0.0);
  float den = dot(d, nrm);
  if (abs(den) < 1e-5) return o;
  float t = dot(c, nrm) / den;
  if (t <= 0.0) return o;
  vec3 p = d * t;
  vec3 v = p - c;
  o.ok = 1.0;
  o.r = length(v) / R;
  o.den = den;
  vec2 hit = ringSphere(d, c, R);
  o.near = hit.x > 0.0 ? step(t, hit.x) : step(t, dot(c, d));
  float along = dot(v, sun);
  if (along < 0.0) o.shadow = 1.0 - smoothstep(0.80 * R, 1.25 * R, length(v - sun * along));
  return o;
}
float ringGraze(float peak, float den) { return mix(peak, 0.85, clamp(2.2 * abs(den), 0.0, 1.0)); }
// The tilted ring plane of a body seen along dir: its normal leans toward the viewer.
vec3 ringNormal(vec3 dir) {
  vec3 up = vec3(0.0, 1.0, 0.0) - dir * dir.y;
  up = length(up) > 1e-4 ? normalize(up) : vec3(1.0, 0.0, 0.0);
  return normalize(0.42 * dir + 0.9075 * up);
}
`;

export const SKY_BAKE_FS = /* glsl */ `
precision highp float;
uniform vec3 uSkyLo, uSkyHi, uSun, uKey, uSunCol;
uniform vec3 uMoonDir, uMoonTint;
uniform float uMoonR, uRingK;
uniform vec3 uGalAxis;
uniform float uStarK, uGalGain, uSpace, uSeedS, uCloudK, uCldShape;
uniform vec3 uSun2;
uniform float uSun2K;
uniform vec3 uMoon2Dir;
uniform float uMoon2R, uAurK;
uniform vec3 uGiantDir, uGiantSpin, uGiantCol1, uGiantCol2;
uniform float uGiantR, uGiantRingK, uGiantSeed;
uniform vec3 uArcAxis, uArcTint;
uniform float uArcK, uArcW, uFarK, uAirK;
uniform vec2 uRes;
varying vec2 vUv;
${NOISE}
${LITE_SCATTER}
${SKY_NOISE}
${RING_GEO}

// The sky gradient with its horizon band: what a body melts into with air.
vec3 skyGradient(vec3 d) {
  float el = clamp(d.y, 0.0, 1.0);
  if (uSpace > 0.5) return mix(uSkyLo, uSkyHi, 0.5 + 0.5 * d.y);
  vec3 col = mix(uSkyLo, uSkyHi, pow(el, 0.55));
  vec2 hd = normalize(d.xz + vec2(1e-6, 0.0));
  vec2 hs = normalize(uSun.xz + vec2(1e-6, 0.0));
  float toSun = 0.5 + 0.5 * dot(hd, hs);
  return mix(col, uSkyLo * (1.15 + 0.5 * toSun), exp(-8.0 * el) * (0.35 + 0.35 * toSun));
}

// Distance to the nearest crater centre and that crater's radius, in cell units.
vec2 craterCell(vec3 p) {
  vec3 c = floor(p);
  float best = 9.0;
  float rad = 0.0;
  for (int z = -1; z <= 1; z++)
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++) {
        vec3 g = c + vec3(x, y, z);
        vec3 h = skyHash3(g + 71.0);
        vec3 o = g + 0.15 + 0.7 * skyHash3(g);
        float dd = length(p - o);
        if (dd < best) { best = dd; rad = h.x < 0.45 ? 0.0 : 0.18 + 0.27 * h.y; }
      }
  return vec2(best, rad);
}
// A bowl with a raised rim over the distance to the nearest crater.
float craterH(vec3 p) {
  vec2 c = craterCell(p);
  if (c.y <= 0.0) return 0.0;
  float x = c.x / c.y;
  float bowl = x < 1.0 ? (x * x - 1.0) * 0.55 : 0.0;
  float rim = 0.32 * exp(-pow((x - 1.0) * 3.5, 2.0));
  return (bowl + rim) * c.y;
}
// A moon's surface at normal n: three crater generations, maria, mottling,
// and the regolith's flat-bright law.
vec3 lunarCol(vec3 n, vec3 d, vec3 tint, float seed) {
  vec3 t1 = normalize(cross(abs(n.y) < 0.95 ? vec3(0, 1, 0) : vec3(1, 0, 0), n));
  vec3 t2 = cross(n, t1);
  const float E = 0.02;
  vec3 grad = vec3(0.0);
  float scales[3] = float[3](3.1, 7.0, 19.0);
  float gains[3] = float[3](1.5, 0.9, 0.35);
  for (int i = 0; i < 3; i++) {
    vec3 p = n * scales[i] + seed * 1.37 + float(i) * 19.1;
    float h0 = craterH(p);
    float h1 = craterH(p + t1 * E);
    float h2 = craterH(p + t2 * E);
    grad += gains[i] * ((h1 - h0) / E * t1 + (h2 - h0) / E * t2);
  }
  vec3 nn = normalize(n - 0.55 * grad);
  float maria = smoothstep(0.50, 0.74, fbm(n * 1.7 + seed * 3.1, 5));
  vec3 albedo = tint * (1.0 - 0.48 * maria) * (0.86 + 0.28 * vnoise(n * 11.0 + seed));
  float lit = max(dot(nn, uSun), 0.0);
  float vc = max(dot(nn, -d), 0.06);
  float ls = lit / max(lit + vc, 1e-4);
  return albedo * (1.55 * ls + 0.05) + 0.16 * albedo * uSkyLo;
}
// How much of a body's own colour survives the air at direction d.
float airKeep(vec3 d) {
  return mix(1.0, 0.16 + 0.84 * smoothstep(0.005, 0.46, d.y), uAirK);
}
// An opaque moon disc composited over col; returns the disc's coverage.
float moonDisc(inout vec3 col, vec3 d, vec3 grad, vec3 dir, float ang, vec3 tint, float seed, float texel) {
  float R = sin(ang);
  float a = acos(clamp(dot(d, dir), -1.0, 1.0));
  float aa = min(1.5 * texel, 0.22 * ang);
  float cov = 1.0 - smoothstep(ang - aa, ang + aa, a);
  if (cov <= 0.0) return 0.0;
  float b = dot(d, dir);
  float h = max(b * b - 1.0 + R * R, 0.0);
  vec3 n = normalize(d * (b - sqrt(h)) - dir);
  vec3 disc = mix(grad, lunarCol(n, d, tint, seed), airKeep(d));
  col = mix(col, disc, cov);
  return cov;
}
// The moon's ring, one half at a time (near = 0 far half, 1 near half).
void moonRing(inout vec3 col, vec3 d, float nearPass) {
  float R = sin(uMoonR);
  RingHit g = ringGeo(d, uMoonDir, R, ringNormal(uMoonDir), uSun);
  if (g.ok < 0.5 || abs(g.near - nearPass) > 0.5) return;
  float band = smoothstep(1.45, 1.52, g.r) * (1.0 - smoothstep(2.20, 2.35, g.r));
  float a = acos(clamp(dot(d, uMoonDir), -1.0, 1.0)) / uMoonR;
  band *= 1.0 - smoothstep(2.6, 3.8, a);
  if (band <= 0.0) return;
  float fine = vnoise(vec3(g.r * 13.0, uSeedS, 0.5));
  float finer = vnoise(vec3(g.r * 47.0, uSeedS, 3.5));
  float gap = 0.30 + 0.55 * fine + 0.25 * finer;
  gap *= 1.0 - 0.85 * exp(-pow((g.r - 1.72) / 0.025, 2.0));
  gap *= 1.0 - 0.55 * exp(-pow((g.r - 1.58) / 0.012, 2.0));
  vec3 rc = uMoonTint * 1.15 * gap * ringGraze(1.30, g.den) * (1.0 - 0.85 * g.shadow);
  float al = band * 0.95 * clamp(1.25 * gap, 0.0, 1.0) * clamp(uRingK, 0.0, 1.0);
  col = mix(col, rc, al);
}
void giantRing(inout vec3 col, vec3 d, float nearPass, float haze) {
  float R = sin(uGiantR);
  RingHit g = ringGeo(d, uGiantDir, R, ringNormal(uGiantDir), uSun);
  if (g.ok < 0.5 || abs(g.near - nearPass) > 0.5) return;
  float band = smoothstep(1.14, 1.20, g.r) * (1.0 - smoothstep(1.98, 2.08, g.r));
  float a = acos(clamp(dot(d, uGiantDir), -1.0, 1.0)) / uGiantR;
  band *= 1.0 - smoothstep(2.05, 2.45, a);
  if (band <= 0.0) return;
  float gap = 0.60 + 0.40 * sin(9.0 * g.r);
  vec3 rc = uGiantCol2 * 1.05 * gap * ringGraze(1.35, g.den) * (1.0 - 0.88 * g.shadow);
  col = mix(col, rc, clamp(0.45 * band * haze * clamp(uGiantRingK, 0.0, 1.0), 0.0, 1.0));
}

void main() {
  vec3 d = dirFromEquirect(vUv);
  float el = clamp(d.y, 0.0, 1.0);
  float texel = 6.28318530718 / uRes.x;
  bool surface = uSpace < 0.5;
  // Well below a surface horizon the ground and the far ranges cover the sky:
  // only the gradient, the tint and the sun's glow are kept there.
  bool above = !surface || d.y > -0.12;
  float cosT = dot(d, uSun);

  // 1. Gradient and horizon band.
  vec3 grad = skyGradient(d);
  vec3 col = grad;

  // 2. Rayleigh and Mie tinting around the star.
  if (surface) {
    float sunUp = smoothstep(-0.08, 0.20, uSun.y);
    col = mix(col, col * vec3(0.80, 0.93, 1.20), 0.30 * (0.5 - 0.5 * cosT) * mix(0.35, 1.0, sqrt(el)) * sunUp);
    float mie = clamp(0.9 * liteMie(cosT, 0.76), 0.0, 0.85) * sunUp;
    col = mix(col, mix(col, uSunCol, 0.6) * (0.85 + 0.5 * el), mie);
  }

  // 3. Night sky: Milky Way and three tiers of stars.
  float night = !above ? 0.0 : uStarK * mix(smoothstep(0.0, 0.32, el), 1.0, uSpace) * smoothstep(0.55, 0.12, (col.r + col.g + col.b) / 3.0);
  if (night > 0.001) {
    float band = dot(d, uGalAxis);
    float g = exp(-band * band * mix(24.0, 12.0, uSpace));
    vec3 mw = vec3(0.0);
    if (g > 1e-3) {
      float cloud = clamp(tfbm(d * 4.0 + uSeedS) * 0.5 + 0.5, 0.0, 1.0);
      float rift = 1.0 - 0.85 * smoothstep(0.52, 0.72, tfbm(d * 7.0 + uSeedS + 3.0) * 0.5 + 0.5) * exp(-band * band * 60.0);
      mw = mix(vec3(0.15, 0.16, 0.24), vec3(0.44, 0.33, 0.28), cloud) * g * (0.4 + 0.9 * cloud) * rift;
    }
    if (uSpace > 0.5 && g > 1e-3) {
      vec3 core = normalize(cross(uGalAxis, abs(uGalAxis.y) < 0.9 ? vec3(0, 1, 0) : vec3(1, 0, 0)));
      float toCore = 0.5 + 0.5 * dot(d, core);
      float knots = smoothstep(0.55, 0.85, tfbm(d * 16.0 + uSeedS + 5.0) * 0.5 + 0.5) * g;
      mw += vec3(0.85, 0.60, 0.36) * exp(-band * band * 40.0) * pow(toCore, 6.0) * 0.9;
      mw += vec3(0.20, 0.28, 0.45) * g * (1.0 - toCore) * 0.35;
      mw += vec3(0.55, 0.15, 0.19) * smoothstep(0.6, 0.8, tfbm(d * 9.0 + uSeedS + 8.0) * 0.5 + 0.5) * g * 0.25;
      mw += vec3(0.8, 0.78, 0.85) * knots * 0.35;
      mw *= 1.0 - 0.7 * smoothstep(0.5, 0.7, tfbm(d * 11.0 + uSeedS + 12.0) * 0.5 + 0.5) * exp(-pow(band - 0.05, 2.0) * 200.0);
      vec3 sp = d * 640.0;
      vec3 sh = skyHash3(floor(sp) + 101.0);
      mw += vec3(0.9, 0.9, 1.0) * pow(sh.x, 30.0) * g * 6.0 * exp(-dot(fract(sp) - sh.yzx, fract(sp) - sh.yzx) * 18.0);
    }
    col += night * mw * uGalGain * 0.45;
    // Stars: few bright, many faint.
    vec3 p = d * 200.0;
    vec3 c = floor(p);
    vec3 h = skyHash3(c + 7.0);
    vec3 o = skyHash3(c + 13.0);
    vec3 q = fract(p) - (0.2 + 0.6 * o);
    vec3 tint = mix(vec3(0.72, 0.84, 1.12), vec3(1.12, 0.88, 0.66), h.y);
    vec3 stars = tint * pow(h.x, 20.0) * 34.0 * exp(-dot(q, q) * 22.0);
    if (uSpace > 0.5) {
      stars *= 1.6;
      vec3 p2 = d * 430.0;
      vec3 h2 = skyHash3(floor(p2) + 31.0);
      vec3 q2 = fract(p2) - (0.2 + 0.6 * skyHash3(floor(p2) + 37.0));
      stars += vec3(0.9, 0.93, 1.0) * pow(h2.x, 26.0) * 20.0 * exp(-dot(q2, q2) * 30.0);
      vec3 p3 = d * 90.0;
      vec3 h3 = skyHash3(floor(p3) + 53.0);
      vec3 q3 = fract(p3) - (0.3 + 0.4 * skyHash3(floor(p3) + 59.0));
      vec3 jt = h3.y < 0.5 ? mix(vec3(0.6, 0.75, 1.2), vec3(1.0), h3.z) : mix(vec3(1.2, 0.75, 0.45), vec3(1.0), h3.z);
      float r2 = dot(q3, q3);
      stars += jt * pow(h3.x, 34.0) * (60.0 * exp(-r2 * 900.0) + 6.0 * exp(-r2 * 60.0));
    }
    col += night * stars;
  }

  // 4. Baked aurora.
  if (surface && uAurK > 0.0 && d.y > 0.05) {
    float az = atan(d.x, -d.z);
    float alt = d.y - 0.34 - 0.20 * tfbm(vec3(1.3 * az, 0.7 * uSeedS, 0.0));
    float band = smoothstep(-0.02, 0.05, alt) * exp(-7.0 * max(alt, 0.0));
    if (band > 1e-4) {
      float rays = clamp(tfbm(vec3(5.0 * az, 2.4 * d.y, 1.7 * uSeedS + 9.0)) * 0.5 + 0.5, 0.0, 1.0);
      float curtain = 0.35 + 0.75 * pow(rays, 1.6);
      vec3 ac = mix(vec3(0.12, 0.85, 0.45), vec3(0.20, 0.55, 0.85), 0.5 + 0.5 * sin(3.3 * uSeedS + 5.0 * d.y));
      col += ac * band * curtain * uAurK * 0.34;
    }
  }

  // 5. Moons: the ring's far half, the disc, the ring's near half; then the second moon.
  float moonCov = 0.0;
  if (above && uMoonR > 0.004) {
    if (uRingK > 0.0) moonRing(col, d, 0.0);
    moonCov = moonDisc(col, d, grad, uMoonDir, uMoonR, uMoonTint, uSeedS, texel);
    if (uRingK > 0.0) moonRing(col, d, 1.0);
  }
  if (above && uMoon2R > 0.004) {
    moonDisc(col, d, grad, uMoon2Dir, uMoon2R, uMoonTint * vec3(0.90, 0.88, 0.92), uSeedS + 11.0, texel);
  }

  // 6. Gas giant with its ring.
  if (above && surface && uGiantR > 0.02) {
    float haze = smoothstep(-0.04, 0.13, d.y);
    if (uGiantRingK > 0.0) giantRing(col, d, 0.0, haze);
    float R = sin(uGiantR);
    float a = acos(clamp(dot(d, uGiantDir), -1.0, 1.0));
    float aa = min(1.5 * texel, 0.06 * uGiantR);
    float cov = 1.0 - smoothstep(uGiantR - aa, uGiantR + aa, a);
    if (cov > 0.0) {
      float b = dot(d, uGiantDir);
      float h = max(b * b - 1.0 + R * R, 0.0);
      vec3 sp = d * (b - sqrt(h));
      vec3 n = normalize(sp - uGiantDir);
      vec3 spin = normalize(uGiantSpin);
      float lat = asin(clamp(dot(n, spin), -1.0, 1.0));
      vec3 e1 = normalize(cross(spin, abs(spin.y) < 0.9 ? vec3(0, 1, 0) : vec3(1, 0, 0)));
      vec3 e2 = cross(spin, e1);
      float s = uGiantSeed;
      float w = tfbm(n * 1.6 + s);
      float flow = tfbm(vec3(lat * 7.0, dot(n, e1) * 1.5, dot(n, e2) * 1.5) + s + 4.0);
      float cells = vnoise(n * 14.0 + s);
      float stripe = 0.5 + 0.5 * sin(lat * (9.0 + 8.0 * fract(0.379 * s)) + 3.2 * w + 2.0 * flow);
      float belt = smoothstep(0.32, 0.68, mix(stripe, 0.6 * flow + 0.4 * cells, 0.35));
      float marble = clamp(tfbm(n * 6.0 + s + 3.0) * 0.5 + 0.5, 0.0, 1.0);
      vec3 gc = mix(uGiantCol1, uGiantCol2, belt) * (0.84 + 0.34 * marble);
      float lit = max(dot(n, uSun), 0.0);
      float z = max(dot(n, -d), 0.0);
      gc *= (0.07 + 1.05 * pow(lit, 0.9)) * (0.62 + 0.38 * z);
      if (uGiantRingK > 0.0) {
        vec3 rn = ringNormal(uGiantDir);
        float den = dot(uSun, rn);
        if (abs(den) > 1e-4) {
          float t = dot(uGiantDir - sp, rn) / den;
          if (t > 0.0) {
            float r = length(sp + uSun * t - uGiantDir) / R;
            gc *= 1.0 - 0.55 * smoothstep(1.14, 1.20, r) * (1.0 - smoothstep(1.98, 2.08, r)) * clamp(uGiantRingK, 0.0, 1.0);
          }
        }
      }
      gc = mix(1.3 * uSkyLo, gc, haze);
      gc = mix(grad, gc, airKeep(d));
      col = mix(col, gc, cov);
    }
    if (uGiantRingK > 0.0) giantRing(col, d, 1.0, haze);
  }

  // 7. Edge-on ring arc.
  if (surface && uArcK > 0.004) {
    float pd = dot(d, normalize(uArcAxis));
    float core = exp(-pd * pd / (uArcW * uArcW));
    float div = 0.72 + 0.28 * sin(7.0 * abs(pd) / uArcW);
    float haze = smoothstep(-0.005, 0.17, d.y);
    float open = smoothstep(0.05, 0.32, acos(clamp(cosT, -1.0, 1.0)));
    col += uArcTint * core * div * uArcK * haze * open;
  }

  // 8. Cloud deck.
  if (surface && uCloudK > 0.001 && d.y > 0.012) {
    vec2 pr = d.xz / (d.y + 0.22);
    float bank = tfbm(vec3(pr * 0.9, uSeedS)) * 0.5 + 0.5;
    float fine = tfbm(vec3(pr * 2.6, uSeedS + 7.0)) * 0.5 + 0.5;
    float sum = bank * mix(0.95, 0.25, uCldShape) + fine * mix(0.25, 0.75, uCldShape);
    float mask = smoothstep(0.52, 0.74, sum) * uCloudK * smoothstep(0.012, 0.10, d.y);
    float sunp = pow(max(cosT, 0.0), 5.0);
    vec3 base = mix(1.5 * uSkyHi + 0.35 * uSkyLo + 0.04, uSunCol * (0.55 + 0.75 * sunp), 0.35 + 0.5 * sunp);
    col = mix(col, base, clamp(mask * mix(0.9, 0.55, uCldShape), 0.0, 1.0));
  }

  // 9. The sun and its companion, hidden behind every disc.
  if (surface) {
    float occ = 1.0;
    if (uMoonR > 0.004) occ *= smoothstep(0.86, 1.0, acos(clamp(dot(d, uMoonDir), -1.0, 1.0)) / uMoonR);
    if (uMoon2R > 0.004) occ *= smoothstep(0.86, 1.0, acos(clamp(dot(d, uMoon2Dir), -1.0, 1.0)) / uMoon2R);
    if (uGiantR > 0.02) occ *= smoothstep(0.86, 1.0, acos(clamp(dot(d, uGiantDir), -1.0, 1.0)) / uGiantR);
    float sunUp = smoothstep(-0.025, 0.035, uSun.y);
    float sd = max(cosT, 0.0);
    col += occ * uSunCol * (3.0 * pow(sd, 1400.0) * sunUp + 0.55 * pow(sd, 260.0) * sunUp + 0.20 * pow(sd, 6.0) * (1.0 - el));
    if (uSun2K > 0.0) {
      float sd2 = max(dot(d, normalize(uSun2)), 0.0);
      col += occ * vec3(1.0, 0.62, 0.38) * (2.2 * pow(sd2, 2600.0) + 0.35 * pow(sd2, 420.0)) * uSun2K;
    }
    if (cosT > 0.55) {
      vec3 sx = normalize(cross(vec3(0, 1, 0), uSun) + vec3(1e-5, 0.0, 0.0));
      vec3 sy = cross(uSun, sx);
      float x = dot(d, sx);
      float y = dot(d, sy);
      float glint = exp(-110.0 * abs(y)) * exp(-4.5 * abs(x)) + exp(-110.0 * abs(x)) * exp(-9.0 * abs(y)) * 0.22;
      col += occ * uSunCol * glint * 0.35 * sunUp;
    }
  }

  // 10. Far ranges, last, the far chain first.
  if (surface && uFarK > 0.001) {
    float az = atan(d.x, -d.z);
    float e = asin(clamp(d.y, -1.0, 1.0));
    float aa = 1.5 * 3.14159265359 / uRes.y;
    vec2 hd = normalize(d.xz + vec2(1e-6, 0.0));
    vec2 hk = normalize(uKey.xz + vec2(1e-6, 0.0));
    float toKey = (0.5 + 0.5 * dot(hd, hk)) * smoothstep(-0.15, 0.25, uKey.y);
    float tallest = uFarK * 0.090 + aa;
    for (int i = 0; i < 2; i++) {
      float L = 1.0 - float(i);
      // Only the skyline strip needs the ridge; below it every chain is land.
      if (e > tallest) break;
      if (e < -aa) {
        col = grad * (1.0 + 0.45 * toKey) * 0.62;
        break;
      }
      vec3 q = vec3(vec2(cos(az), sin(az)) * (2.0 + 3.0 * L), 1.7 * uSeedS + 9.0 * L);
      float ridge = 0.66 * (tfbm(q) * 0.5 + 0.5) + 0.34 * (tfbm(3.1 * q + 4.0) * 0.5 + 0.5);
      float top = uFarK * mix(0.090, 0.048, L) * pow(clamp(ridge, 0.0, 1.0), 1.25);
      float land = 1.0 - smoothstep(top - 0.5 * aa, top + 0.5 * aa, e);
      vec3 rc = grad * (1.0 + 0.45 * toKey) * mix(0.62, 0.86, L);
      col = mix(col, rc, land);
    }
  }

  gl_FragColor = vec4(max(col, vec3(0.0)), 1.0);
}
`;
