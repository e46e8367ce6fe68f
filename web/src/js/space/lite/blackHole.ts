// The black hole: an opaque horizon, a photon ring just outside it, an
// accretion disc whose Doppler beaming is baked into its map, the lensed far
// side of the disc arching over and under the horizon, an orbiting hot spot
// and (for quality assurance only) relativistic jets. The plan is a plain
// record drawn from the seed; the builder bakes and assembles it.
import * as THREE from 'three';
import type { Streams, Stream } from './seed';
import { SectorPlanner, type SectorPlan } from './sectorPlan';
import { NOISE } from './glsl';
import { mkMat } from './panini';
import { analyticRing, disposeTree, glowSprite, type RingLook } from './glow';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

/** Mid stop of each disc palette, for the sprites that wear the disc's colour. */
export const BH_MID: V3[] = [
  [1.0, 0.86, 0.62],
  [0.95, 0.35, 0.95],
  [0.2, 0.85, 0.6],
  [0.55, 0.7, 1.0],
  [0.9, 0.25, 0.15],
];

/** Five-stop disc ramps: Planckian, violet, emerald, ice, blood. */
export const BH_RAMPS: V3[][] = [
  [[0.82, 0.87, 1.0], [1.0, 0.98, 0.96], [1.0, 0.86, 0.62], [1.0, 0.62, 0.3], [1.0, 0.38, 0.14]],
  [[0.92, 0.84, 1.0], [1.0, 0.78, 1.0], [0.95, 0.35, 0.95], [0.68, 0.16, 0.66], [0.4, 0.06, 0.34]],
  [[0.84, 1.0, 0.94], [0.62, 1.0, 0.84], [0.2, 0.85, 0.6], [0.08, 0.55, 0.45], [0.03, 0.28, 0.26]],
  [[0.94, 0.97, 1.0], [0.8, 0.88, 1.0], [0.55, 0.7, 1.0], [0.32, 0.42, 0.8], [0.16, 0.22, 0.55]],
  [[1.0, 0.86, 0.76], [1.0, 0.62, 0.48], [0.9, 0.25, 0.15], [0.55, 0.07, 0.06], [0.24, 0.01, 0.03]],
];

const PAL_PICK = [0, 0, 0, 1, 2, 3, 4];

export interface BHLook {
  ringHue: number;
  tShift: number;
  flip: boolean;
  pal: number;
  /** 1 face-on, 2 high tilt, 0 near edge-on. */
  bucket: number;
  sig: number;
}

export function bhSignature(l: Omit<BHLook, 'sig'>): number {
  return l.pal * 10000 + l.bucket * 1000 + Math.floor(4 * l.ringHue) * 100 + Math.floor((4 * (l.tShift + 0.45)) / 0.9) * 10 + (l.flip ? 1 : 0);
}

/**
 * The look roll, repeated (continuing the stream) while it matches the
 * previous black hole's signature, at most four rolls in all.
 */
export function rollLook(srBH: Stream, prevSig: number | null): BHLook & { rolls: number } {
  let look: BHLook = { ringHue: 0, tShift: 0, flip: false, pal: 0, bucket: 0, sig: 0 };
  let rolls = 0;
  do {
    const ringHue = srBH();
    const tShift = (srBH() - 0.5) * 0.9;
    const flip = srBH() < 0.3;
    const pal = PAL_PICK[Math.min(6, Math.floor(7 * srBH()))];
    const bucket = srBH() < 0.25 ? 1 : srBH() < 0.5 ? 2 : 0;
    const l = { ringHue, tShift, flip, pal, bucket };
    look = { ...l, sig: bhSignature(l) };
    rolls++;
  } while (rolls < 4 && prevSig !== null && look.sig === prevSig);
  return { ...look, rolls };
}

const mix = (a: number, b: number, t: number) => a + (b - a) * t;
const wash = (c: V3, k: number): V3 => [mix(c[0], 1, k), mix(c[1], 1, k), mix(c[2], 1, k)];

