// The demo engine's fly-through gas: a front-to-back march over the six cloud
// slots into the reduced-resolution gas target, giving the gas colour and a
// single-channel transmittance for the main node to composite.
//
// Each cloud takes its whole character from a hash of its centre: an
// orientation, a long axis with a one-sided taper, an embedded light, a light
// direction for the billowing heroes and the sharpness of its silhouette. Thin
// clouds are veils of streaked fibres along the long axis; big ones (heroes)
// are opaque billows lit from one side. Far away every cloud relaxes to a soft
// round puff (at a few pixels its fibres would only shimmer); flown through,
// the gas thins and opens around the camera.
//
// The per-cloud arithmetic is written once against a small math kit, so the
// same formulas build the shader and run as plain numbers in the unit tests.
import {
  Break, Fn, If, Loop, abs, cos, dot, exp, float, fract, int, length, mat3, max, min, mix, normalize, pow, sin,
  smoothstep, sqrt, uv, vec2, vec3, vec4, clamp, type N,
} from '../tsl/nodes';
import { FOLD, fbm3, hash33, luma, valueNoise3 } from '../tsl/noise';
import { CLOUD_SLOTS, FADE_NEAR, GAS_GAIN, MAX_STEPS, STEP_SIZE, type DemoUniforms } from './demoShader';

/** The arithmetic the cloud formulas need, over plain numbers or shader nodes. */
export interface Kit<T> {
  add(a: T, b: T | number): T;
  sub(a: T, b: T | number): T;
  mul(a: T, b: T | number): T;
  div(a: T | number, b: T | number): T;
  mix(a: T | number, b: T | number, t: T): T;
  smoothstep(e0: number, e1: number, x: T): T;
  max(a: T | number, b: T | number): T;
  min(a: T | number, b: T | number): T;
}

const sstep = (e0: number, e1: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
};

export const numKit: Kit<number> = {
  add: (a, b) => a + b,
  sub: (a, b) => a - b,
  mul: (a, b) => a * b,
  div: (a, b) => a / b,
  mix: (a, b, t) => a + (b - a) * t,
  smoothstep: sstep,
  max: Math.max,
  min: Math.min,
};

const node = (v: N | number): N => (typeof v === 'number' ? float(v) : v);
export const nodeKit: Kit<N> = {
  add: (a, b) => a.add(b),
  sub: (a, b) => a.sub(b),
  mul: (a, b) => a.mul(b),
  div: (a, b) => node(a).div(b),
  mix: (a, b, t) => mix(a, b, t),
  smoothstep: (e0, e1, x) => smoothstep(e0, e1, x),
  max: (a, b) => max(node(a), b),
  min: (a, b) => min(node(a), b),
};

/** The number of hash values a cloud's shape takes. */
export const SHAPE_HASHES = 13;

/**
 * A cloud's character from hash values in [0, 1): orientation (yaw about the
 * vertical, pitch of the long axis), elongation 1.6..5.2, one-sided taper up to
 * 0.8, silhouette exponent 0.7..1.6, the heroes' billow threshold 0.52..0.82,
 * how far dust darkens (92..96%), the embedded light point (cloud frame, the
 * cross-section in squeezed units) and the heroes' light direction (upward).
 */
export function cloudShape<T>(k: Kit<T>, h: readonly T[]) {
  return {
    yaw: k.mul(h[0], Math.PI * 2),
    pitch: k.mul(k.sub(h[1], 0.5), 1.1),
    elong: k.mix(1.6, 5.2, h[2]),
    taper: k.mul(h[3], 0.8),
    silExp: k.mix(0.7, 1.6, h[4]),
    heroThr: k.mix(0.52, 0.82, h[5]),
    darken: k.mix(0.92, 0.96, h[6]),
    emb: [k.mix(-0.5, 0.5, h[7]), k.mix(-0.3, 0.3, h[8]), k.mix(-0.3, 0.3, h[9])] as [T, T, T],
    /** Not normalised; y is always well above the horizon. */
    light: [k.mix(-1, 1, h[10]), k.mix(0.45, 1.0, h[11]), k.mix(-1, 1, h[12])] as [T, T, T],
  };
}

