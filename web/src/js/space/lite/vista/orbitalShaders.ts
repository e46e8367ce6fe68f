// The orbital vista's GLSL: the shared orbital field, the surface and relief
// bakes, and the planet, air shell and ring materials.

/** Gradient noise and its fractal sums (six octaves each). */
export const ORB_NOISE = /* glsl */ `
vec3 ghash(vec3 p) {
  p = vec3(dot(p, vec3(127.1, 311.7, 74.7)), dot(p, vec3(269.5, 183.3, 246.1)), dot(p, vec3(113.5, 271.9, 124.6)));
  return -1.0 + 2.0 * fract(sin(p) * 43758.5453123);
}
float tnoise(vec3 p) {
  vec3 i = floor(p);
  vec3 f = fract(p);
  vec3 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  return mix(
    mix(mix(dot(ghash(i), f), dot(ghash(i + vec3(1, 0, 0)), f - vec3(1, 0, 0)), u.x),
        mix(dot(ghash(i + vec3(0, 1, 0)), f - vec3(0, 1, 0)), dot(ghash(i + vec3(1, 1, 0)), f - vec3(1, 1, 0)), u.x), u.y),
    mix(mix(dot(ghash(i + vec3(0, 0, 1)), f - vec3(0, 0, 1)), dot(ghash(i + vec3(1, 0, 1)), f - vec3(1, 0, 1)), u.x),
        mix(dot(ghash(i + vec3(0, 1, 1)), f - vec3(0, 1, 1)), dot(ghash(i + vec3(1, 1, 1)), f - vec3(1, 1, 1)), u.x), u.y),
    u.z) * 1.6;
}
float tfbm(vec3 p) {
  float s = 0.0;
  float a = 0.5;
  for (int i = 0; i < 6; i++) {
    s += a * tnoise(p);
    p = p * 2.02 + vec3(1.7, 9.2, 3.1);
    a *= 0.5;
  }
  return s;
}
float tridged(vec3 p) {
  float s = 0.0;
  float a = 0.5;
  for (int i = 0; i < 6; i++) {
    float r = 1.0 - abs(tnoise(p));
    s += a * r * r;
    p = p * 2.03 + vec3(5.3, 1.1, 7.7);
    a *= 0.5;
  }
  return s;
}
float ohash(vec3 p) {
  p = fract(p * 0.1031);
  p += dot(p, p.zyx + 31.32);
  return fract((p.x + p.y) * p.z);
}
`;

/** The field both bakes share: x height, y continent, z mountains, w land. */
export const ORB_FIELD = /* glsl */ `
vec4 orbField(vec3 d, float s, out vec3 q) {
  vec3 p = 2.2 * d + s;
  vec3 a = p * 0.55;
  vec3 w1 = 0.55 * vec3(tfbm(a), tfbm(a + vec3(5.2, 1.3, 2.8)), tfbm(a + vec3(1.7, 9.2, 4.1)));
  vec3 b = p * 2.8;
  vec3 w2 = 0.10 * vec3(tfbm(b + vec3(3.1, 7.4, 0.6)), tfbm(b + vec3(8.3, 2.8, 5.1)), tfbm(b + vec3(0.9, 4.6, 9.7)));
  q = p + w1 + w2;
  float cont = tfbm(1.05 * q) * 0.5 + 0.5;
  float mtn = tridged(3.4 * q);
  float land = smoothstep(0.495, 0.53, cont);
  return vec4(cont + 0.30 * mtn * land, cont, mtn, land);
}
`;

/** Direction of an equirect texel, in the sphere geometry's own layout (v = 1 north). */
export const ORB_DIR = /* glsl */ `
varying vec2 vUv;
vec3 orbDir(vec2 uv) {
  float ph = uv.x * 6.2831853;
  float lat = (uv.y - 0.5) * 3.1415927;
  return vec3(-cos(ph) * cos(lat), sin(lat), sin(ph) * cos(lat));
}
`;