export interface BHPlan {
  idx: number;
  R: number;
  look: BHLook & { rolls: number };
  zP: number;
  xP: number;
  yP: number;
  /** World size of the photon ring's quad and the ring's radius in world units. */
  ringScale: number;
  ringRadius: number;
  ring: RingLook;
  disc: {
    spiral: number;
    gap1: number;
    gap2: number;
    dopMix: number;
    warp: number;
    seed: number;
    inner: number;
    outer: number;
    pace: number;
  };
  /** Disc rotation (Euler order YXZ: the in-plane turn first, then the tilt). */
  rot: V3;
  normal: V3;
  /** The Doppler-bright side of the disc in world space (local -x). */
  bright: V3;
  nimbus: { sx: number; sy: number; colour: V3; rotation: number; seed: number; base: number };
  hot: { r: number; rate: number; ph: number };
  jets: { length: number; knots: number[]; base: number } | null;
}

/** The main chain of a sector after the planner's draws for a black-hole headline. */
export function chainAfterHeadline(S: Streams, plan: SectorPlan): Stream {
  const sr = S.main(plan.idx);
  const n = 1 + (plan.comet ? 8 : 0) + 1 + 1;
  for (let i = 0; i < n; i++) sr();
  return sr;
}

/** Euler YXZ rotation applied to a vector. */
function rotYXZ(rot: V3, v: V3): V3 {
  const e = new THREE.Euler(rot[0], rot[1], rot[2], 'YXZ');
  const w = new THREE.Vector3(...v).applyEuler(e);
  return [w.x, w.y, w.z];
}

export function planBlackHole(S: Streams, plan: SectorPlan, prevSig: number | null, forcejets = false): BHPlan {
  const idx = plan.idx;
  const sys = plan.system!;
  const srBH = S.xor(idx, 0x8b71);
  const sr = chainAfterHeadline(S, plan);
  const R = 30 + 80 * srBH();
  const look = rollLook(srBH, prevSig);

  // Placement on the main chain.
  const side = sr() < 0.5 ? -1 : 1;
  const [xP, yP] = SectorPlanner.exPlace(sys.dwellD, side * (240 + 100 * sr()), (sr() - 0.5) * 120);

  // Photon ring: its radius (94/128 of the half-width) lies at 1.08..1.17 R.
  const sw = 6 + 5 * srBH();
  const gl = 16 + 16 * srBH();
  const ringScale = R * (2.95 + 0.25 * srBH());
  const mid = BH_MID[look.pal];
  let cIn: V3;
  let cOut: V3;
  if (look.pal === 0) {
    const lvl = (a: V3, b: V3): V3 => [0, 1, 2].map((i) => Math.round(mix(a[i], b[i], look.ringHue)) / 255) as V3;
    cIn = lvl([255, 238, 214], [205, 230, 255]);
    cOut = lvl([255, 215, 170], [170, 215, 255]);
  } else {
    cIn = wash(mid, 0.55);
    cOut = [...mid];
  }
  const ring: RingLook = {
    r: 94 / 128, w: (0.4 * sw) / 256, f: (Math.max(2, 0.38 * sw) * 0.5) / 256, g: gl / 256,
    cIn, cOut, cFil: [1.0, 0.988, 0.965], alpha: 0,
    asym: 0.3 + 0.35 * S.hashFrac(idx, 0x71a9), phase: S.hashFrac(idx, 0x71aa) * Math.PI * 2,
  };

  // Disc options: each value draws only when its gate passed.
  const spiral = srBH() < 0.5 ? 1.2 + 1.8 * srBH() : 0;
  const gap1 = srBH() < 0.45 ? 0.3 + 0.35 * srBH() : 0;
  const gap2 = srBH() < 0.2 ? 0.55 + 0.3 * srBH() : 0;
  const dopMix = 0.45 + 0.5 * srBH();
  const warp = srBH() < 0.4 ? 0.25 + 0.35 * srBH() : 0;
  const a = sr();
  const b = sr();
  const inner = R * (1.45 + 0.55 * srBH());
  const outer = R * (3.2 + 1.0 * srBH());

  // Orientation: tilt by bucket, yaw, then the in-plane turn that puts the
  // Doppler-bright side on the line of nodes.
  let rx: number;
  if (look.bucket === 1) rx = (sr() < 0.5 ? 0.12 : Math.PI - 0.12) + (sr() - 0.5) * 0.2;
  else if (look.bucket === 2) rx = Math.PI / 2 - 1.1 + (sr() - 0.5) * 0.4;
  else rx = Math.PI / 2 - 0.5 + (sr() - 0.5) * 0.3;
  const ry = (srBH() - 0.5) * 2.4;
  const flipZ = srBH() < 0.5 ? 0 : Math.PI;
  const n = rotYXZ([rx, ry, 0], [0, 0, 1]);
  let L = new THREE.Vector3(...n).cross(new THREE.Vector3(0, 0, 1));
  if (L.lengthSq() < 1e-10) L = new THREE.Vector3(1, 0, 0);
  L.normalize();
  const Lworld: V3 = [L.x, L.y, L.z];
  // The line of nodes in the disc's frame before the in-plane turn.
  const Lloc = L.clone().applyQuaternion(new THREE.Quaternion().setFromEuler(new THREE.Euler(rx, ry, 0, 'YXZ')).invert());
  const rz = Math.atan2(Lloc.y, Lloc.x) + Math.PI + flipZ;
  const rot: V3 = [rx, ry, rz];
  const bright = rotYXZ(rot, [-1, 0, 0]);

  // The lensed far side.
  const nimbusSeed = 100 * sr();
  const sx = R * (3.9 + 1.5 * srBH());
  const sy = R * (3.9 + 1.5 * srBH());
  const mw = wash(mid, 0.35);
  const colour: V3 = [mw[0] * (1 + 0.25 * look.tShift), mw[1] * (1 - 0.1 * look.tShift), mw[2] * (1 - 0.45 * look.tShift)];
  srBH();
  const nimbusRot = Math.atan2(Lworld[1], Lworld[0]) + flipZ;

  const hot = { r: 2.4 * R, rate: 0.55 + 0.35 * sr(), ph: 6.28 * sr() };
  const base = 0.95 * Math.sqrt(Math.max(0, 1 - n[2] * n[2]));

  let jets: BHPlan['jets'] = null;
  if (forcejets) {
    const u = S.xor(idx, 0x1e75);
    const length = 2 * outer * (4.5 + 1.8 * u());
    jets = { length, knots: [0.1 + 0.06 * u(), 0.28 + 0.08 * u(), 0.5 + 0.08 * u(), 0.72 + 0.08 * u()], base: 0.82 };
  }

  return {
    idx, R, look, zP: sys.zP, xP, yP, ringScale, ringRadius: (ringScale / 2) * (94 / 128), ring,
    disc: { spiral, gap1, gap2, dopMix, warp, seed: 100 * a + 13 * b, inner, outer, pace: 0.85 + 0.3 * S.hashFrac(idx, 0x3a11) },
    rot, normal: n, bright,
    nimbus: { sx, sy, colour, rotation: nimbusRot, seed: nimbusSeed, base },
    hot, jets,
  };
}

