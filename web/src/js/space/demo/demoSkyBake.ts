// The demo engine's far sky: one equirectangular panorama per journey region,
// painted once from the direction alone (no seam or pole artefacts), plus the
// sky-type ids, the journey's rotation of types and the curated palettes.
import {
  Fn, If, abs, atan, clamp, cos, cross, dot, exp, float, fract, length, log, max, mix, normalize, pow, sin, smoothstep, uv, vec2,
  vec3, vec4, type N,
} from '../tsl/nodes';
import { fbm3, ridgedFbm3, hash33, luma } from '../tsl/noise';

export const SKY_TYPES = { NEBULA: 0, MINIMAL: 1, MILKYWAY: 2, GALAXY: 3, FILAMENTS: 4 } as const;
export type SkyTypeName = keyof typeof SKY_TYPES;
export const SKY_TYPE_ROTATION: readonly [SkyTypeName, number][] = [
  ['MINIMAL', 0.6],
  ['GALAXY', 0.4],
];

type C3 = [number, number, number];
export const SKY_PALETTES: readonly { a: C3; b: C3; c: C3 }[] = [
  { a: [0.75, 0.1, 0.22], b: [0.12, 0.47, 0.68], c: [1.0, 0.85, 0.5] },
  { a: [0.78, 0.18, 0.5], b: [0.25, 0.3, 0.9], c: [1.0, 0.7, 0.8] },
  { a: [0.8, 0.16, 0.14], b: [0.3, 0.45, 0.85], c: [1.0, 0.8, 0.45] },
  { a: [0.1, 0.26, 0.7], b: [0.16, 0.54, 0.78], c: [1.0, 0.9, 0.75] },
  { a: [0.7, 0.2, 0.65], b: [0.16, 0.52, 0.72], c: [0.7, 0.85, 1.0] },
  { a: [0.42, 0.16, 0.72], b: [0.85, 0.3, 0.55], c: [0.6, 0.8, 1.0] },
  { a: [0.78, 0.32, 0.06], b: [0.14, 0.32, 0.52], c: [1.0, 0.76, 0.38] },
  { a: [0.55, 0.18, 0.05], b: [0.24, 0.46, 0.58], c: [1.0, 0.7, 0.34] },
];

/** Shared by the bake and the live band so they line up. */
export const BAND_NORMAL: C3 = (() => {
  const v: C3 = [0.5, 0.78, 0.14];
  const l = Math.hypot(...v);
  return [v[0] / l, v[1] / l, v[2] / l];
})();

export interface SkyBakeInputs {
  skySeed: N;
  skyType: N;
  colA: N;
  colB: N;
  colC: N;
  coverage: N;
  asymmetry: N;
}

const h1 = (s: N, k: number): N => fract(sin(s.mul(k)).mul(43758.5453));

function minimal(d: N, s: N, asym: N): N {
  const grad = vec3(0.01, 0.014, 0.026).mul(fbm3(d.mul(1.3).add(s), 3).mul(0.8).add(0.4));
  const grain = (scale: number, off: number, oct: number, lo: number, hi: number, pw: number, w: number) =>
    pow(smoothstep(lo, hi, fbm3(d.mul(scale).add(s.mul(off)), oct)), pw).mul(w);
  const dust = grain(120, 9, 3, 0.56, 0.9, 2.8, 0.8).add(grain(260, 21, 2, 0.6, 0.94, 3.2, 1.0)).add(grain(430, 33, 2, 0.66, 0.97, 3.5, 0.9));
  const tint = mix(vec3(0.75, 0.82, 1.0), vec3(1.0, 0.9, 0.78), fbm3(d.mul(7).add(s), 2));
  const axA = fract(s.mul(0.173)).mul(Math.PI * 2);
  const p = dot(d, vec3(cos(axA), 0, sin(axA))).mul(0.5).add(0.5);
  const factor = mix(float(1), mix(0.55, 1.18, smoothstep(0.25, 0.75, p)), asym);
  return grad.add(tint.mul(dust).mul(factor));
}

