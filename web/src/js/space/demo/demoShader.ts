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
import { fbm3, hash33, luma, ridgedFbm3, valueNoise3 } from '../tsl/noise';
import { BAND_NORMAL, type SkyBakeInputs } from './demoSkyBake';
import { buildGasNode } from './demoGas';
import { gradeNode } from '../PostFX';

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

/**
 * Like `eachBody`, for slot passes with a heavy body: the bound is the runtime
 * constant `one` times the slot count, so the compiler cannot unroll the loop
 * into ten copies of everything nested in it (software rasterisers slow down
 * sharply on such code even where it never runs).
 */
let slotLoops = 0;
function eachSlot(u: DemoUniforms, body: (i: N, p: N) => void): void {
  const name = `slot${slotLoops++}`;
  Loop({ start: int(0), end: u.one.mul(BODY_SLOTS), type: 'int', condition: '<', name }, (inputs: Record<string, N>) => {
    const i = inputs[name];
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

/**
 * A neutron star's supernova-remnant shell and its two pulsar beams, added
 * into `acc`. Each part runs its noise only where the ray can reach it: the
 * shell where the ray passes within its outer radius, a beam where the ray
 * passes close to its axis.
 */
function neutronJets(u: DemoUniforms, ro: N, rd: N, p: N, li: N, tc: N, bImp: N, acc: N): void {
  const R = p.w;
  const seed = li.w;
  // The shell: the path length through a thin sphere of radius 7.5 R, lacy.
  const rs = R.mul(7.5);
  const w = R.mul(0.4);
  {
    const outer = sqrt(max(rs.add(w).pow(2).sub(bImp.mul(bImp)), 0));
    const inner = sqrt(max(rs.sub(w).pow(2).sub(bImp.mul(bImp)), 0));
    const path = outer.sub(inner).div(R.mul(0.8));
    const dirAt = normalize(ro.add(rd.mul(tc)).sub(p.xyz));
    const lace = smoothstep(0.55, 0.95, ridgedFbm3(dirAt.mul(4.5).add(seed), 2));
    const shellCol = mix(vec3(0.2, 0.85, 0.8), vec3(1.0, 0.55, 0.2), fract(seed.mul(0.61)));
    acc.addAssign(shellCol.mul(path).mul(lace.mul(0.9).add(0.1)).mul(0.12));
  }
  // The beams: a blazing spine in a faint sheath widening outward, streaming, throbbing.
  const axis = normalize(li.xyz);
  const len = R.mul(13);
  const throb = sin(u.time.mul(5)).mul(0.3).add(0.85);
  const tip = mix(vec3(0.35, 0.55, 1.0), vec3(0.55, 0.45, 1.0), fract(seed.mul(0.37)));
  // Both beams through one loop, so the beam's noise is compiled once.
  const sgn = float(1).toVar();
  Loop({ start: int(0), end: u.one.add(1), type: 'int', condition: '<', name: 'beam' }, () => {
    const seg = raySegment(ro, rd, p.xyz, axis.mul(sgn), len);
    const along = seg.s.div(len);
    const width = mix(0.7, 1.9, along).mul(R.mul(0.22));
    const x = seg.d.div(width);
    const turb = fbm3(vec3(along.mul(9).sub(u.time.mul(1.6)), x.mul(0.7), seed.add(sgn.mul(3))), 2);
    const spine = exp(x.mul(x).mul(-9)).mul(1.6);
    const sheath = exp(x.mul(x).negate()).mul(0.3).mul(turb.mul(1.2).add(0.4));
    const fade = smoothstep(0, 0.04, along).mul(pow(float(1).sub(along), 1.2));
    acc.addAssign(mix(vec3(0.85, 0.9, 1.0), tip, along).mul(spine.add(sheath)).mul(fade).mul(throb));
    sgn.assign(-1);
  });
}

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

/** Closest distance between the ray and a segment from a to a + dir·len, with the segment parameter and the ray's distance there. */
function raySegment(ro: N, rd: N, a: N, dir: N, len: N): { d: N; s: N; t: N } {
  const w = ro.sub(a);
  const b = dot(rd, dir);
  const dd = dot(rd, w);
  const e = dot(dir, w);
  const den = max(float(1).sub(b.mul(b)), 1e-5);
  const s = clamp(e.sub(b.mul(dd)).div(den), 0, len);
  const t = max(b.mul(s).sub(dd), 0);
  return { d: length(ro.add(rd.mul(t)).sub(a.add(dir.mul(s)))), s, t };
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
    // The nearest black hole ahead.
    const bh = blackHole(u, ro, ray, nearestOfTypes(u, ro, ray, [5])[0]);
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
        // The surface turns slowly; the light is carried into the turning frame so
        // relief and cloud shadows can be sampled toward it.
        const ang = u.time.mul(mix(0.01, 0.028, fract(seed.mul(0.37))));
        const spin = (v: N, a: N) => vec3(v.x.mul(cos(a)).sub(v.z.mul(sin(a))), v.y, v.x.mul(sin(a)).add(v.z.mul(cos(a))));
        const on = spin(n, ang).toVar();
        const L = normalize(li.xyz).toVar();
        const Lon = spin(L, ang).toVar();
        const ndl = dot(n, L).toVar();
        const isGas = ty.equal(3).or(ty.equal(7));
        const ti = int(ty);
        const lo = lows.element(ti);
        const hiCol = highs.element(ti);
        const surf = vec3(0).toVar();
        const land = float(0).toVar();
        const water = float(0).toVar();
        const relief = float(0).toVar();
        const fine = float(0.5).toVar();
        If(isGas, () => {
          // Soft latitude bands, nine across the equator easing to five at the poles, with one oval storm.
          const turb = fbm3(on.mul(3).add(seed), 3);
          const bands = sin(on.y.mul(mix(9.0, 5.0, abs(on.y))).add(turb.mul(3))).mul(0.5).add(0.5);
          const lat0 = mix(-0.45, 0.45, fract(seed.mul(0.73)));
          const lon0 = fract(seed.mul(0.29)).mul(Math.PI * 2);
          const cl = sqrt(float(1).sub(lat0.mul(lat0)));
          const sc = vec3(cl.mul(cos(lon0)), lat0, cl.mul(sin(lon0)));
          const east = normalize(vec3(sin(lon0).negate(), 0, cos(lon0)));
          const north = normalize(vec3(0, 1, 0).sub(sc.mul(lat0)));
          const off = on.sub(sc);
          const sx = dot(off, east).div(0.15);
          const sy = dot(off, north).div(0.075);
          const r2 = sx.mul(sx).add(sy.mul(sy));
          const storm = exp(r2.negate()).mul(smoothstep(0, 0.2, dot(on, sc))).toVar();
          // The oval's own swirl: rings that wobble with the band turbulence.
          const swirl = sin(sqrt(r2).mul(7).sub(turb.mul(4))).mul(0.5).add(0.5);
          const banded = mix(lo, hiCol, bands);
          surf.assign(mix(banded, mix(vec3(0.88, 0.5, 0.32), hiCol.mul(1.1), swirl.mul(0.45)), smoothstep(0.15, 0.6, storm)));
        }).Else(() => {
          // Continents, with coastline detail that strengthens as the planet fills the frame.
          const size = smoothstep(0.12, 0.9, p.w.div(max(tBest, 1e-3)));
          // The height field at its two scales, here and (on the lit side, for the relief) a little
          // toward the light: one loop of one or two taps, so the noise is compiled once.
          const coarse = float(0).toVar();
          const coarseL = float(0).toVar();
          const fineL = float(0).toVar();
          const tap = float(0).toVar();
          Loop({ start: int(0), end: ndl.greaterThan(-0.1).select(u.one.add(1), u.one), type: 'int', condition: '<', name: 'heightTap' }, () => {
            const q = on.add(Lon.mul(tap.mul(0.012)));
            const cz = fbm3(q.mul(2.4).add(seed), 5);
            const fz = fbm3(q.mul(9).add(seed), 3);
            If(tap.lessThan(0.5), () => {
              coarse.assign(cz);
              fine.assign(fz);
            }).Else(() => {
              coarseL.assign(cz);
              fineL.assign(fz);
            });
            tap.addAssign(1);
          });
          const detail = mix(0.05, 0.2, size).toVar();
          land.assign(coarse.add(fine.sub(0.5).mul(detail)));
          const m = smoothstep(0.48, 0.56, land);
          const wet = ty.equal(0).or(ty.equal(9));
          water.assign(wet.select(float(1).sub(smoothstep(0.46, 0.5, land)), float(0)));
          surf.assign(mix(lo, hiCol, m));
          const capCov = ty.equal(1).select(0.5, ty.equal(10).select(0.15, ty.equal(11).select(0.2, 1.0)));
          surf.assign(mix(surf, vec3(0.9, 0.95, 1.0), smoothstep(0.82, 0.95, abs(on.y)).mul(capCov)));
          // Terrain relief from the two light-offset differences: slopes rising toward the light
          // brighten, slopes falling away darken; the sea is flat.
          If(tap.greaterThan(1.5), () => {
            const dCoarse = coarseL.sub(coarse).mul(24);
            const dFine = fineL.sub(fine).mul(detail).mul(60);
            relief.assign(clamp(dCoarse.add(dFine), -0.6, 0.6).mul(float(1).sub(water)));
          });
        });
        const c = surf.mul(max(ndl, 0).mul(1.05).add(0.08)).mul(relief.mul(smoothstep(-0.1, 0.3, ndl)).add(1)).toVar();
        // A warm sunset band at the terminator.
        c.addAssign(vec3(1.0, 0.55, 0.25).mul(smoothstep(0.12, 0, abs(ndl))).mul(0.12));
        const night = smoothstep(0.02, -0.2, ndl).toVar();
        // Ocean glint on the sea of terran and ocean worlds.
        const refl = rd.sub(n.mul(dot(n, rd).mul(2)));
        const glint = pow(max(dot(refl, L), 0), 42).mul(water).mul(1.6);
        c.addAssign(vec3(1.0, 0.95, 0.85).mul(glint));
        // The cloud deck, sheared by latitude winds, drifting, casting its shadow offset toward the light.
        const deck = ty.equal(0).select(1.0, ty.equal(1).select(0.2, ty.equal(2).select(0.5, ty.equal(9).select(0.7, ty.equal(10).select(0.15, ty.equal(11).select(0.4, 0.0))))));
        const cloud = float(0).toVar();
        once(u.one, deck.greaterThan(0), () => {
          const shear = on.y.mul(0.9).add(sin(on.y.mul(3.0).add(seed)).mul(0.25)).add(u.time.mul(0.004));
          const stretch = vec3(3.2, 7.0, 3.2);
          // The deck here and a little toward the light (its shadow): one loop of two taps.
          const shadow = float(0).toVar();
          const ctap = float(0).toVar();
          Loop({ start: int(0), end: u.one.add(1), type: 'int', condition: '<', name: 'cloudTap' }, () => {
            const cp = spin(on.add(Lon.mul(ctap.mul(0.03))), shear).mul(stretch).add(seed.add(9));
            const v = smoothstep(0.52, 0.78, fbm3(cp, 4)).mul(deck);
            If(ctap.lessThan(0.5), () => cloud.assign(v)).Else(() => shadow.assign(v));
            ctap.addAssign(1);
          });
          c.mulAssign(float(1).sub(shadow.mul(0.55).mul(float(1).sub(cloud))));
          c.assign(c.mul(float(1).sub(cloud)).add(vec3(1).mul(max(ndl, 0).mul(1.1).add(0.06)).mul(cloud)));
          // Warm city lights on the night side of terran and ocean worlds, dimmed under cloud.
          once(u.one, ty.equal(0).or(ty.equal(9)).and(night.greaterThan(0)), () => {
            const cityTone = mix(vec3(1.0, 0.78, 0.36), vec3(1.0, 0.92, 0.72), fract(seed.mul(0.53)));
            const cities = smoothstep(0.62, 0.85, valueNoise3(on.mul(60).add(seed.mul(3)))).mul(smoothstep(0.45, 0.62, fine));
            const lights = cities.mul(smoothstep(0.5, 0.6, land)).mul(float(1).sub(water)).mul(night).mul(float(1).sub(cloud.mul(0.8)));
            c.addAssign(cityTone.mul(lights).mul(0.9));
          });
          // Toxic smog glows faintly at night.
          const smog = ty.equal(11).select(float(1), float(0));
          c.addAssign(vec3(0.55, 0.75, 0.25).mul(cloud.mul(0.6).add(0.15)).mul(night).mul(smog).mul(0.1));
        });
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

    // Per slot, in separate passes: a ringed giant's ring (blended over the background
    // before the gas), then atmospheres, glare and comets, then jets (added after it),
    // each depth-tested against the solid hit.
    const halo = vec3(0).toVar();
    const slotRay = (p: N) => {
      const oc = p.xyz.sub(ro).toVar();
      const tc = dot(oc, rd).toVar();
      const bImp = length(oc.sub(rd.mul(tc))).toVar();
      return { oc, tc, bImp };
    };
    // The nearest ringed giant whose ring the ray can cross (it reaches 3.15 R), shaded once.
    const ringSlot = int(-1).toVar();
    const ringT = float(1e9).toVar();
    eachBody(u, (i: N, p: N) => {
      const oc = p.xyz.sub(ro);
      const tc = dot(oc, rd);
      const bImp = length(oc.sub(rd.mul(tc)));
      If(u.bodyTint.element(i).w.equal(7).and(bImp.lessThan(p.w.mul(3.2))).and(tc.lessThan(ringT)), () => {
        ringSlot.assign(i);
        ringT.assign(tc);
      });
    });
    once(u.one, ringSlot.greaterThanEqual(0), () => {
      const i = ringSlot;
      const p = u.bodyPos.element(i);
      const li = u.bodyLight.element(i);
      const { oc } = slotRay(p);
      const R = p.w;
      const seed = li.w;
      // The ring plane through the centre, normal to the body's light vector.
      const rn = normalize(li.xyz).toVar();
      const denom = dot(rd, rn);
      const tr = dot(oc, rn).div(denom.add(sign0(denom).mul(1e-5))).toVar();
      const hp = ro.add(rd.mul(tr)).sub(p.xyz).toVar();
      const rr = length(hp).div(R);
      const inner = mix(1.25, 1.55, fract(seed.mul(0.31)));
      const outer = mix(2.3, 3.15, fract(seed.mul(0.57)));
      // Broad bands times fine ringlets, both from noise along the radius (no two rings alike),
      // one dark division at a seeded radius, tapered edges.
      const x = rr.sub(inner).div(outer.sub(inner));
      const broad = smoothstep(0.2, 0.8, valueNoise3(vec3(x.mul(7.0), seed, 0.5)).mul(0.7).add(valueNoise3(vec3(x.mul(19.0), seed, 2.5)).mul(0.3)));
      const fine = smoothstep(0.2, 0.8, valueNoise3(vec3(x.mul(90.0), seed.mul(1.7), 3.5))).mul(0.6).add(0.4);
      const division = smoothstep(0.0, 0.025, abs(x.sub(mix(0.55, 0.75, fract(seed.mul(0.83)))))).mul(0.9).add(0.1);
      const rb = clamp(broad.mul(0.75).add(0.25).mul(fine).mul(division), 0, 1).toVar();
      const ringA = smoothstep(inner, inner.add(0.08), rr).mul(smoothstep(outer, outer.sub(0.15), rr)).mul(smoothstep(0.1, 0.55, rb)).mul(0.9);
      // Hidden where the planet or anything else solid is nearer along the ray.
      const inFront = tr.greaterThan(0).and(tr.lessThan(tBest));
      const hk = floor(fract(seed.mul(0.47)).mul(4));
      const hue = hk.lessThan(1).select(vec3(0.72, 0.82, 1.0), hk.lessThan(2).select(vec3(0.72, 0.73, 0.76), hk.lessThan(3).select(vec3(0.96, 0.88, 0.72), vec3(0.9, 0.62, 0.46))));
      // A sun of the ring's own; the face toward it is lit, the other is seen against the light.
      const sa = seed.mul(2.399);
      const S = normalize(vec3(cos(sa), mix(-0.6, 0.6, fract(seed.mul(0.71))), sin(sa))).toVar();
      const sunSide = dot(S, rn);
      const camSide = dot(rd.negate(), rn);
      const backlit = smoothstep(-0.02, -0.12, sunSide.mul(sign0(camSide)));
      const lit = hue.mul(rb.mul(0.55).add(0.45)).mul(abs(sunSide).mul(0.8).add(0.2));
      // Seen against the light the dense bands block it and go dark, while the thin ringlets
      // scatter it forward and flare when looking sunward through an edge-on ring.
      const sunward = smoothstep(0.3, 0.95, dot(rd, S));
      const edgeOn = smoothstep(0.35, 0.02, abs(denom));
      const thin = float(1).sub(rb);
      const through = hue.mul(thin.mul(thin).mul(sunward.mul(edgeOn).mul(2.4).add(0.15))).add(hue.mul(0.03));
      // The planet's shadow across the far side: ring points whose path to the sun meets the planet.
      const behind = dot(hp, S);
      const dPerp = length(hp.sub(S.mul(behind)));
      const shadow = smoothstep(0.02, -0.02, behind.div(R)).mul(smoothstep(R.mul(1.02), R.mul(0.95), dPerp));
      const rc = mix(lit, through, backlit).mul(float(1).sub(shadow.mul(0.9)));
      bg.assign(mix(bg, rc, ringA.mul(inFront.select(1.0, 0.0))));
    });
    eachSlot(u, (i: N, p: N) => {
      const li = u.bodyLight.element(i);
      const { oc, tc, bImp } = slotRay(p);
      const tint = u.bodyTint.element(i);
      // How far from the centre each kind still shows: a comet's tail, a star's glare, an atmosphere.
      const ty0 = tint.w;
      const reach = ty0.equal(8).select(float(15), ty0.equal(4).or(ty0.equal(6)).select(float(9), float(1.2)));
      once(u.one, tc.greaterThan(0).and(bImp.lessThan(p.w.mul(reach))), () => {
        const R = p.w;
        const vis = smoothstep(R.mul(1.5), R.mul(0.5), tc.sub(tBest).sub(R)).toVar();
        const ty = tint.w;
        const x = max(bImp.sub(R), 0).div(R).toVar();
        If(ty.equal(4).or(ty.equal(6)), () => {
          const glare = (exp(x.mul(-7)).mul(1.2).add(exp(x.mul(-1.6)).mul(0.25))).toVar();
          // Noisy flame tongues licking out of the limb, drifting slowly (the nudge keeps the
          // side direction defined for a ray through the very centre).
          const side = normalize(oc.sub(rd.mul(tc)).negate().add(vec3(0, 1e-6, 0)));
          const flame = valueNoise3(side.mul(7).add(li.w).add(vec3(0, u.time.mul(0.06), u.time.mul(-0.04))));
          glare.addAssign(smoothstep(0.45, 0.8, flame).mul(exp(x.negate().mul(mix(14.0, 4.5, flame)))).mul(0.9));
          const col = mix(mix(vec3(1), tint.xyz, smoothstep(0, 0.6, x)), vec3(1.0, 0.92, 0.82), smoothstep(0.6, 3.0, x));
          halo.addAssign(col.mul(glare).mul(bImp.greaterThan(R).select(1.0, 0.0)).mul(vis).mul(sin(u.time.mul(0.7)).mul(0.05).add(0.95)));
        })
          .ElseIf(ty.equal(8), () => {
            const coma = exp(bImp.div(R).pow(2).mul(-0.5)).mul(1.4).add(exp(bImp.div(R).mul(-0.8)).mul(0.3));
            const L = normalize(li.xyz).toVar();
            // Each part is depth-tested where the ray meets it, so a tail swept behind a planet hides there.
            const visAt = (t: N) => smoothstep(R.mul(0.5), R.mul(-0.5), t.sub(tBest));
            const tail = raySegment(ro, rd, p.xyz, L, R.mul(14));
            const along = tail.s.div(R.mul(14));
            const ion = exp(tail.d.div(R.mul(mix(0.25, 1.2, along))).pow(2).negate()).mul(float(1).sub(along).pow(1.5));
            // The faint warm dust tail: shorter, broader, on an axis bent a little off the ion tail.
            const bendSide = fract(li.w.mul(0.41)).greaterThan(0.5).select(1.0, -1.0);
            const bend = normalize(cross(L, vec3(0.3, 1, 0.1))).mul(bendSide);
            const dustDir = normalize(L.add(bend.mul(0.3)));
            const dust = raySegment(ro, rd, p.xyz, dustDir, R.mul(6));
            const dAlong = dust.s.div(R.mul(6));
            const dustI = exp(dust.d.div(R.mul(mix(0.45, 1.9, dAlong))).pow(2).negate()).mul(float(1).sub(dAlong).pow(1.2));
            halo.addAssign(tint.xyz.mul(coma).mul(vis));
            halo.addAssign(vec3(0.45, 0.8, 1.0).mul(ion).mul(0.8).mul(visAt(tail.t)));
            halo.addAssign(vec3(1.0, 0.78, 0.5).mul(dustI).mul(0.3).mul(visAt(dust.t)));
          })
          .ElseIf(ty.notEqual(5), () => {
            const a = atmos.element(int(ty));
            const shell = smoothstep(R.mul(mix(1.1, 1.16, fract(li.w))), R.mul(0.99), bImp).mul(smoothstep(R.mul(0.85), R.mul(1.0), bImp));
            const L = normalize(li.xyz);
            const sideN = normalize(oc.sub(rd.mul(tc)).negate());
            // The toxic haze keeps a faint night floor.
            const day = max(clamp(dot(sideN, L).add(0.3), 0, 1), ty.equal(11).select(0.15, 0.0));
            halo.addAssign(a.xyz.mul(a.w).mul(shell).mul(day).mul(vis).mul(0.9));
          });
      });
    });
    eachSlot(u, (i: N, p: N) => {
      const li = u.bodyLight.element(i);
      const tint = u.bodyTint.element(i);
      const { tc, bImp } = slotRay(p);
      // Every neutron star's remnant shell and beams (higher qualities only), where the ray can
      // reach them: within the shell's outer radius or close to the beam axis.
      // (The beams' sheath is at most 1.9 × 0.22 R wide; past three widths its light is gone.)
      const ax = normalize(li.xyz);
      const span = raySegment(ro, rd, p.xyz.sub(ax.mul(p.w.mul(13))), ax, p.w.mul(26));
      const reach = bImp.lessThan(p.w.mul(7.9)).or(span.d.lessThan(p.w.mul(1.3)));
      once(u.one, hi.and(tint.w.equal(6)).and(reach), () => {
        const jets = vec3(0).toVar();
        neutronJets(u, ro, rd, p, li, tc, bImp, jets);
        halo.addAssign(jets.mul(smoothstep(p.w.mul(1.5), p.w.mul(0.5), tc.sub(tBest).sub(p.w))));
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

/**
 * The baked sky alone along the camera ray, graded as the post chain grades
 * the full picture: what the first frames show while the main node, whose
 * program takes seconds to build on a software GPU, is brought in.
 */
export function buildSkyNode(u: DemoUniforms, skyTexA: THREE.Texture, skyTexB: THREE.Texture): N {
  return Fn(() => {
    const rd = cameraRay(u);
    const lon = atan(rd.z, rd.x).div(Math.PI * 2).add(0.5);
    const lat = asin(clamp(rd.y, -1, 1)).div(Math.PI).add(0.5);
    const suv = vec2(lon, float(1).sub(lat));
    const sky = mix(texture(skyTexA, suv).rgb, texture(skyTexB, suv).rgb, u.skyMix);
    return vec4(gradeNode(sky.mul(u.intro)), 1);
  })();
}

function sign0(x: N): N {
  return x.greaterThanEqual(0).select(1.0, -1.0);
}