// ---- three.js builder ----

const DISC_BAKE = /* glsl */ `
uniform float uSeed, uSpiral, uGap1, uGap2, uDop, uShift, uFlip;
uniform vec3 uP0, uP1, uP2, uP3, uP4;
varying vec2 vUv;
${NOISE}
vec3 ramp(float t) {
  t = clamp(t, 0.0, 1.0) * 4.0;
  if (t < 1.0) return mix(uP0, uP1, t);
  if (t < 2.0) return mix(uP1, uP2, t - 1.0);
  if (t < 3.0) return mix(uP2, uP3, t - 2.0);
  return mix(uP3, uP4, t - 3.0);
}
void main() {
  float ang = 6.28318530718 * vUv.x;
  float r = vUv.y;
  // Sampled on circles, so the map is seamless at angle 0.
  float a1 = ang + 3.2 * uSpiral * r;
  float lanes = pow(fbm(vec3(cos(a1), sin(a1), 0.0) * 4.5 + vec3(uSeed, 0.0, 24.0 * r), 4), 1.2);
  float a2 = ang + 7.0 * uSpiral * r;
  lanes *= 0.68 + 0.66 * fbm(vec3(cos(a2), sin(a2), 0.0) * 17.0 + vec3(0.0, uSeed, 78.0 * r), 3);
  float gaps = 1.0;
  if (uGap1 > 0.0) gaps *= 0.22 + 0.78 * smoothstep(0.030, 0.075, abs(r - uGap1));
  if (uGap2 > 0.0) gaps *= 0.22 + 0.78 * smoothstep(0.030, 0.075, abs(r - uGap2));
  float body = smoothstep(0.0, 0.045, r) * smoothstep(1.0, 0.86, r) * lanes * gaps;
  float speed = sqrt(0.5 / max(0.85 * r + 0.12, 0.12));
  float los = -cos(ang);
  float d = clamp(1.0 + 2.0 * los * speed * 0.66, 0.36, 2.15);
  float boost = mix(1.0, d * d * d, uDop);
  float t = smoothstep(0.0, 0.85, r);
  vec3 col = ramp(mix(t, 1.0 - t, uFlip) + uShift);
  col *= mix(vec3(1.18, 0.90, 0.70), vec3(0.80, 0.94, 1.30), clamp((pow(d, 1.8) - 0.6) / 1.2, 0.0, 1.0));
  col = mix(col * vec3(0.90, 0.50, 0.38), col, smoothstep(0.0, 0.16, r)) * (0.45 + 0.55 * smoothstep(0.0, 0.10, r));
  float br = body * (pow(1.0 - r, 1.9) * 3.6 + 0.32) * boost;
  vec3 o = mix(col * br, vec3(1.0), clamp((br - 1.7) * 0.32, 0.0, 0.62));
  gl_FragColor = vec4(o, clamp(1.05 * body, 0.0, 0.96));
}`;

