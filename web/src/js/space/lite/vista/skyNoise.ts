// The vista sky's own noise: gradient noise and its fractal sums, the same
// definitions the terrain bake uses (so a skyline and a ridge share a look),
// kept here so the sky compiles without the terrain's programs.

export const SKY_NOISE = /* glsl */ `
uvec3 skyPcg3(uvec3 v) {
  v = v * 1664525u + 1013904223u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  v ^= v >> 16u;
  v.x += v.y * v.z; v.y += v.z * v.x; v.z += v.x * v.y;
  return v;
}
// Three fractions in [0, 1) of an integer lattice point.
vec3 skyHash3(vec3 c) {
  return vec3(skyPcg3(uvec3(ivec3(c) + 32768)) >> 8u) / 16777216.0;
}
float skyHash(vec3 c) { return skyHash3(c).x; }
vec3 tgrad(vec3 c) { return skyHash3(c) * 2.0 - 1.0; }
// Gradient noise, roughly -1..1.
float tnoise(vec3 p) {
  vec3 i = floor(p);
  vec3 f = p - i;
  vec3 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float n000 = dot(tgrad(i), f);
  float n100 = dot(tgrad(i + vec3(1, 0, 0)), f - vec3(1, 0, 0));
  float n010 = dot(tgrad(i + vec3(0, 1, 0)), f - vec3(0, 1, 0));
  float n110 = dot(tgrad(i + vec3(1, 1, 0)), f - vec3(1, 1, 0));
  float n001 = dot(tgrad(i + vec3(0, 0, 1)), f - vec3(0, 0, 1));
  float n101 = dot(tgrad(i + vec3(1, 0, 1)), f - vec3(1, 0, 1));
  float n011 = dot(tgrad(i + vec3(0, 1, 1)), f - vec3(0, 1, 1));
  float n111 = dot(tgrad(i + vec3(1, 1, 1)), f - vec3(1, 1, 1));
  return 1.6 * mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y),
                   mix(mix(n001, n101, u.x), mix(n011, n111, u.x), u.y), u.z);
}
// Six octaves, lacunarity 2.02, signed.
float tfbm(vec3 p) {
  float s = 0.0;
  float a = 0.5;
  for (int i = 0; i < 6; i++) {
    s += a * tnoise(p);
    p = p * 2.02 + vec3(11.3, 7.1, 3.7);
    a *= 0.5;
  }
  return s;
}
// Six squared ridged octaves, lacunarity 2.03, 0..1.
float tridged(vec3 p) {
  float s = 0.0;
  float a = 0.5;
  for (int i = 0; i < 6; i++) {
    float r = 1.0 - abs(tnoise(p));
    s += a * r * r;
    p = p * 2.03 + vec3(5.9, 13.7, 2.3);
    a *= 0.5;
  }
  return s;
}
// Value noise in the plane, 0..1 (the drifting cloud field).
float skyVnoise2(vec2 p) {
  vec2 i = floor(p);
  vec2 f = p - i;
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = skyHash(vec3(i, 0.0));
  float b = skyHash(vec3(i + vec2(1, 0), 0.0));
  float c = skyHash(vec3(i + vec2(0, 1), 0.0));
  float d = skyHash(vec3(i + vec2(1, 1), 0.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
`;