function galaxy(d: N, s: N): N {
  const cx = h1(s, 1.37).mul(2).sub(1);
  const cy = h1(s, 2.71).mul(2).sub(1);
  const c = normalize(vec3(cx.mul(0.32), cy.mul(0.2), -1)).toVar();
  const facing = dot(d, c).toVar();
  // Gnomonic projection onto the disc plane, tilted by a seeded inclination.
  const t1 = normalize(vec3(c.z.negate(), 0, c.x)).toVar();
  const t2 = normalize(c.cross(t1)).toVar();
  const q0 = vec2(dot(d, t1), dot(d, t2)).div(max(facing, 0.12));
  const pa = h1(s, 3.3).mul(Math.PI);
  const incl = mix(0.42, 0.95, h1(s, 4.1));
  const q = vec2(q0.x.mul(cos(pa)).sub(q0.y.mul(sin(pa))), q0.x.mul(sin(pa)).add(q0.y.mul(cos(pa))).div(incl)).toVar();
  const r = length(q).mul(2.6).toVar();
  const th = atan(q.y, q.x);
  const wind = mix(3.2, 4.6, h1(s, 5.9));
  const arms = smoothstep(0.45, 0.85, cos(th.mul(2).sub(wind.mul(log(r.add(0.06))))).mul(0.5).add(0.5).mul(fbm3(vec3(q.mul(3), s), 3).mul(0.8).add(0.6)));
  const disc = exp(r.mul(-1.6));
  const core = exp(r.mul(r).mul(-220));
  const gran = fbm3(vec3(q.mul(14), s.add(3)), 3);
  const col = mix(vec3(0.95, 0.83, 0.62), vec3(0.55, 0.56, 0.66), smoothstep(0.1, 1.2, r));
  const dust = float(1).sub(smoothstep(0.55, 0.85, ridgedFbm3(vec3(q.mul(6.5), s), 4)).mul(0.7).mul(arms));
  let g: N = col.mul(disc.mul(arms.mul(gran.add(0.4)).mul(0.9).add(0.12))).mul(dust);
  g = g.add(vec3(0.4, 0.6, 1.0).mul(smoothstep(0.7, 0.95, gran).mul(arms).mul(disc).mul(0.6)));
  g = g.add(vec3(1.0, 0.88, 0.6).mul(core).mul(2.2)).add(col.mul(exp(r.mul(-0.6))).mul(0.015));
  g = g.mul(smoothstep(0.12, 0.35, facing)).mul(0.55);
  return g.add(vec3(0.008, 0.011, 0.02).mul(fbm3(d.mul(1.3).add(s), 3).mul(0.8).add(0.4)));
}

function milkyway(d: N, s: N): N {
  const n = vec3(...BAND_NORMAL);
  const dn = dot(d, n).toVar();
  const band = exp(dn.mul(dn).div(-0.017)).toVar();
  const banks = smoothstep(0.24, 0.8, fbm3(d.mul(5).add(s), 4).mul(0.6).add(fbm3(d.mul(12).add(s), 3).mul(0.4)));
  // The bulge sits toward the flight's forward direction in the band plane, swung by the seed.
  const fwd = normalize(vec3(0, 0, -1).sub(n.mul(n.z)));
  const swing = fract(s.mul(0.137)).sub(0.5).mul(1.2);
  const core = fwd.mul(cos(swing)).add(cross(n, fwd).mul(sin(swing)));
  const bulge = pow(max(dot(normalize(d.sub(n.mul(dn))), core), 0), 5);
  const col = mix(vec3(0.5, 0.55, 0.72), vec3(1.0, 0.84, 0.58), bulge);
  const rift = max(smoothstep(0.012, 0.1, abs(dn.add(fbm3(d.mul(4).add(s), 3).sub(0.5).mul(0.06)))), 0.1);
  const lanes = float(1).sub(smoothstep(0.5, 0.9, ridgedFbm3(d.mul(6.5).add(s), 4)).mul(0.8).mul(band));
  const speck = smoothstep(0.6, 0.9, fbm3(d.mul(80).add(s), 2)).mul(0.5).add(0.7);
  const halpha = vec3(0.65, 0.1, 0.16).mul(smoothstep(0.74, 0.9, fbm3(d.mul(9).add(s.add(31)), 3))).mul(band).mul(0.5);
  const river = col.mul(band).mul(banks.mul(0.8).add(0.2)).mul(speck).mul(0.35).add(halpha).mul(rift).mul(lanes);
  return river.add(vec3(0.01, 0.014, 0.026).mul(exp(dn.mul(dn).div(-0.08))));
}