/** How much of a cloud is a billowing hero, by its radius. */
export const heroWeight = <T>(k: Kit<T>, radius: T): T => k.smoothstep(190, 390, radius);

/**
 * What the camera's distance does to a cloud. Far (small on the sky) it
 * relaxes toward a soft round puff: elongation toward 1.35, fibre anisotropy
 * 1.25 across / 0.85 along instead of 2.6 / 0.6, the veil threshold 0.6
 * instead of 0.45, half the density. Inside it (camera within 0.55..1.15 R)
 * the gas thins to 0.16, the clearing around the camera widens, and the
 * billow model takes over.
 */
export function distanceAdapt<T>(k: Kit<T>, radius: T, dist: T, elong: T, hero: T) {
  const ang = k.div(radius, k.max(dist, 1e-3));
  const farW = k.mix(1, 0, k.smoothstep(0.15, 0.5, ang));
  const inside = k.smoothstep(1.15, 0.55, k.div(dist, k.max(radius, 1e-3)));
  return {
    far: farW,
    inside,
    elong: k.mix(elong, 1.35, farW),
    across: k.mix(2.6, 1.25, farW),
    along: k.mix(0.6, 0.85, farW),
    threshold: k.mix(0.45, 0.6, farW),
    density: k.mul(k.mix(1, 0.5, farW), k.mix(1, 0.16, inside)),
    clearing: k.mix(FADE_NEAR, k.max(FADE_NEAR, k.mul(radius, 0.12)), inside),
    hero: k.max(hero, inside),
  };
}

/** March step through a span of a cloud: finer for heroes, never below the floor. */
export const stepFor = <T>(k: Kit<T>, span: T, budget: T, hero: T): T =>
  k.max(STEP_SIZE, k.min(k.div(span, k.mul(budget, 2.8)), k.div(span, k.mix(64, 120, hero))));

/** Steps the march takes through a span (the shader's loop stops at the cap). */
export const stepCount = (span: number, budget: number, hero: number): number =>
  Math.min(MAX_STEPS, Math.ceil(span / stepFor(numKit, span, budget, hero)));

/** Three octaves of billows (folded absolute value noise), the heroes' puffy field. */
const billow3 = Fn(([p0]: N[]) => {
  const M = mat3(...FOLD);
  let p = p0.toVar();
  let s: N = float(0);
  let a = 0.5;
  for (let i = 0; i < 3; i++) {
    s = s.add(abs(valueNoise3(p).mul(2).sub(1)).mul(a));
    if (i < 2) p = M.mul(p).mul(2.02).toVar();
    a /= 2;
  }
  return s;
}).setLayout({ name: 'cvGasBillow3', type: 'float', inputs: [{ name: 'p', type: 'vec3' }] });

/**
 * Runs `body` where `cond` holds, as a loop of at most one pass bounded by the
 * runtime constant `one`: a compiler cannot flatten it into selects, so pixels
 * that skip it do not pay for it.
 */
let onceLoops = 0;
function once(one: N, cond: N, body: () => void): void {
  Loop({ start: int(0), end: cond.select(one, int(0)), type: 'int', condition: '<', name: `gasOnce${onceLoops++}` }, () => {
    body();
  });
}

export interface GasRays {
  /** The camera ray of this pixel. */
  cameraRay: () => N;
  /** The background ray as a black hole bends it (so gas and stars lens together). */
  bend: (ro: N, ray: N) => N;
  /** Distance to the nearest solid body along the ray (1e9 for none). */
  nearestSolid: (ro: N, rd: N) => N;
}

