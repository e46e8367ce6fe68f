// Shared GLSL snippets of the lite engine.

export const NOISE = /* glsl */ `
float hash(vec3 p) {
  p = fract(p * 0.1031);
  p += dot(p, p.zyx + 31.32);
  return fract((p.x + p.y) * p.z);
}
float vnoise(vec3 p) {
  vec3 i = floor(p);
  vec3 f = fract(p);
  vec3 u = f * f * (3.0 - 2.0 * f);
  return mix(
    mix(mix(hash(i), hash(i + vec3(1, 0, 0)), u.x), mix(hash(i + vec3(0, 1, 0)), hash(i + vec3(1, 1, 0)), u.x), u.y),
    mix(mix(hash(i + vec3(0, 0, 1)), hash(i + vec3(1, 0, 1)), u.x), mix(hash(i + vec3(0, 1, 1)), hash(i + vec3(1, 1, 1)), u.x), u.y),
    u.z);
}
const mat3 NOISE_ROT = mat3(0.0, 0.8, 0.6, -0.8, 0.36, -0.48, -0.6, -0.48, 0.64);
float fbm(vec3 p, int oct) {
  float s = 0.0;
  float a = 0.5;
  for (int i = 0; i < 7; i++) {
    if (i >= oct) break;
    s += a * vnoise(p);
    p = NOISE_ROT * p * 2.02;
    a *= 0.5;
  }
  return s;
}
float ridged(vec3 p, int oct) {
  float s = 0.0;
  float a = 0.5;
  for (int i = 0; i < 5; i++) {
    if (i >= oct) break;
    s += a * (1.0 - abs(2.0 * vnoise(p) - 1.0));
    p = NOISE_ROT * p * 2.07;
    a *= 0.5;
  }
  return s;
}
vec3 dirFromEquirect(vec2 uv) {
  float lon = (uv.x - 0.5) * 6.28318530718;
  float lat = (uv.y - 0.5) * 3.14159265359;
  return vec3(cos(lat) * cos(lon), sin(lat), cos(lat) * sin(lon));
}
`;

export const ROLLOFF_GLSL = /* glsl */ `
vec3 rolloff(vec3 c, float k) {
  float m = max(c.r, max(c.g, c.b));
  if (m < 1e-4) return c;
  return c * (m / (1.0 + k * m)) / m;
}
`;

export const DITHER_GLSL = /* glsl */ `
float dither(vec2 p) {
  return fract(52.9829189 * fract(0.06711056 * p.x + 0.00583715 * p.y)) - 0.5;
}
`;

/** Grade: exposure that spares highlights, luminance-neutral casts, region tint. */
export const GRADE_GLSL = /* glsl */ `
uniform vec3 uGradeT;
uniform float uGradeK;
uniform float uExpo;
vec3 grade(vec3 c, vec3 t, float k) {
  float lum = clamp(dot(c, vec3(0.35, 0.5, 0.15)) * 1.6, 0.0, 1.0);
  float expo = mix(uExpo, 1.0, smoothstep(0.55, 1.0, lum));
  vec3 sh = mix(vec3(1.0), vec3(0.8955, 0.9873, 1.2859), 0.30 * (1.0 - smoothstep(0.0, 0.35, lum)));
  vec3 hi = mix(vec3(1.0), vec3(1.0372, 0.9980, 0.9198), 0.50 * smoothstep(0.6, 1.0, lum));
  return c * sh * hi * mix(vec3(1.0), mix(t, vec3(1.0), lum), k) * expo;
}
`;