function nebula(d: N, s: N, A: N, B: N, C: N, cov: N): N {
  const c = normalize(hash33(vec3(s, s.mul(1.7), 3.1)).sub(0.5).add(vec3(0, 0, -0.6))).toVar();
  const facing = dot(d, c).toVar();
  const ragged = fbm3(d.mul(2.6).add(s.add(4)), 3).sub(0.5).mul(0.5);
  const cap = smoothstep(mix(0.5, -0.15, cov), 0.95, facing.add(ragged)).toVar();
  const cirrus = smoothstep(0.55, 0.8, fbm3(d.mul(3).add(s.add(40)), 4)).mul(0.22).mul(float(1).sub(cap));
  const w = vec3(fbm3(d.mul(1.2).add(s), 3), fbm3(d.mul(1.2).add(s.add(7)), 3), fbm3(d.mul(1.2).add(s.add(13)), 3)).sub(0.5).mul(1.5);
  const p = d.add(w.mul(0.4)).mul(2.4).toVar();
  // Hue zones between A and B, with pockets of the accent.
  const zone = smoothstep(0.35, 0.65, fbm3(p.mul(0.7).add(5), 3));
  const pocket = smoothstep(0.68, 0.88, fbm3(p.mul(1.3).add(23), 2));
  const bulk = mix(mix(A, B, zone), C, pocket.mul(0.5)).toVar();
  // Layered billow puffs, blended over each other while the density builds.
  const col = vec3(0).toVar();
  const dens = float(0).toVar();
  for (let i = 0; i < 14; i++) {
    const hs = hash33(vec3(s.add(i * 7.13), i * 1.91, 2.7));
    const scale = mix(1.8, 7.5, hs.x);
    const billow = abs(fbm3(p.mul(scale).add(hs.mul(40)), 2).mul(2).sub(1));
    const a = smoothstep(0.2, 0.6, billow).mul(mix(0.46, 0.76, hs.y)).mul(cap.add(cirrus));
    col.assign(mix(col, bulk.mul(mix(0.35, 1.6, hs.z)), a));
    dens.addAssign(a.mul(float(1).sub(dens)));
  }
  // Dense cores pulled toward a deep shade of the bulk.
  col.assign(mix(col, bulk.mul(0.34), smoothstep(0.75, 0.98, dens).mul(0.6)));
  // Filaments in the accent hue within a band of density.
  const inBand = smoothstep(0.15, 0.4, dens).mul(smoothstep(0.98, 0.6, dens));
  const fil = smoothstep(0.72, 0.95, ridgedFbm3(p.mul(3.1).add(11), 3)).add(smoothstep(0.75, 0.96, ridgedFbm3(p.mul(5.3).add(19), 3)).mul(0.6));
  col.addAssign(C.mul(fil).mul(inBand).mul(0.35));
  // Two dust-lane passes with lit rims.
  const lane = (scale: number, off: number, depth: number) => {
    const r = ridgedFbm3(p.mul(scale).add(off), 4);
    const dark = smoothstep(0.55, 0.85, r).mul(depth).mul(cap);
    const rim = smoothstep(0.42, 0.55, r).mul(smoothstep(0.7, 0.55, r));
    col.assign(col.mul(float(1).sub(dark)).add(C.mul(rim).mul(dens).mul(0.12)));
  };
  lane(2.2, 17, 0.98);
  lane(3.7, 29, 0.72);
  // Three embedded stars lighting their surroundings.
  for (let i = 0; i < 3; i++) {
    const k = normalize(c.add(hash33(vec3(s, i * 3.7, 9.1)).sub(0.5).mul(0.5)));
    const ck = dot(d, k).sub(1);
    const illum = exp(ck.mul(30));
    const tint = mix(vec3(1), C, 0.35);
    col.assign(col.mul(illum.mul(1.4).add(1)).add(tint.mul(exp(ck.mul(3000))).mul(1.5)).add(vec3(1).mul(exp(ck.mul(60000))).mul(7.5)));
  }
  return col.mul(mix(0.25, 1, cap)).mul(dens.mul(0.7).add(0.3)).mul(0.4);
}

function filaments(d: N, s: N, A: N, B: N, cov: N): N {
  const c = normalize(hash33(vec3(s.mul(1.3), s, 5.7)).sub(0.5).add(vec3(0, 0, -0.8)));
  const ragged = smoothstep(0.3, 0.62, fbm3(d.mul(2.5).add(s.add(4)), 3));
  const cap = smoothstep(mix(0.6, 0.25, cov), 0.98, dot(d, c)).mul(ragged).toVar();
  // One warp for both families, so the threads braid.
  const warp = vec3(fbm3(d.mul(2).add(s), 3), fbm3(d.mul(2).add(s.add(9)), 3), fbm3(d.mul(2).add(s.add(17)), 3)).sub(0.5).mul(1.1);
  const p = d.add(warp.mul(0.65)).toVar();
  // One octave of the ridged sum peaks at 0.5: doubled, its crest reaches 1.
  const ridge = (scale: number, off: number): N => ridgedFbm3(p.mul(scale).add(s.add(off)), 1).mul(2).toVar();
  const rA1 = ridge(5.0, 0);
  const rA2 = ridge(9.0, 3);
  const rB1 = ridge(6.2, 6);
  const rB2 = ridge(11.0, 9);
  const thread = (r: N, k: number): N => smoothstep(0.88, 0.965, r).mul(k);
  // Modulated along their length and cut into segments.
  const along = max(smoothstep(0.3, 0.7, fbm3(p.mul(2.5).add(s.add(3)), 2)), 0.25);
  const gaps = max(smoothstep(0.35, 0.6, fbm3(p.mul(3).add(21), 3)), 0.35);
  const ta = thread(rA1, 1).add(thread(rA2, 0.55)).mul(along).mul(gaps).toVar();
  const tb = thread(rB1, 1).add(thread(rB2, 0.55)).mul(along).mul(gaps).toVar();
  const ambient = A.mul(smoothstep(0.6, 0.965, rA1)).add(B.mul(smoothstep(0.6, 0.965, rB1))).mul(0.05);
  return A.mul(ta).add(B.mul(tb)).mul(1.8).add(vec3(0.9, 0.95, 1.0).mul(ta.mul(tb)).mul(2)).add(ambient).mul(cap);
}

