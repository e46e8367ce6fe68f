// The demo engine's two full-screen colour nodes: the gas node ray-marches the
// fly-through clouds into a reduced-resolution target; the main node computes
// everything else per pixel from the camera ray (bodies as analytic spheres
// with atmospheres, coronas, rings, jets and comets, a black hole's capture
// and disc, the baked sky with procedural stars and the galactic band,
// meteors) and composites the gas over it. Both output linear HDR.
import * as THREE from 'three/webgpu';
import {
  Break, Fn, If, Loop, abs, asin, atan, clamp, cos, cross, dot, exp, float, floor, fract, int, length, log, max, min, mix,
  normalize, pow, sin, smoothstep, sqrt, texture, uniform, uniformArray, uv, vec2, vec3, vec4, type N,
} from '../tsl/nodes';
import { fbm3, hash33, luma, ridgedFbm3 } from '../tsl/noise';
import { BAND_NORMAL, type SkyBakeInputs } from './demoSkyBake';
import { buildGasNode } from './demoGas';

export const STAR_DENSITY = 120;
export const GAS_GAIN = 1.0;
export const FADE_NEAR = 8.0;
export const STEP_SIZE = 0.6;
export const MAX_STEPS = 190;
export const CLOUD_SLOTS = 6;
export const BODY_SLOTS = 10;
export const CLUSTER_CELLS = 7;
export const GALAXY_CELLS = 3;

/** Per-type low and high surface colours (type codes 0..11; ringed giants use the gas colours). */
const LOW: [number, number, number][] = [
  [0.04, 0.18, 0.45], [0.2, 0.07, 0.03], [0.5, 0.7, 0.85], [0.6, 0.4, 0.25], [1, 1, 1], [0, 0, 0], [1, 1, 1],
  [0.6, 0.4, 0.25], [1, 1, 1], [0.02, 0.12, 0.35], [0.5, 0.36, 0.22], [0.2, 0.26, 0.09],
];
const HIGH: [number, number, number][] = [
  [0.15, 0.4, 0.18], [0.85, 0.3, 0.08], [0.85, 0.92, 1.0], [0.85, 0.7, 0.45], [1, 1, 1], [0, 0, 0], [1, 1, 1],
  [0.85, 0.7, 0.45], [1, 1, 1], [0.1, 0.5, 0.55], [0.82, 0.5, 0.22], [0.62, 0.72, 0.22],
];
const ATMO: [number, number, number, number][] = [
  [0.35, 0.55, 1.0, 0.9], [1.0, 0.4, 0.15, 0.7], [0.7, 0.85, 1.0, 0.45], [0.85, 0.72, 0.45, 0.55], [0, 0, 0, 0], [0, 0, 0, 0],
  [0, 0, 0, 0], [0.85, 0.72, 0.45, 0.55], [0, 0, 0, 0], [0.4, 0.6, 1.0, 0.85], [0.8, 0.66, 0.4, 0.35], [0.55, 0.75, 0.25, 0.55],
];

export interface DemoUniforms extends SkyBakeInputs {
  camPos: N;
  camFwd: N;
  camRight: N;
  camUp: N;
  aspect: N;
  tanHalf: N;
  res: N;
  steps: N;
  time: N;
  intro: N;
  meteors: N;
  gasGain: N;
  dust: N;
  quality: N;
  skyMix: N;
  gasFactor: N;
  bandFactor: N;
  cloudPos: N;
  cloudA: N;
  cloudB: N;
  bodyPos: N;
  bodyTint: N;
  bodyLight: N;
  /** Always 1, but unknown to the shader compiler (see `once`). */
  one: N;
  /** The arrays' backing vectors, written by the engine each frame. */
  arrays: { cloudPos: THREE.Vector4[]; cloudA: THREE.Vector4[]; cloudB: THREE.Vector4[]; bodyPos: THREE.Vector4[]; bodyTint: THREE.Vector4[]; bodyLight: THREE.Vector4[] };
}