export const ORB_SURF_FS = /* glsl */ `
uniform float uSeed, uType, uHue;
${ORB_NOISE}
${ORB_FIELD}
${ORB_DIR}
vec3 hueTurn(vec3 c, float a) {
  float cs = cos(a);
  float sn = sin(a);
  mat3 m = mat3(
    0.213 + 0.787 * cs - 0.213 * sn, 0.213 - 0.213 * cs + 0.143 * sn, 0.213 - 0.213 * cs - 0.787 * sn,
    0.715 - 0.715 * cs - 0.715 * sn, 0.715 + 0.285 * cs + 0.140 * sn, 0.715 - 0.715 * cs + 0.715 * sn,
    0.072 - 0.072 * cs + 0.928 * sn, 0.072 - 0.072 * cs - 0.283 * sn, 0.072 + 0.928 * cs + 0.072 * sn);
  return clamp(m * c, 0.0, 1.0);
}
void main() {
  vec3 d = orbDir(vUv);
  float s = uSeed;
  vec3 q;
  float lat = abs(d.y);
  vec3 col;
  float glow = 0.0;
  if (uType > 2.5) {
    // Gas: latitude bands bent by a warp, dark belts, storms and fine veining.
    float warp = tfbm(vec3(1.4 * d.x, 5.0 * d.y, 1.4 * d.z) + s);
    float band = sin((d.y * (3.8 + 3.4 * fract(0.379 * s)) + 1.6 * warp) * 1.7 * 3.1415927);
    col = mix(vec3(0.78, 0.60, 0.38), vec3(0.93, 0.83, 0.66), band * 0.5 + 0.5);
    float belt = smoothstep(0.55, 0.92, sin(d.y * 11.0 + 2.2 * warp + s) * 0.5 + 0.5);
    col = mix(col, vec3(0.36, 0.24, 0.14), 0.65 * belt);
    float storm = smoothstep(0.62, 0.80, tfbm(vec3(3.0 * d.x, 10.0 * d.y, 3.0 * d.z) + 7.0 + s) * 0.5 + 0.5);
    col = mix(col, vec3(0.96, 0.90, 0.74), storm);
    float vein = tfbm(vec3(8.0 * d.x, 44.0 * d.y, 8.0 * d.z) + 3.0 * warp);
    col *= 0.92 + 0.16 * vein;
  } else {
    vec4 f = orbField(d, s, q);
    float h = f.x;
    float cont = f.y;
    float mtn = f.z;
    float land = f.w;
    float n1 = tfbm(9.0 * d + s + 3.0) * 0.5 + 0.5;
    if (uType < 0.5) {
      // Terran.
      vec3 ocean = mix(vec3(0.012, 0.07, 0.24), vec3(0.06, 0.26, 0.47), smoothstep(0.28, 0.48, cont));
      ocean = mix(ocean, vec3(0.13, 0.50, 0.58), 0.8 * smoothstep(0.468, 0.495, cont));
      float temp = 1.0 - 1.15 * lat - 0.55 * (h - 0.5);
      float wet = tfbm(3.1 * d + s + 11.0) * 0.5 + 0.5;
      vec3 veg = mix(vec3(0.09, 0.21, 0.09), vec3(0.20, 0.36, 0.12), n1);
      vec3 ground = mix(vec3(0.47, 0.43, 0.37), veg, smoothstep(0.40, 0.58, wet) * smoothstep(0.10, 0.35, temp));
      float desert = smoothstep(0.55, 0.72, temp) * (1.0 - smoothstep(0.38, 0.52, wet)) * (1.0 - smoothstep(0.25, 0.5, mtn));
      ground = mix(ground, vec3(0.63, 0.48, 0.28), desert);
      ground = mix(ground, vec3(0.37, 0.31, 0.25), smoothstep(0.38, 0.62, mtn));
      ground = mix(ground, vec3(0.88, 0.90, 0.94), smoothstep(0.15, -0.05, temp - 0.35 * mtn));
      col = mix(ocean, ground, land);
      float polar = smoothstep(0.88, 0.93, lat + 0.05 * tfbm(6.0 * d + s));
      col = mix(col, vec3(0.86, 0.90, 0.95), polar);
      float zonal = smoothstep(0.56, 0.78, tfbm(vec3(2.0 * d.x, 9.0 * d.y, 2.0 * d.z) + q * 0.4 + s) * 0.5 + 0.5);
      float broken = smoothstep(0.58, 0.80, tfbm(5.0 * q + 13.0) * 0.5 + 0.5);
      float cloud = max(zonal, broken);
      col = mix(col, vec3(0.93, 0.95, 0.98), 0.85 * cloud);
      float macro = smoothstep(0.52, 0.72, tfbm(6.0 * d + s + 21.0) * 0.5 + 0.5);
      float fine = step(0.82, ohash(floor(d * 420.0) + s));
      glow = land * (1.0 - polar) * (1.0 - smoothstep(0.2, 0.6, cloud)) * (1.0 - desert) * macro * fine;
    } else if (uType < 1.5) {
      // Lava: basalt continents, frozen seas, lakes with plates in the basins, veins, vents, ash.
      vec3 rock = mix(vec3(0.09, 0.05, 0.045), vec3(0.20, 0.12, 0.10), clamp(smoothstep(0.5, 0.8, h) + 0.3 * n1, 0.0, 1.0));
      col = mix(vec3(0.05, 0.03, 0.035), rock, land);
      float basin = smoothstep(0.47, 0.38, cont);
      float lake = basin * smoothstep(0.52, 0.62, tfbm(2.5 * q + 4.0) * 0.5 + 0.5);
      float plate = smoothstep(0.55, 0.68, tridged(14.0 * q));
      float vein = (1.0 - land) * pow(tridged(8.0 * q + 2.0), 6.0);
      float vent = land * smoothstep(0.975, 0.995, ohash(floor(d * 160.0) + s)) * smoothstep(0.3, 0.6, mtn);
      glow = max(lake * (1.0 - plate), 0.8 * vein);
      col = mix(col, vec3(1.0, 0.34, 0.06), glow);
      col = mix(col, vec3(1.0, 0.74, 0.28), vent);
      float ash = smoothstep(0.60, 0.82, tfbm(3.0 * d + s + 31.0) * 0.5 + 0.5);
      col = mix(col, vec3(0.26, 0.22, 0.20), 0.7 * ash);
      glow = max(glow, vent) * (1.0 - 0.7 * ash);
    } else {
      // Ice: seas, sheets, blue fractures, polar caps.
      vec3 sea = mix(vec3(0.20, 0.32, 0.48), vec3(0.40, 0.55, 0.68), smoothstep(0.3, 0.5, cont));
      vec3 sheet = mix(vec3(0.72, 0.82, 0.92), vec3(0.94, 0.97, 1.0), clamp(smoothstep(0.5, 0.9, h) + 0.25 * n1, 0.0, 1.0));
      col = mix(sea, sheet, land);
      float crack = pow(1.0 - abs(tnoise(7.0 * q)), 18.0) + pow(1.0 - abs(tnoise(15.0 * q + 3.0)), 24.0);
      col = mix(col, vec3(0.32, 0.48, 0.66), clamp(crack, 0.0, 1.0) * land);
      col = mix(col, vec3(0.96, 0.98, 1.0), smoothstep(0.86, 0.92, lat + 0.05 * n1));
    }
  }
  gl_FragColor = vec4(hueTurn(col, uHue), clamp(glow, 0.0, 1.0));
}`;