/** The colour node of a full-screen plane rendered into a sky target. With a
 *  type, the node paints only that type (one painter per bake even where
 *  branches cost both sides); without, it picks the painter by the type input. */
export function buildSkyBakeNode(u: SkyBakeInputs, type?: number): N {
  return Fn(() => {
    const t = uv();
    const phi = t.x.sub(0.5).mul(Math.PI * 2);
    const theta = t.y.sub(0.5).mul(Math.PI);
    const d = vec3(cos(theta).mul(cos(phi)), sin(theta), cos(theta).mul(sin(phi))).toVar();
    const s = u.skySeed;
    const col = vec3(0).toVar();
    const painters: (() => N)[] = [
      () => nebula(d, s, u.colA, u.colB, u.colC, u.coverage),
      () => minimal(d, s, u.asymmetry),
      () => milkyway(d, s),
      () => galaxy(d, s),
      () => filaments(d, s, u.colA, u.colB, u.coverage),
    ];
    if (type !== undefined) col.assign(painters[type]());
    else {
      const ty = u.skyType;
      If(ty.lessThan(0.5), () => col.assign(painters[0]()))
        .ElseIf(ty.lessThan(1.5), () => col.assign(painters[1]()))
        .ElseIf(ty.lessThan(2.5), () => col.assign(painters[2]()))
        .ElseIf(ty.lessThan(3.5), () => col.assign(painters[3]()))
        .Else(() => col.assign(painters[4]()));
    }
    // Shared finish: an S-curve on luma, softened highlights, a touch more saturation.
    const L = luma(col).toVar();
    const c = clamp(L, 0, 1);
    const curved = c.mul(c).mul(float(3).sub(c.mul(2))).add(max(L.sub(1), 0));
    let f: N = mix(col, col.mul(curved.div(max(L, 1e-4))), 0.55);
    f = mix(f, vec3(luma(f)).mul(1.05), smoothstep(0.45, 1.1, luma(f)).mul(0.38));
    f = mix(vec3(luma(f)), f, 1.15);
    return vec4(max(f, 0).mul(1.12), 1);
  })();
}

/** One sky-type draw for region g: the (n+1)-th draw of its stream over the rotation without `exclude`. */
export function skyTypeDraw(makeRng: (t: string) => { next(): number }, seed: string, g: number, n: number, exclude?: SkyTypeName): SkyTypeName {
  const r = makeRng(seed + ':skytype:' + g);
  let v = 0;
  for (let i = 0; i <= n; i++) v = r.next();
  let rot = SKY_TYPE_ROTATION.filter(([t]) => t !== exclude);
  if (!rot.length) rot = [...SKY_TYPE_ROTATION];
  const total = rot.reduce((a, [, w]) => a + w, 0);
  let acc = 0;
  for (const [t, w] of rot) {
    acc += w / total;
    if (v <= acc) return t;
  }
  return rot[rot.length - 1][0];
}

/** The sky type of a region, with a one-level anti-repeat against the previous region. */
export function skyTypeFor(makeRng: (t: string) => { next(): number }, seed: string, region: number): SkyTypeName {
  let type = skyTypeDraw(makeRng, seed, region, 0);
  if (region > 0) {
    let prev = skyTypeDraw(makeRng, seed, region - 1, 0);
    if (region > 1 && skyTypeDraw(makeRng, seed, region - 2, 0) === prev) prev = skyTypeDraw(makeRng, seed, region - 1, 1, prev);
    if (prev === type) type = skyTypeDraw(makeRng, seed, region, 1, prev);
  }
  return type;
}