export function makeDemoUniforms(): DemoUniforms {
  const v4 = (n: number) => Array.from({ length: n }, () => new THREE.Vector4());
  const arrays = {
    cloudPos: v4(CLOUD_SLOTS), cloudA: v4(CLOUD_SLOTS), cloudB: v4(CLOUD_SLOTS),
    bodyPos: v4(BODY_SLOTS), bodyTint: v4(BODY_SLOTS), bodyLight: v4(BODY_SLOTS),
  };
  return {
    camPos: uniform(new THREE.Vector3()),
    camFwd: uniform(new THREE.Vector3(0, 0, -1)),
    camRight: uniform(new THREE.Vector3(1, 0, 0)),
    camUp: uniform(new THREE.Vector3(0, 1, 0)),
    aspect: uniform(16 / 9),
    tanHalf: uniform(Math.tan((31 * Math.PI) / 180)),
    res: uniform(new THREE.Vector2(1, 1)),
    steps: uniform(48),
    time: uniform(0),
    intro: uniform(0),
    meteors: uniform(0),
    gasGain: uniform(1),
    dust: uniform(1),
    quality: uniform(1),
    skySeed: uniform(1),
    skyType: uniform(1),
    colA: uniform(new THREE.Color(0.75, 0.1, 0.22)),
    colB: uniform(new THREE.Color(0.12, 0.47, 0.68)),
    colC: uniform(new THREE.Color(1.0, 0.85, 0.5)),
    coverage: uniform(0.6),
    asymmetry: uniform(0),
    skyMix: uniform(0),
    gasFactor: uniform(1),
    bandFactor: uniform(1),
    cloudPos: uniformArray(arrays.cloudPos, 'vec4'),
    cloudA: uniformArray(arrays.cloudA, 'vec4'),
    cloudB: uniformArray(arrays.cloudB, 'vec4'),
    bodyPos: uniformArray(arrays.bodyPos, 'vec4'),
    bodyTint: uniformArray(arrays.bodyTint, 'vec4'),
    bodyLight: uniformArray(arrays.bodyLight, 'vec4'),
    one: uniform(1, 'int'),
    arrays,
  };
}

function cameraRay(u: DemoUniforms): N {
  const ndc = uv().mul(2).sub(1);
  return normalize(u.camFwd.add(u.camRight.mul(ndc.x.mul(u.aspect).mul(u.tanHalf))).add(u.camUp.mul(ndc.y.mul(u.tanHalf))));
}

/** Visits the filled body slots; the engine fills them nearest first, so the first empty one ends the list. */
function eachBody(u: DemoUniforms, body: (i: N, p: N) => void): void {
  Loop(BODY_SLOTS, ({ i }: { i: N }) => {
    const p = u.bodyPos.element(i);
    If(p.w.lessThanEqual(0), () => {
      Break();
    });
    body(i, p);
  });
}

/** Nearest solid hit along the ray: distance (1e9 for none) and slot index (-1 for none). */
function nearestSolid(u: DemoUniforms, ro: N, rd: N): { t: N; idx: N } {
  const best = float(1e9).toVar();
  const idx = int(-1).toVar();
  eachBody(u, (i: N, p: N) => {
    const ty = u.bodyTint.element(i).w;
    If(abs(ty.sub(5)).greaterThan(0.5).and(abs(ty.sub(8)).greaterThan(0.5)), () => {
      const oc = ro.sub(p.xyz);
      const b = dot(oc, rd);
      const h = b.mul(b).sub(dot(oc, oc).sub(p.w.mul(p.w)));
      If(h.greaterThan(0), () => {
        const t = b.negate().sub(sqrt(h));
        If(t.greaterThan(0).and(t.lessThan(best)), () => {
          best.assign(t);
          idx.assign(i);
        });
      });
    });
  });
  return { t: best, idx };
}


/**
 * Runs `body` where `cond` holds, as a loop of at most one pass bounded by the
 * runtime constant `one`. Shader compilers flatten a side-effect-free `if`
 * into selects, so software rasterisers pay for both sides at every pixel; a
 * loop whose count they cannot fold stays a loop, skipped by every block of
 * pixels that does not enter it.
 */
let onceLoops = 0;
function once(one: N, cond: N, body: () => void): void {
  // A name of its own: a nested loop's default index name would shadow the enclosing slot loop's.
  Loop({ start: int(0), end: cond.select(one, int(0)), type: 'int', condition: '<', name: `once${onceLoops++}` }, () => {
    body();
  });
}

/** v rotated about the unit axis k by angle a. */
function rotateAbout(v: N, k: N, a: N): N {
  const c = cos(a);
  const s = sin(a);
  return v.mul(c).add(cross(k, v).mul(s)).add(k.mul(dot(k, v).mul(float(1).sub(c))));
}

/** For each type code, the slot of the nearest body of that type whose centre lies ahead along the ray (-1 for none), in one pass. */
function nearestOfTypes(u: DemoUniforms, ro: N, rd: N, codes: number[]): N[] {
  const best = codes.map(() => float(1e9).toVar());
  const idx = codes.map(() => int(-1).toVar());
  eachBody(u, (i: N, p: N) => {
    const ty = u.bodyTint.element(i).w;
    const tc = dot(p.xyz.sub(ro), rd).toVar();
    codes.forEach((code, k) => {
      If(abs(ty.sub(code)).lessThan(0.5).and(tc.greaterThan(0)).and(tc.lessThan(best[k])), () => {
        best[k].assign(tc);
        idx[k].assign(i);
      });
    });
  });
  return idx;
}