const NIMBUS_BAKE = /* glsl */ `
uniform float uSeed;
varying vec2 vUv;
${NOISE}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float rr = length(p * vec2(1.0, 1.55));
  float ang = atan(p.y, p.x);
  vec2 c = vec2(cos(ang), sin(ang));
  float ring = exp(-pow((rr - 0.60) / 0.062, 2.0));
  float fil = (0.65 + 0.6 * fbm(vec3(c * 0.51, 14.0 * rr) + uSeed, 4)) * (0.72 + 0.52 * fbm(vec3(c * 2.07, 52.0 * rr) + uSeed, 3));
  float upper = smoothstep(0.02, 0.26, p.y);
  float lower = smoothstep(-0.02, -0.26, p.y);
  float dop = 1.0 + 0.85 * p.x;
  float arcs = upper + 0.40 * lower;
  float a = ring * fil * arcs * max(dop, 0.15) + 0.35 * exp(-pow((rr - 0.47) / 0.030, 2.0)) * arcs;
  a *= smoothstep(1.0, 0.9, length(p));
  float neutral = mix(0.82, 1.0, clamp(0.6 * ring * dop, 0.0, 1.0));
  gl_FragColor = vec4(vec3(neutral) * clamp(a * 1.6, 0.0, 1.0), 1.0);
}`;

const DISC_VS = /* glsl */ `
uniform float uWarp, uOuter;
varying vec2 vP;
void main() {
  vP = position.xy;
  // A warped disc: the plane twists about its local x with the radius.
  float tw = uWarp * clamp(length(position.xy) / uOuter, 0.0, 1.0);
  vec3 p = vec3(position.x, position.y * cos(tw), position.y * sin(tw));
  gl_Position = projectionMatrix * modelViewMatrix * vec4(p, 1.0);
}`;

const DISC_FS = /* glsl */ `
uniform sampler2D tDisc;
uniform float uInner, uOuter, uFade, uPace, uTime;
varying vec2 vP;
${NOISE}
void main() {
  float rad = length(vP);
  float r = clamp((rad - uInner) / (uOuter - uInner), 0.0, 1.0);
  float ang = atan(vP.y, vP.x);
  // Two angle parametrisations with the cut on opposite sides: the one
  // without a jump here gives the gradients, so the mip level has no seam.
  float u1 = ang / 6.28318530718 + 0.5;
  float u2 = fract(u1 + 0.5);
  vec2 g1 = vec2(dFdx(u1), dFdy(u1));
  vec2 g2 = vec2(dFdx(u2), dFdy(u2));
  vec2 gu = dot(g1, g1) < dot(g2, g2) ? g1 : g2;
  vec2 gr = vec2(dFdx(r), dFdy(r));
  vec4 m = textureGrad(tDisc, vec2(u1, r), vec2(gu.x, gr.x), vec2(gu.y, gr.y));
  float det = vnoise(vec3(cos(ang) * 1.91, sin(ang) * 1.91, 3.0 * r) * 3.0);
  float breath = 0.92 + 0.08 * sin(uTime * uPace * 0.6 + 8.0 * r);
  vec3 col = m.rgb * (0.56 + 0.88 * det) * breath;
  float a = m.a * (0.72 + 0.56 * det) * uFade;
  if (a < 0.002) discard;
  gl_FragColor = vec4(col, a);
}`;