/** The gas colour node: (gas colour, transmittance) per reduced-resolution pixel. */
export function buildGasNode(u: DemoUniforms, rays: GasRays): N {
  const K = nodeKit;
  return Fn(() => {
    const ro = u.camPos;
    const rd = rays.bend(ro, rays.cameraRay()).toVar();
    const limit = rays.nearestSolid(ro, rd).toVar();
    const T = float(1).toVar();
    const gas = vec3(0).toVar();
    const jitter = fract(sin(dot(uv().mul(u.res), vec2(12.9898, 78.233))).mul(43758.5453)).toVar();
    const hi = u.quality.greaterThan(0.25);
    Loop(CLOUD_SLOTS, ({ i }: { i: N }) => {
      const c = u.cloudPos.element(i);
      // Slots fill nearest first; an empty slot or an opaque ray ends the march.
      If(c.w.lessThanEqual(0).or(T.lessThan(0.04)), () => {
        Break();
      });
      const R = c.w;
      const oc = ro.sub(c.xyz);
      const b = dot(oc, rd);
      const h = b.mul(b).sub(dot(oc, oc).sub(R.mul(R)));
      If(h.greaterThan(0), () => {
        const sq = sqrt(h);
        const t0 = max(b.negate().sub(sq), 0);
        const t1 = min(b.negate().add(sq), limit).toVar();
        If(t1.greaterThan(t0), () => {
          // The cloud's character, from a hash of its centre.
          const hp = c.xyz.mul(0.013);
          const hs = [hash33(hp), hash33(hp.add(17.3)), hash33(hp.add(41.9)), hash33(hp.add(73.1)), hash33(hp.add(5.7))].map((v) => v.toVar());
          const hv = hs.flatMap((v) => [v.x, v.y, v.z]);
          const shape = cloudShape(K, hv.slice(0, SHAPE_HASHES));
          const seedOff = hs[4].mul(37).toVar();
          const ad = distanceAdapt(K, R, length(oc), shape.elong, heroWeight(K, R));
          const elong = ad.elong.toVar();
          const across = ad.across.toVar();
          const along = ad.along.toVar();
          const thr = ad.threshold.toVar();
          const thin = ad.density.toVar();
          const clearing = ad.clearing.toVar();
          const heroW = ad.hero.toVar();
          const taper = shape.taper.toVar();
          const silExp = shape.silExp.toVar();
          const heroThr = shape.heroThr.toVar();
          const darken = shape.darken.toVar();
          const emb = vec3(...shape.emb).toVar();
          const cy = cos(shape.yaw).toVar();
          const sy = sin(shape.yaw).toVar();
          const cp = cos(shape.pitch).toVar();
          const sp = sin(shape.pitch).toVar();
          // World to cloud frame: undo the yaw about y, then the pitch about z; the long axis is x.
          const toFrame = (v: N): N => {
            const x1 = v.x.mul(cy).sub(v.z.mul(sy));
            const z1 = v.x.mul(sy).add(v.z.mul(cy));
            return vec3(x1.mul(cp).add(v.y.mul(sp)), v.y.mul(cp).sub(x1.mul(sp)), z1);
          };
          const lightF = toFrame(normalize(vec3(...shape.light))).toVar();
          // The cross-section squeezed by the elongation, narrowing toward the tapered end.
          const squeeze = (lp: N): N => {
            const tap = float(1).sub(taper.mul(clamp(lp.x.mul(0.5).add(0.5), 0, 1)));
            return vec3(lp.x, lp.yz.mul(elong).div(tap));
          };
          const ca = u.cloudA.element(i).xyz.toVar();
          const cb = u.cloudB.element(i).xyz.toVar();
          const span = t1.sub(t0);
          const step = stepFor(K, span, u.steps, heroW).toVar();
          const t = t0.add(step.mul(jitter)).toVar();
          const creep = u.time.mul(0.02);
          // Named: the default index name would shadow the cloud slot's `i` used inside.
          Loop({ start: 0, end: MAX_STEPS, type: 'int', condition: '<', name: 'gasStep' }, () => {
            If(t.greaterThanEqual(t1).or(T.lessThan(0.04)), () => {
              Break();
            });
            const lp = toFrame(ro.add(rd.mul(t)).sub(c.xyz).div(R)).toVar();
            const q = squeeze(lp).toVar();
            const rr = length(q).toVar();
            // Zero before the bounding sphere, so no clean arc shows where the march is clipped.
            const rim = smoothstep(1.0, 0.82, length(lp)).toVar();
            const dens = float(0).toVar();
            const dust = float(0).toVar();
            const col = vec3(0).toVar();
            // Only inside the cloud's body: most of an elongated cloud's bounding sphere is empty.
            once(u.one, rr.lessThan(1.3).and(rim.greaterThan(0)), () => {
              // A slow warp, strong across the fibres and weak along them.
              const warp = vec3(0).toVar();
              once(u.one, hi, () => {
                const w1 = valueNoise3(lp.mul(1.7).add(vec3(creep, seedOff.x, 0)));
                const w2 = valueNoise3(lp.mul(1.7).add(vec3(seedOff.y, creep.mul(0.8), 3.1)));
                warp.assign(vec3(w1.add(w2).sub(1).mul(0.06), w1.sub(0.5).mul(0.55), w2.sub(0.5).mul(0.55)));
              });
              // The embedded light, in squeezed units.
              const er = q.sub(emb);
              const glow = min(float(0.35).div(dot(er, er).mul(2.5).add(0.5)), 0.6).toVar();
              // Veils: a thresholded fibrous field, ruffled into streaks, inside the silhouette (none past its edge).
              once(u.one, heroW.lessThan(0.999).and(rr.lessThan(1)), () => {
                const np = vec3(q.x.mul(along), q.y.mul(across), q.z.mul(across)).mul(1.8).add(warp).add(seedOff).toVar();
                const field = fbm3(np, 4).toVar();
                const veil = smoothstep(thr, thr.add(0.3), field).mul(pow(clamp(float(1).sub(rr), 0, 1), silExp)).mul(rim).mul(0.5).toVar();
                // The streaks only where there is a veil to ruffle.
                once(u.one, veil.greaterThan(0), () => {
                  veil.mulAssign(smoothstep(0.2, 0.8, valueNoise3(vec3(np.x.mul(0.5), np.y.mul(3), np.z.mul(3)).add(11.0))).mul(0.75).add(0.25));
                });
                const w = float(1).sub(heroW);
                dens.addAssign(veil.mul(w));
                dust.addAssign(smoothstep(0.72, 0.9, field).mul(w));
                const vcol = mix(ca, cb, smoothstep(0.02, 0.35, veil)).add(cb.mul(glow));
                col.addAssign(vcol.mul(w));
              });
              // Heroes: an isotropic billow field over the cloud's body, lit by one sample toward the light.
              once(u.one, heroW.greaterThan(0.001), () => {
                const field = (p: N): N =>
                  billow3(p.mul(2.4).add(warp).add(seedOff)).mul(0.9).add(clamp(float(1).sub(length(squeeze(p))), 0, 1).mul(0.7));
                const f0 = field(lp).toVar();
                // The light sample only where the billow has a face to light.
                const lit = float(0.15).toVar();
                once(u.one, f0.greaterThan(heroThr), () => {
                  lit.assign(clamp(f0.sub(field(lp.add(lightF.mul(0.09)))).mul(9).add(0.15), 0, 1.2));
                });
                const hero = smoothstep(heroThr, heroThr.add(0.12), f0).mul(3.2).mul(rim).mul(smoothstep(1.3, 1.0, rr));
                dens.addAssign(hero.mul(heroW));
                dust.addAssign(smoothstep(heroThr.add(0.22), heroThr.add(0.34), f0).mul(heroW));
                const hcol = mix(ca.mul(0.45), cb.mul(0.95), lit).add(cb.mul(glow));
                col.addAssign(hcol.mul(heroW));
              });
            });
            dust.mulAssign(u.dust);
            col.mulAssign(float(1).sub(min(dust, 1).mul(darken)));
            dens.mulAssign(thin.mul(smoothstep(0, clearing, t)));
            // Analytic step: achromatic extinction, emission of what the step absorbs.
            const e = exp(dens.mul(0.22).add(dust.mul(dens).mul(2.2)).mul(step).negate());
            gas.addAssign(T.mul(float(1).sub(e)).mul(mix(0.77, 0.95, heroW)).mul(u.gasGain).mul(GAS_GAIN).mul(u.gasFactor).mul(col));
            T.mulAssign(e);
            t.addAssign(step);
          });
        });
      });
    });
    // Dense cores saturate toward their own hue; invisible gas casts no shadow.
    const out = gas.div(luma(gas).mul(0.5).add(1));
    return vec4(out, mix(float(1), T, u.gasFactor));
  })();
}