/**
 * The nearest black hole ahead along the camera ray and the background ray it
 * bends: lensing toward the centre (capped so bent rays cannot tear the
 * silhouette) and a slow frame-dragging twist about the disc normal. The gas
 * and the main node share it, so gas and stars lens together.
 */
function blackHole(u: DemoUniforms, ro: N, rd: N, k: N) {
  const j = max(k, 0);
  const R = k.greaterThanEqual(0).select(u.bodyPos.element(j).w, float(0)).toVar();
  const c = u.bodyPos.element(j).xyz.toVar();
  const ax = normalize(u.bodyLight.element(j).xyz.add(vec3(0, 1e-6, 0))).toVar();
  const best = dot(c.sub(ro), rd);
  const found = R.greaterThan(0);
  const oc = c.sub(ro);
  const perp = oc.sub(rd.mul(dot(oc, rd)));
  const b = length(perp).toVar();
  const cap = R.mul(2.6);
  const win = found.select(smoothstep(cap.mul(3.5), cap, b), float(0)).toVar();
  const defl = min(R.mul(0.55).div(max(max(b.sub(R.mul(0.5)), R.mul(0.28)), 1e-4)), 0.85).mul(win);
  const bent = normalize(rd.add(perp.div(max(b, 1e-4)).mul(defl))).toVar();
  const drag = u.time.mul(0.14).mul(clamp(R.mul(1.1).div(max(max(b, R.mul(0.5)), 1e-4)), 0, 0.8)).mul(win);
  const bg = rotateAbout(bent, ax, drag).toVar();
  const captured = found.select(smoothstep(1.03, 0.97, b.div(max(cap, 1e-4))), float(0)).toVar();
  return { found, c, R, ax, b, bent, bg, captured, tc: best };
}

/** The accretion disc where the bent ray crosses the disc plane, and the photon ring. */
function blackHoleGlow(u: DemoUniforms, ro: N, bh: ReturnType<typeof blackHole>): N {
  const { c, R, ax, bent, b, captured } = bh;
  const dn = dot(bent, ax);
  const tp = dot(c.sub(ro), ax).div(dn.add(sign0(dn).mul(1e-5)));
  const hp = ro.add(bent.mul(tp)).sub(c).toVar();
  const r = length(hp).div(max(R, 1e-4)).toVar();
  const helper = abs(ax.y).greaterThan(0.9).select(vec3(1, 0, 0), vec3(0, 1, 0));
  const e1 = normalize(cross(helper, ax));
  const e2 = cross(ax, e1);
  const phi = atan(dot(hp, e2), dot(hp, e1));
  // A log spiral turning faster inside; sampled on the circle (cos, sin), so it has no seam.
  const spin = mix(2.6, 0.5, smoothstep(1.7, 6.5, r));
  const a = phi.sub(u.time.mul(spin)).add(log(max(r, 1e-3)).mul(2.2));
  const streak = ridgedFbm3(vec3(cos(a).mul(2.5), sin(a).mul(2.5), log(max(r, 1e-3)).mul(3).add(bh.R.mul(0.013))), 3).toVar();
  const disc = smoothstep(1.7, 1.76, r).mul(smoothstep(6.5, 3.2, r.add(streak.sub(0.5).mul(1.5)))).mul(streak.mul(0.9).add(0.35)).mul(tp.greaterThan(0).select(1.0, 0.0));
  const dcol = mix(vec3(1.55, 1.42, 1.22), mix(vec3(1.18, 0.92, 0.62), vec3(0.42, 0.3, 0.21), smoothstep(3.5, 6.5, r)), smoothstep(1.7, 3.5, r));
  // Doppler beaming: the approaching side brighter and slightly bluer.
  const approach = dot(normalize(cross(ax, hp)), bent.negate());
  const beam = pow(clamp(approach.mul(0.52).add(0.68), 0, 1.5), 2.8).add(0.06);
  const blue = mix(vec3(1), vec3(0.85, 0.95, 1.15), clamp(approach, 0, 1).mul(0.5));
  const front = tp.lessThan(dot(c.sub(ro), bent));
  const mask = front.select(float(1), float(1).sub(captured));
  const cap = R.mul(2.6);
  const ring = exp(b.sub(cap.mul(1.04)).div(max(R.mul(0.08), 1e-4)).pow(2).negate()).mul(1.5);
  return vec3(1.0, 0.94, 0.8).mul(ring).add(dcol.mul(blue).mul(disc).mul(beam).mul(mask));
}