const JET_VS = /* glsl */ `
uniform float uLen;
varying float vV;
varying vec3 vNv;
void main() {
  vV = clamp(position.y / uLen, 0.0, 1.0);
  vNv = normalize(normalMatrix * normal);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const JET_FS = /* glsl */ `
uniform float uK0, uK1, uK2, uK3, uIntensity;
varying float vV;
varying vec3 vNv;
float knot(float k) { return exp(-pow((vV - k) / 0.030, 2.0)); }
void main() {
  vec3 col = mix(vec3(0.80, 0.90, 1.12), vec3(1.05, 0.52, 0.86), pow(vV, 0.85));
  float knots = knot(uK0) + knot(uK1) + knot(uK2) + knot(uK3);
  float axial = mix(1.0, 0.22, vV) * (0.42 + 1.25 * min(knots, 1.0));
  float beam = pow(abs(vNv.z), 2.2);
  float tip = smoothstep(1.0, 0.70, vV);
  float a = axial * beam * tip * uIntensity * 1.7;
  gl_FragColor = vec4(col, clamp(a, 0.0, 1.0));
}`;

/** An open tapered cylinder, base at the origin and tip at +y. */
export function makeBHJet(length: number, baseR: number, tipR: number, knots: number[]): THREE.Mesh {
  const geo = new THREE.CylinderGeometry(tipR, baseR, length, 14, 24, true);
  geo.translate(0, length / 2, 0);
  const mat = mkMat({
    vertexShader: JET_VS, fragmentShader: JET_FS,
    uniforms: {
      uLen: { value: length }, uIntensity: { value: 0 },
      uK0: { value: knots[0] }, uK1: { value: knots[1] }, uK2: { value: knots[2] }, uK3: { value: knots[3] },
    },
    transparent: true, blending: THREE.AdditiveBlending, side: THREE.DoubleSide, depthWrite: false,
  });
  const m = new THREE.Mesh(geo, mat);
  m.frustumCulled = false;
  return m;
}

export interface BlackHoleView extends SectorBody {
  plan: BHPlan;
  horizon: THREE.Mesh;
  ring: THREE.Mesh;
  disc: THREE.Mesh;
  nimbus: THREE.Sprite;
  hot: THREE.Sprite;
}

export function buildBlackHole(p: BHPlan, ctx: BuildCtx): BlackHoleView {
  const group = new THREE.Group();
  const targets: THREE.WebGLRenderTarget[] = [];
  const R = p.R;

  const horizon = new THREE.Mesh(new THREE.SphereGeometry(R, 48, 32), new THREE.MeshBasicMaterial({ color: 0x000000 }));
  group.add(horizon);

  const ramp = BH_RAMPS[p.look.pal];
  const discRT = ctx.bake(2 * ctx.passbyRes, ctx.passbyRes / 2, DISC_BAKE, {
    uSeed: { value: p.disc.seed }, uSpiral: { value: p.disc.spiral }, uGap1: { value: p.disc.gap1 }, uGap2: { value: p.disc.gap2 },
    uDop: { value: p.disc.dopMix }, uShift: { value: p.look.tShift }, uFlip: { value: p.look.flip ? 1 : 0 },
    uP0: { value: new THREE.Vector3(...ramp[0]) }, uP1: { value: new THREE.Vector3(...ramp[1]) }, uP2: { value: new THREE.Vector3(...ramp[2]) },
    uP3: { value: new THREE.Vector3(...ramp[3]) }, uP4: { value: new THREE.Vector3(...ramp[4]) },
  }, true, THREE.ClampToEdgeWrapping, ctx.passbyHdr);
  targets.push(discRT);
  const discMat = mkMat({
    vertexShader: DISC_VS, fragmentShader: DISC_FS,
    uniforms: {
      tDisc: { value: discRT.texture }, uInner: { value: p.disc.inner }, uOuter: { value: p.disc.outer },
      uWarp: { value: p.disc.warp }, uFade: { value: 0 }, uPace: { value: p.disc.pace }, uTime: ctx.shared.uTime,
    },
    transparent: true, blending: THREE.AdditiveBlending, side: THREE.DoubleSide, depthWrite: false,
  });
  const disc = new THREE.Mesh(new THREE.RingGeometry(p.disc.inner, p.disc.outer, 160, 4), discMat);
  disc.rotation.set(p.rot[0], p.rot[1], p.rot[2], 'YXZ');
  group.add(disc);

  const ring = analyticRing(p.ringScale, p.ring);
  ring.renderOrder = 2;
  group.add(ring);

  const nimRT = ctx.bake(ctx.passbyRes, ctx.passbyRes, NIMBUS_BAKE, { uSeed: { value: p.nimbus.seed } }, true, THREE.ClampToEdgeWrapping, ctx.passbyHdr);
  targets.push(nimRT);
  const nimbus = new THREE.Sprite(
    new THREE.SpriteMaterial({
      map: nimRT.texture, color: new THREE.Color(...p.nimbus.colour), transparent: true, opacity: 0,
      blending: THREE.AdditiveBlending, depthTest: false, depthWrite: false, rotation: p.nimbus.rotation,
    }),
  );
  nimbus.scale.set(p.nimbus.sx, p.nimbus.sy, 1);
  nimbus.renderOrder = 1;
  group.add(nimbus);

  const mid = BH_MID[p.look.pal];
  const hot = glowSprite(30, 'rgba(255,250,235,1)', `rgba(${Math.round(mid[0] * 255)},${Math.round(mid[1] * 255)},${Math.round(mid[2] * 255)},0.5)`, 0.9);
  (hot.material as THREE.SpriteMaterial).depthTest = false;
  hot.material.opacity = 0;
  disc.add(hot);

  const jets: THREE.Mesh[] = [];
  if (p.jets) {
    const n = new THREE.Vector3(...p.normal);
    for (const s of [1, -1]) {
      const j = makeBHJet(p.jets.length, 0.85 * R, 0.14 * R, p.jets.knots);
      j.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), n.clone().multiplyScalar(s));
      j.userData.dir = s;
      jets.push(j);
      group.add(j);
    }
  }

  let born: number | null = null;
  const toCam = new THREE.Vector3();
  const view: BlackHoleView = {
    kind: 'blackhole', plan: p, group, horizon, ring, disc, nimbus, hot, z: p.zP,
    lens: { x: p.xP, y: p.yP, z: p.zP, bhR: R, lensR: null },
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const k = Math.min(1, (f.simT - born) / 2.4);
      (ring.material as THREE.Material).opacity = k;
      nimbus.material.opacity = k * p.nimbus.base;
      discMat.uniforms.uFade.value = k * f.appear;
      // The hot spot orbits in the disc plane, brightest on the approaching (-x) side.
      const a = p.hot.ph + p.hot.rate * f.animT;
      hot.position.set(-Math.cos(a) * p.hot.r, -Math.sin(a) * p.hot.r, 0);
      hot.material.opacity = (0.3 + 0.65 * Math.max(0, Math.cos(a)) + 0.05 * Math.sin(3.1 * f.simT)) * k;
      if (jets.length && p.jets) {
        const fade = Math.min(1, (f.simT - born) / 2.2);
        toCam.set(f.cam.x - p.xP, f.cam.y - p.yP, f.cam.z - p.zP).normalize();
        const v = toCam.dot(new THREE.Vector3(...p.normal));
        for (const j of jets) {
          const w = j.userData.dir > 0 ? 0.5 + 0.5 * v : 0.5 - 0.5 * v;
          (j.material as THREE.ShaderMaterial).uniforms.uIntensity.value = p.jets.base * (0.1 + 0.62 * w * w) * fade * f.appear;
        }
      }
    },
    dispose() {
      disposeTree(group);
      targets.forEach((t) => t.dispose());
    },
  };
  return view;
}
