// Single scattering through a planet's air shell: the phase functions and a
// short march along the view ray with a shorter march toward the sun at each
// sample. Shared by the hero's air shell (tiers 1 and 2), the rings and the
// vista sky. The ray-sphere test is mirrored in JS for checks.

export const LITE_SCATTER = /* glsl */ `
float liteRayleigh(float c) { return 0.75 * (1.0 + c * c); }
float liteMie(float c, float g) {
  return (1.0 - g * g) / pow(max(1.0 + g * g - 2.0 * g * c, 0.0001), 1.5) * 0.0796;
}
`;

export const LITE_ATMO_MARCH = /* glsl */ `
// Near and far distances of a ray against a sphere, or (-1, -1) on a miss.
vec2 liteRaySphere(vec3 ro, vec3 rd, vec3 c, float r) {
  vec3 oc = ro - c;
  float b = dot(oc, rd);
  float h = b * b - dot(oc, oc) + r * r;
  if (h < 0.0) return vec2(-1.0);
  h = sqrt(h);
  return vec2(-b - h, -b + h);
}
vec3 liteAtmoScatter(vec3 ro, vec3 rd, vec3 c, float rIn, float rOut, vec3 sun, vec3 betaR, float betaM,
                     float intensity, float hR, float hM) {
  vec2 outer = liteRaySphere(ro, rd, c, rOut);
  if (outer.y < 0.0) return vec3(0.0);
  float t0 = max(outer.x, 0.0);
  float t1 = outer.y;
  vec2 inner = liteRaySphere(ro, rd, c, rIn);
  if (inner.x > 0.0) t1 = min(t1, inner.x);
  float ds = (t1 - t0) / 14.0;
  vec3 sumR = vec3(0.0);
  vec3 sumM = vec3(0.0);
  float odR = 0.0;
  float odM = 0.0;
  for (int i = 0; i < 14; i++) {
    vec3 p = ro + rd * (t0 + (float(i) + 0.5) * ds);
    float h = length(p - c) - rIn;
    float dR = exp(-h / hR) * ds;
    float dM = exp(-h / hM) * ds;
    odR += dR;
    odM += dM;
    vec2 sr = liteRaySphere(p, sun, c, rOut);
    vec2 blocked = liteRaySphere(p, sun, c, rIn);
    if (blocked.x > 0.0) continue;
    float sl = sr.y / 7.0;
    float sR = 0.0;
    float sM = 0.0;
    for (int j = 0; j < 7; j++) {
      vec3 q = p + sun * ((float(j) + 0.5) * sl);
      float hq = length(q - c) - rIn;
      sR += exp(-hq / hR) * sl;
      sM += exp(-hq / hM) * sl;
    }
    vec3 att = exp(-(betaR * (odR + sR) + 1.1 * betaM * (odM + sM)));
    sumR += dR * att;
    sumM += dM * att.g;
  }
  float cs = dot(rd, sun);
  return intensity * (betaR * sumR * liteRayleigh(cs) + betaM * sumM * liteMie(cs, 0.76));
}
`;

/** Near and far distances of a ray against a sphere, or null on a miss. */
export function raySphere(ro: number[], rd: number[], c: number[], r: number): [number, number] | null {
  const oc = [ro[0] - c[0], ro[1] - c[1], ro[2] - c[2]];
  const b = oc[0] * rd[0] + oc[1] * rd[1] + oc[2] * rd[2];
  const h = b * b - (oc[0] ** 2 + oc[1] ** 2 + oc[2] ** 2) + r * r;
  if (h < 0) return null;
  const s = Math.sqrt(h);
  return [-b - s, -b + s];
}

/** The marched shell's scattering coefficients for a planet of radius r and shell factor f. */
export function shellScatter(r: number, factor: number): { betaR: [number, number, number]; betaM: number; hR: number; hM: number; rOut: number } {
  const d = Math.max(r * (factor - 1), 1e-3);
  return {
    betaR: [(0.166 * 2.1) / d, (0.405 * 2.1) / d, 2.1 / d],
    betaM: 0.115 / d,
    hR: 0.4 * d,
    hM: 0.1 * d,
    rOut: r * factor,
  };
}