/** Rare star clusters: a compact core and a speckled envelope, warm to cool. */
function clusters(d: N): N {
  const q = d.mul(CLUSTER_CELLS);
  const cell = floor(q);
  const h = hash33(cell.add(41.7)).toVar();
  const col = vec3(0).toVar();
  If(h.x.greaterThan(0.93), () => {
    const centre = cell.add(hash33(cell.add(5.3)).mul(0.4).add(0.3));
    const dv = q.sub(centre);
    const dd = dot(dv, dv);
    const core = exp(dd.mul(-900));
    const speck = smoothstep(0.82, 0.98, hash33(floor(q.mul(90))).x);
    const env = exp(dd.mul(-130)).mul(speck.mul(1.6).add(0.08));
    const tint = mix(vec3(1.0, 0.82, 0.62), vec3(0.62, 0.75, 1.0), h.y);
    col.assign(tint.mul(core.mul(1.4).add(env)).mul(mix(0.5, 1.2, h.z)));
  });
  return col;
}

/** Rare distant spiral galaxies, a few pixels across, tilted at random. */
function galaxies(d: N): N {
  const q = d.mul(GALAXY_CELLS);
  const cell = floor(q);
  const h = hash33(cell.add(91.3)).toVar();
  const col = vec3(0).toVar();
  If(h.x.greaterThan(0.8), () => {
    const h2 = hash33(cell.add(13.9)).toVar();
    const cdir = normalize(cell.add(h2.mul(0.4).add(0.3)));
    const t1 = normalize(cross(cdir, vec3(0.3, 1, 0.2)));
    const t2 = cross(cdir, t1);
    const size = mix(0.012, 0.03, h.y);
    const pa = h2.z.mul(Math.PI);
    const x0 = dot(d, t1).div(size);
    const y0 = dot(d, t2).div(size);
    const x = x0.mul(cos(pa)).sub(y0.mul(sin(pa)));
    const y = x0.mul(sin(pa)).add(y0.mul(cos(pa))).div(mix(0.3, 1.0, h.z));
    const r = length(vec2(x, y)).toVar();
    const th = atan(y, x);
    const arms = cos(th.mul(2).sub(log(r.add(0.06)).mul(mix(3.2, 4.6, h2.x)))).mul(0.5).add(0.5);
    const disc = exp(r.mul(-3.2)).mul(arms.mul(0.7).add(0.3));
    const core = exp(r.mul(r).mul(-40));
    const front = smoothstep(0.9, 0.99, dot(d, cdir));
    const tint = mix(vec3(0.95, 0.83, 0.62), vec3(0.62, 0.7, 1.0), smoothstep(0.2, 1.2, r));
    col.assign(tint.mul(disc.mul(0.35).add(core.mul(0.9))).mul(front).mul(mix(0.4, 1.0, h2.y)));
  });
  return col;
}

/** The analytic galactic band along the baked one's plane, and its value (which boosts the far stars). */
function galacticBand(d: N, factor: N): { col: N; band: N } {
  const n = vec3(...BAND_NORMAL);
  const dn = dot(d, n).toVar();
  const wig = fbm3(d.mul(4), 3).sub(0.5).mul(0.05);
  const band = pow(clamp(float(1).sub(abs(dn).div(0.32)), 0, 1), 3.8).mul(factor).toVar();
  const rift = max(smoothstep(0.008, 0.05, abs(dn.add(wig))), 0.15);
  const clouds = smoothstep(0.25, 0.8, fbm3(d.mul(6), 3)).mul(0.8).add(0.2);
  const along = normalize(d.sub(n.mul(dn)));
  const toward = normalize(vec3(0, 0, -1).sub(n.mul(n.z)));
  const bulge = pow(max(dot(along, toward), 0), 7);
  const col = mix(vec3(0.5, 0.55, 0.72), vec3(1.0, 0.85, 0.6), bulge).mul(band).mul(rift).mul(clouds).mul(bulge.mul(0.2).add(0.12));
  return { col, band };
}