export const ORB_NORM_FS = /* glsl */ `
uniform float uSeed;
uniform vec2 uTexel;
${ORB_NOISE}
${ORB_FIELD}
${ORB_DIR}
float hAt(vec2 uv) {
  vec3 q;
  return orbField(orbDir(uv), uSeed, q).x;
}
void main() {
  float dx = hAt(vUv - vec2(uTexel.x, 0.0)) - hAt(vUv + vec2(uTexel.x, 0.0));
  float dy = hAt(vUv - vec2(0.0, uTexel.y)) - hAt(vUv + vec2(0.0, uTexel.y));
  vec3 n = normalize(vec3(dx * 9.0, dy * 9.0, 1.0));
  gl_FragColor = vec4(n * 0.5 + 0.5, 1.0);
}`;

export const PLANET_VS = /* glsl */ `
varying vec2 vUv;
varying vec3 vN;
varying vec3 vT;
varying vec3 vW;
void main() {
  vUv = uv;
  vec3 n = normalize(position);
  // East along the surface; at the poles the x axis stands in for the spin axis.
  vec3 t = abs(n.y) > 0.9999 ? cross(vec3(1.0, 0.0, 0.0), n) : cross(vec3(0.0, 1.0, 0.0), n);
  vN = normalize(mat3(modelMatrix) * n);
  vT = normalize(mat3(modelMatrix) * normalize(t));
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

export const PLANET_FS = /* glsl */ `
uniform sampler2D uSurf, uNorm;
uniform vec3 uSun, uSunCol;
uniform float uType;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vT;
varying vec3 vW;
void main() {
  vec3 n0 = normalize(vN);
  vec3 T = normalize(vT - n0 * dot(vT, n0));
  vec3 B = cross(n0, T);
  vec4 s = texture2D(uSurf, vUv);
  vec3 rn = texture2D(uNorm, vUv).xyz * 2.0 - 1.0;
  vec3 tn = vec3(rn.xy * 0.75, rn.z);
  vec3 n = normalize(T * tn.x + B * tn.y + n0 * tn.z);
  vec3 L = normalize(uSun);
  float sm = dot(n0, L);
  float lit = mix(sm, dot(n, L), smoothstep(0.03, 0.30, sm));
  float day = smoothstep(-0.20, 0.25, sm);
  float night = 1.0 - day;
  vec3 sunC = mix(vec3(1.0, 0.52, 0.26), uSunCol, smoothstep(-0.05, 0.32, sm));
  vec3 col = s.rgb * (sunC * max(lit, 0.0) + vec3(0.05, 0.11, 0.22) * day * 0.6 + vec3(0.034, 0.048, 0.075));
  vec3 V = normalize(cameraPosition - vW);
  float gk = uType < 0.5 ? 0.55 : (uType > 1.5 && uType < 2.5 ? 0.5 : 0.0);
  if (gk > 0.0) {
    vec3 H = normalize(L + V);
    col += sunC * gk * pow(max(dot(n, H), 0.0), 90.0) * smoothstep(0.72, 0.97, normalize(rn).z) * step(0.0, sm);
  }
  if (uType > 0.5 && uType < 1.5) col += vec3(1.0, 0.40, 0.10) * s.a * (0.7 + 0.6 * night);
  else col += vec3(1.0, 0.8, 0.45) * s.a * night * 0.75;
  if (uType < 0.5 || (uType > 1.5 && uType < 2.5)) {
    float pv = min(vUv.y, 1.0 - vUv.y);
    float ring = smoothstep(0.16, 0.10, pv) * smoothstep(0.02, 0.07, pv);
    float bands = (0.5 + 0.5 * sin(36.0 * 6.2831853 * vUv.x)) * (0.6 + 0.4 * sin(210.0 * 6.2831853 * vUv.x + 40.0 * pv));
    vec3 ac = mix(vec3(0.10, 0.75, 0.38), vec3(0.42, 0.20, 0.72), smoothstep(0.04, 0.16, pv));
    col += ac * ring * bands * night * 0.5;
  }
  float vz = max(dot(n0, V), 0.0);
  col = mix(col, vec3(0.40, 0.56, 0.80) * (0.28 + 0.72 * max(lit, 0.0)), 0.55 * pow(1.0 - vz, 3.0));
  col *= 1.25;
  col = clamp(col * (2.51 * col + 0.03) / (col * (2.43 * col + 0.59) + 0.14), 0.0, 1.0);
  gl_FragColor = vec4(col, 1.0);
}`;

export const SHELL_VS = /* glsl */ `
varying vec3 vW;
void main() {
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

export const ATMO_FS = /* glsl */ `
uniform vec3 uCentre, uSun;
uniform float uR;
varying vec3 vW;
void main() {
  vec3 rd = normalize(vW - cameraPosition);
  vec3 oc = uCentre - cameraPosition;
  vec3 cp = cameraPosition + rd * max(dot(oc, rd), 0.0);
  vec3 off = cp - uCentre;
  float b = length(off);
  float h = max((b - uR) / uR, 0.0);
  float dens = exp(-44.0 * h);
  vec3 L = normalize(uSun);
  float tds = clamp(1.1 * dot(off / max(b, 1e-3), L) + 0.10, 0.0, 1.0);
  float lit = pow(tds, 2.4);
  float sunset = exp(-pow((tds - 0.08) / 0.09, 2.0)) * smoothstep(0.0, 0.06, tds);
  float line = exp(-240.0 * h);
  float mu = dot(rd, L);
  float phase = 0.75 * (1.0 + mu * mu);
  vec3 ray = mix(vec3(0.17, 0.41, 0.96), vec3(0.60, 0.80, 1.0), smoothstep(0.45, 1.0, dens)) * dens * 0.72 * (0.80 + 0.16 * phase);
  vec3 col = (ray + vec3(0.55, 0.82, 1.0) * line) * lit + vec3(1.0, 0.42, 0.14) * sunset * 0.55 * dens;
  gl_FragColor = vec4(col * 1.35, 1.0);
}`;

export const RING_VS = /* glsl */ `
varying vec3 vL;
varying vec3 vW;
void main() {
  vL = position;
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

export const RING_FS = /* glsl */ `
uniform sampler2D uStrip;
uniform vec3 uSun, uCentre;
uniform float uIn, uOut, uFade;
varying vec3 vL;
varying vec3 vW;
void main() {
  float r = (length(vL.xy) - uIn) / (uOut - uIn);
  vec4 s = texture2D(uStrip, vec2(clamp(r, 0.0, 1.0), 0.5));
  vec3 L = normalize(uSun);
  vec2 away = -L.xz;
  vec2 pd = vW.xz - uCentre.xz;
  float cw = dot(away, pd) / max(length(away) * length(pd), 1e-4);
  float shade = 1.0 - 0.85 * smoothstep(0.90, 0.998, cw);
  vec3 V = normalize(cameraPosition - vW);
  float fs = pow(clamp(-dot(V, L), 0.0, 1.0), 3.0);
  vec3 col = s.rgb * shade + 0.5 * s.rgb * fs;
  float a = min(0.9, s.a * (1.0 + 0.4 * fs)) * uFade;
  gl_FragColor = vec4(col, a);
}`;