/** A neutron star's supernova-remnant shell and its two pulsar beams. */
function neutronJets(u: DemoUniforms, ro: N, rd: N, p: N, li: N, tc: N, bImp: N): N {
  const R = p.w;
  const seed = li.w;
  // The shell: the path length through a thin sphere of radius 7.5 R, lacy.
  const rs = R.mul(7.5);
  const w = R.mul(0.4);
  const outer = sqrt(max(rs.add(w).pow(2).sub(bImp.mul(bImp)), 0));
  const inner = sqrt(max(rs.sub(w).pow(2).sub(bImp.mul(bImp)), 0));
  const path = outer.sub(inner).div(R.mul(0.8));
  const dirAt = normalize(ro.add(rd.mul(tc)).sub(p.xyz));
  const lace = smoothstep(0.55, 0.95, ridgedFbm3(dirAt.mul(4.5).add(seed), 2));
  const shellCol = mix(vec3(0.2, 0.85, 0.8), vec3(1.0, 0.55, 0.2), fract(seed.mul(0.61)));
  let col: N = shellCol.mul(path).mul(lace.mul(0.9).add(0.1)).mul(0.12);
  // The beams: a blazing spine in a faint sheath widening outward, streaming, throbbing.
  const axis = normalize(li.xyz);
  const len = R.mul(13);
  const throb = sin(u.time.mul(5)).mul(0.3).add(0.85);
  const tip = mix(vec3(0.35, 0.55, 1.0), vec3(0.55, 0.45, 1.0), fract(seed.mul(0.37)));
  for (const sgn of [1, -1]) {
    const seg = raySegment(ro, rd, p.xyz, axis.mul(sgn), len);
    const along = seg.s.div(len);
    const width = mix(0.7, 1.9, along).mul(R.mul(0.22));
    const x = seg.d.div(width);
    const turb = fbm3(vec3(along.mul(9).sub(u.time.mul(1.6)), x.mul(0.7), seed.add(sgn * 3)), 2);
    const spine = exp(x.mul(x).mul(-9)).mul(1.6);
    const sheath = exp(x.mul(x).negate()).mul(0.3).mul(turb.mul(1.2).add(0.4));
    const fade = smoothstep(0, 0.04, along).mul(pow(float(1).sub(along), 1.2));
    col = col.add(mix(vec3(0.85, 0.9, 1.0), tip, along).mul(spine.add(sheath)).mul(fade).mul(throb));
  }
  return col;
}

const LUMA_HASH = (p: N) => fract(sin(dot(p, vec2(12.9898, 78.233))).mul(43758.5453));

function starLayer(d: N, cells: number, presence: number, gain: N, time: N): N {
  const q = d.mul(cells);
  const cell = floor(q);
  const h = hash33(cell).toVar();
  const col = vec3(0).toVar();
  If(h.x.greaterThan(presence), () => {
    const h2 = hash33(cell.add(17.1)).toVar();
    const centre = cell.add(h2.mul(0.5).add(0.25));
    const dist = length(q.sub(centre));
    const k = mix(3.0, 5.5, h2.z);
    const pt = exp(dist.mul(k).mul(dist.mul(k)).negate());
    const hb = fract(h.y.mul(7.3));
    const bright = hb.mul(hb).mul(hb).mul(5).add(0.9);
    const tint = mix(mix(vec3(0.55, 0.68, 1.0), vec3(1, 1, 1), smoothstep(0, 0.5, h.z)), vec3(1.0, 0.6, 0.42), smoothstep(0.5, 1, h.z));
    const tw = sin(time.mul(mix(1.5, 4, h2.x)).add(h2.y.mul(40))).mul(0.1).add(0.92);
    col.assign(mix(tint, vec3(1), 0.3).mul(pt).mul(bright).mul(tw).mul(gain));
  });
  return col;
}

/** Closest distance between the ray and a segment from a to a + dir·len, with the segment parameter. */
function raySegment(ro: N, rd: N, a: N, dir: N, len: N): { d: N; s: N } {
  const w = ro.sub(a);
  const b = dot(rd, dir);
  const dd = dot(rd, w);
  const e = dot(dir, w);
  const den = max(float(1).sub(b.mul(b)), 1e-5);
  const s = clamp(e.sub(b.mul(dd)).div(den), 0, len);
  const t = max(b.mul(s).sub(dd), 0);
  return { d: length(ro.add(rd.mul(t)).sub(a.add(dir.mul(s)))), s };
}

export function buildDemoNodes(
  u: DemoUniforms,
  gasTex: THREE.Texture,
  opts: { flipNebY?: boolean; skyTexA?: THREE.Texture | null; skyTexB?: THREE.Texture | null } = {},
): { nebulaNode: N; mainNode: N } {
  const lows = uniformArray(LOW.map((c) => new THREE.Vector3(...c)), 'vec3');
  const highs = uniformArray(HIGH.map((c) => new THREE.Vector3(...c)), 'vec3');
  const atmos = uniformArray(ATMO.map((c) => new THREE.Vector4(...c)), 'vec4');

  const nebulaNode = buildGasNode(u, {
    cameraRay: () => cameraRay(u),
    bend: (ro: N, ray: N) => blackHole(u, ro, ray, nearestOfTypes(u, ro, ray, [5])[0]).bg,
    nearestSolid: (ro: N, rd: N) => nearestSolid(u, ro, rd).t,
  });

  const mainNode = Fn(() => {
    const ro = u.camPos;
    const ray = cameraRay(u).toVar();
    // The nearest black hole and neutron star ahead, found in one pass over the slots.
    const [bhSlot, nsSlot] = nearestOfTypes(u, ro, ray, [5, 6]);
    const bh = blackHole(u, ro, ray, bhSlot);
    // Bodies, sky and stars are all seen along the bent background ray.
    const rd = bh.bg;
    const hit = nearestSolid(u, ro, rd);
    const tBest = hit.t.toVar();
    const idx = hit.idx.toVar();
    const solid = vec3(0).toVar();
    const covered = float(0).toVar();
    const hi = u.quality.greaterThan(0.25);

    // The nearest solid body, shaded once.
    once(u.one, idx.greaterThanEqual(0), () => {
      const p = u.bodyPos.element(idx);
      const tint = u.bodyTint.element(idx);
      const li = u.bodyLight.element(idx);
      const pos = ro.add(rd.mul(tBest));
      const n = normalize(pos.sub(p.xyz)).toVar();
      const ty = tint.w;
      const seed = li.w;
      covered.assign(1);
      If(ty.equal(4).or(ty.equal(6)), () => {
        const f = fbm3(n.mul(3.2).add(seed).add(vec3(u.time.mul(0.05), 0, 0)), 5).toVar();
        const fil = ridgedFbm3(n.mul(7).add(seed.add(5)), 3);
        const limb = mix(0.62, 1.12, max(dot(n, rd.negate()), 0));
        const cool = tint.xyz.mul(vec3(1.0, 0.74, 0.54)).mul(0.52);
        const hot = mix(tint.xyz.mul(0.9), vec3(1.22), smoothstep(0.6, 0.9, f));
        let c: N = mix(cool, hot, smoothstep(0.3, 0.7, f.add(fil.mul(0.3)))).mul(limb).mul(2.2);
        c = c.div(max(luma(c).div(1.25), 1));
        If(ty.equal(6), () => solid.assign(mix(tint.xyz, vec3(1), 0.55).mul(f.mul(0.25).add(2.0)))).Else(() => solid.assign(c.mul(1.25)));
      }).Else(() => {
        const ang = u.time.mul(mix(0.01, 0.028, fract(seed.mul(0.37))));
        const on = vec3(n.x.mul(cos(ang)).sub(n.z.mul(sin(ang))), n.y, n.x.mul(sin(ang)).add(n.z.mul(cos(ang)))).toVar();
        const size = smoothstep(0.12, 0.9, p.w.div(max(tBest, 1e-3)));
        const land = fbm3(on.mul(2.4).add(seed), 5).add(fbm3(on.mul(9).add(seed), 3).sub(0.5).mul(mix(0.05, 0.2, size)));
        const gasBands = sin(on.y.mul(mix(9.0, 5.0, abs(on.y))).add(fbm3(on.mul(3).add(seed), 3).mul(3))).mul(0.5).add(0.5);
        const isGas = ty.equal(3).or(ty.equal(7));
        const m = mix(smoothstep(0.48, 0.56, land), gasBands, isGas.select(float(1), float(0)));
        const ti = int(ty);
        let surf: N = mix(lows.element(ti), highs.element(ti), m);
        const capCov = ty.equal(1).select(0.5, ty.equal(10).select(0.15, ty.equal(11).select(0.2, isGas.select(0.0, 1.0))));
        surf = mix(surf, vec3(0.9, 0.95, 1.0), smoothstep(0.82, 0.95, abs(on.y)).mul(capCov));
        const L = normalize(li.xyz);
        const ndl = dot(n, L).toVar();
        let c: N = surf.mul(max(ndl, 0).mul(1.05).add(0.08));
        c = c.add(vec3(1.0, 0.55, 0.25).mul(smoothstep(0.12, 0, abs(ndl))).mul(0.12));
        const cloud = smoothstep(0.55, 0.78, fbm3(on.mul(4).add(seed.add(9)).add(vec3(u.time.mul(0.01), 0, 0)), 4)).mul(isGas.select(0.0, 0.7));
        c = mix(c, vec3(1).mul(max(ndl, 0).mul(1.1).add(0.06)), cloud);
        solid.assign(c);
      });
    });

    // Background along the ray: the baked sky with its detail, clusters, stars,
    // and on the higher qualities distant galaxies and the galactic band.
    const lon = atan(rd.z, rd.x).div(Math.PI * 2).add(0.5);
    const lat = asin(clamp(rd.y, -1, 1)).div(Math.PI).add(0.5);
    // Render-target texels come back top-down on both back ends: the bake's v runs the other way.
    const suv = vec2(lon, float(1).sub(lat));
    const skyA = opts.skyTexA ? texture(opts.skyTexA, suv).rgb : vec3(0);
    const skyB = opts.skyTexB ? texture(opts.skyTexB, suv).rgb : vec3(0);
    const sky = mix(skyA, skyB, u.skyMix).toVar();
    const band = float(0).toVar();
    If(hi, () => {
      sky.mulAssign(fbm3(rd.mul(22), 3).mul(0.6).add(0.7).add(ridgedFbm3(rd.mul(48), 2).mul(0.2)));
      const gb = galacticBand(rd, u.bandFactor);
      band.assign(gb.band);
      sky.addAssign(gb.col.add(galaxies(rd)));
    });
    const stars = starLayer(rd, STAR_DENSITY, 0.945, float(0.85), u.time).add(
      starLayer(rd.mul(2.63).add(11.7), STAR_DENSITY, 0.9, band.mul(2.4).add(0.55).mul(0.32), u.time),
    );
    const bg = sky.add(clusters(rd)).add(stars).toVar();
    // A body hides the sky behind it; the ring is blended over both before the gas.
    bg.assign(mix(bg, solid, covered));

    // Per slot: a ringed giant's ring (blended over the background before the gas), and the
    // comets, atmospheres and glare (added after it), depth-tested against the solid hit.
    const halo = vec3(0).toVar();
    // Ringed giants: the ring plane through the centre, normal to the body's light vector.
    eachBody(u, (i: N, p: N) => {
      const li = u.bodyLight.element(i);
      const oc = p.xyz.sub(ro).toVar();
      const tc = dot(oc, rd).toVar();
      const bImp = length(oc.sub(rd.mul(tc))).toVar();
      // The ring reaches 3.15 R: a ray passing farther from the centre cannot cross it.
      const near = bImp.lessThan(p.w.mul(3.2));
      once(u.one, u.bodyTint.element(i).w.equal(7).and(near), () => {
        const R = p.w;
        const rn = normalize(li.xyz);
        const denom = dot(rd, rn);
        const tr = dot(oc, rn).div(denom.add(sign0(denom).mul(1e-5)));
        const hp = ro.add(rd.mul(tr)).sub(p.xyz);
        const rr = length(hp).div(R);
        const inner = mix(1.25, 1.55, fract(li.w.mul(0.31)));
        const outer = mix(2.3, 3.15, fract(li.w.mul(0.57)));
        // Broad bands times fine ringlets, one dark division at a seeded radius, tapered edges.
        const x = rr.sub(inner).div(outer.sub(inner));
        const broad = sin(x.mul(19.0).add(li.w)).mul(0.22).add(sin(x.mul(7.3).add(li.w.mul(2.1))).mul(0.28)).add(0.5);
        const fine = sin(x.mul(173.0).add(li.w.mul(3.7))).mul(sin(x.mul(61.0))).mul(0.18).add(0.82);
        const division = smoothstep(0.0, 0.025, abs(x.sub(mix(0.55, 0.75, fract(li.w.mul(0.83)))))).mul(0.9).add(0.1);
        const rb = clamp(broad.mul(fine).mul(division), 0, 1);
        const ringA = smoothstep(inner, inner.add(0.08), rr).mul(smoothstep(outer, outer.sub(0.15), rr)).mul(smoothstep(0.15, 0.6, rb)).mul(0.85);
        const inFront = tr.greaterThan(0).and(tr.lessThan(tBest).or(idx.notEqual(i)));
        const rc = mix(vec3(0.45, 0.35, 0.26), vec3(0.95, 0.88, 0.72), rb).mul(abs(dot(normalize(oc), rn)).mul(0.4).add(0.6));
        bg.assign(mix(bg, rc, ringA.mul(inFront.select(1.0, 0.0))));
      });
      const tint = u.bodyTint.element(i);
      // How far from the centre each kind still shows: a comet's tail, a star's glare, an atmosphere.
      const ty0 = tint.w;
      const reach = ty0.equal(8).select(float(15), ty0.equal(4).or(ty0.equal(6)).select(float(9), float(1.2)));
      once(u.one, tc.greaterThan(0).and(bImp.lessThan(p.w.mul(reach))), () => {
        const R = p.w;
        const vis = smoothstep(R.mul(1.5), R.mul(0.5), tc.sub(tBest).sub(R)).toVar();
        const ty = tint.w;
        const x = max(bImp.sub(R), 0).div(R);
        If(ty.equal(4).or(ty.equal(6)), () => {
          const glare = exp(x.mul(-7)).mul(1.2).add(exp(x.mul(-1.6)).mul(0.25));
          const col = mix(mix(vec3(1), tint.xyz, smoothstep(0, 0.6, x)), vec3(1.0, 0.92, 0.82), smoothstep(0.6, 3.0, x));
          halo.addAssign(col.mul(glare).mul(bImp.greaterThan(R).select(1.0, 0.0)).mul(vis).mul(sin(u.time.mul(0.7)).mul(0.05).add(0.95)));
        })
          .ElseIf(ty.equal(8), () => {
            const coma = exp(bImp.div(R).pow(2).mul(-0.5)).mul(1.4).add(exp(bImp.div(R).mul(-0.8)).mul(0.3));
            const tail = raySegment(ro, rd, p.xyz, normalize(li.xyz), R.mul(14));
            const along = tail.s.div(R.mul(14));
            const ion = exp(tail.d.div(R.mul(mix(0.25, 1.2, along))).pow(2).negate()).mul(float(1).sub(along).pow(1.5));
            halo.addAssign(tint.xyz.mul(coma).add(vec3(0.45, 0.8, 1.0).mul(ion).mul(0.8)).mul(vis));
          })
          .ElseIf(ty.notEqual(5), () => {
            const a = atmos.element(int(ty));
            const shell = smoothstep(R.mul(mix(1.1, 1.16, fract(li.w))), R.mul(0.99), bImp).mul(smoothstep(R.mul(0.85), R.mul(1.0), bImp));
            const L = normalize(li.xyz);
            const sideN = normalize(oc.sub(rd.mul(tc)).negate());
            const day = clamp(dot(sideN, L).add(0.3), 0, 1);
            halo.addAssign(a.xyz.mul(a.w).mul(shell).mul(day).mul(vis).mul(0.9));
          });
      });
    });

    // The gas over everything behind it (the march stops at the nearest body).
    const guv = opts.flipNebY ? vec2(uv().x, float(1).sub(uv().y)) : uv();
    const g = texture(gasTex, guv);
    const scene = bg.mul(g.a).add(g.rgb).toVar();

    // The black hole: its capture (a body, not a hole), the disc and the photon ring.
    once(u.one, bh.found, () => {
      const vis = smoothstep(bh.R.mul(1.5), bh.R.mul(0.5), bh.tc.sub(tBest).sub(bh.R));
      scene.assign(mix(scene, vec3(0.55, 0.42, 0.3).mul(0.02), bh.captured.mul(vis)));
      scene.addAssign(blackHoleGlow(u, ro, bh).mul(vis));
    });

    // The nearest neutron star's remnant shell and beams (one set: the noise is too dear per slot).
    If(hi, () => {
      const k = nsSlot;
      once(u.one, k.greaterThanEqual(0), () => {
        const p = u.bodyPos.element(k);
        const oc = p.xyz.sub(ro);
        const tc = dot(oc, rd);
        const bImp = length(oc.sub(rd.mul(tc)));
        const vis = smoothstep(p.w.mul(1.5), p.w.mul(0.5), tc.sub(tBest).sub(p.w));
        scene.addAssign(neutronJets(u, ro, rd, p, u.bodyLight.element(k), tc, bImp).mul(vis));
      });
    });

    scene.addAssign(halo);

    // Meteors: four screen-space streaks on their own cycles.
    If(u.meteors.greaterThan(0.5).and(hi), () => {
      const q = uv().mul(2).sub(1).mul(vec2(u.aspect, 1));
      for (let i = 0; i < 4; i++) {
        const cyc = 4.5 + 1.7 * i;
        const tt = u.time.add(0.41 * i).div(cyc);
        const k = floor(tt).add(i * 13.1);
        const ph = fract(tt);
        const hh = hash33(vec3(k, k.mul(1.7), 3.3 + i));
        const start = vec2(hh.x.mul(2).sub(1).mul(u.aspect), hh.y.mul(0.8).add(0.2));
        const a = hh.z.mul(1.2).add(3.6);
        const dir = vec2(cos(a), sin(a));
        const head = start.add(dir.mul(min(ph.div(0.3), 1).mul(3.4)));
        const seg = raySegment(vec3(q, 0), vec3(0, 0, 1), vec3(head.sub(dir.mul(0.4)), 0), vec3(dir, 0), float(0.4));
        const w = mix(0.002, 0.005, hh.y);
        const fade = smoothstep(0, 0.05, ph).mul(smoothstep(0.3, 0.2, ph));
        const col = mix(vec3(0.85, 0.9, 1.0), vec3(1.0, 0.85, 0.65), hh.x);
        scene.addAssign(col.mul(exp(seg.d.div(w).pow(2).negate())).mul(seg.s.div(0.4)).mul(fade).mul(2.6));
      }
    });
    return vec4(scene.mul(u.intro), 1);
  })();

  return { nebulaNode, mainNode };
}

function sign0(x: N): N {
  return x.greaterThanEqual(0).select(1.0, -1.0);
}

