// Stellar and nebular exotics: rare headline bodies that are neither planetary
// systems nor lensing bodies. Each is built once at spawn around a map baked
// at the pass-by size and shown as a camera-facing sprite, then animated by a
// few scalar writes a frame. The plan (placement, size, palette, shape
// numbers) is a plain record from the seed; the builder bakes and assembles.
import * as THREE from 'three';
import type { Stream, Streams } from './seed';
import { SectorPlanner, type SectorPlan } from './sectorPlan';
import { NOISE, ROLLOFF_GLSL } from './glsl';
import { disposeTree, glowSprite } from './glow';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

/** Exotics drawn by this module's shared sprite builder; the others have modules of their own. */
export const BUILT_EXOTICS = ['wolfrayet', 'lightecho', 'einstein', 'herbig'] as const;

export interface ExoticPins {
  /** Palette pins, applied after the palette draw (the stream is unchanged). */
  forcewrpal?: number | null;
  forceechpal?: number | null;
  forcehhpal?: number | null;
}

const WR_PALS: [V3, V3][] = [
  [[0.32, 0.95, 0.86], [1.0, 0.52, 0.3]],
  [[0.4, 0.8, 1.05], [0.95, 0.45, 0.85]],
  [[0.55, 0.98, 0.62], [1.0, 0.7, 0.28]],
];
const EINSTEIN_PALS: [V3, V3][] = [
  [[0.55, 0.72, 1.05], [1.0, 0.62, 0.34]],
  [[0.5, 0.95, 0.85], [0.9, 0.45, 0.75]],
  [[0.92, 0.8, 0.55], [0.7, 0.4, 0.92]],
];
const HERBIG_PALS: V3[] = [
  [0.42, 0.95, 0.8],
  [1.05, 0.42, 0.3],
  [0.55, 0.72, 1.05],
];
const ECHO_PALS: [V3, V3][] = [
  [[1.0, 0.62, 0.34], [0.8, 0.22, 0.3]],
  [[0.62, 0.6, 1.05], [0.9, 0.4, 0.95]],
  [[0.42, 0.92, 0.94], [0.3, 0.5, 1.0]],
];

export interface ExoticPlan {
  type: string;
  idx: number;
  zP: number;
  xP: number;
  yP: number;
  classLabel: string;
  /** Sprite size (world units). */
  S: number;
  seed: number;
  pal: number;
  primary: V3;
  secondary: V3;
  /** Wind-blown bubble: crescent direction and spin (rad/s). */
  dir: number;
  spin: number;
  /** Light echo: growth of the lit front per second of age. */
  grow: number;
  /** Einstein ring: arc angle, ring and lens-galaxy radii (half-widths), second-image weight. */
  arc: number;
  ringR: number;
  lensGal: number;
  weight: number;
  /** Sky lens radius (world units), or 0. */
  lensR: number;
  /** Outflow jets: axis tilt, tip reach, knot spacing, sprite roll. */
  tilt: number;
  tip: number;
  spacing: number;
  roll: number;
}

/** A palette or shape pin applied after its draw: out of range values are clamped, a missing pin keeps the draw. */
export const pin = (v: number | null | undefined, n: number, drawn: number) =>
  v === null || v === undefined || !Number.isFinite(v) ? drawn : Math.min(n - 1, Math.max(0, Math.round(v)));

/** The exotic stream of a sector after its window draw. */
export function exoticStream(S: Streams, idx: number): Stream {
  const srC = S.xor(idx, 0xc0de);
  srC();
  return srC;
}

/** Placement on the exotic stream: the side, then the lateral and vertical offsets scaled by the viewing distance. */
export function place(srC: Stream, d: number, A: number, B: number, C: number): [number, number] {
  const side = srC() < 0.5 ? -1 : 1;
  return SectorPlanner.exPlace(d, side * (A + B * srC()), (srC() - 0.5) * C);
}

export function planExotic(S: Streams, plan: SectorPlan, pins: ExoticPins = {}): ExoticPlan | null {
  const sys = plan.system;
  const type = plan.headline;
  if (!sys || !type) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const base = {
    type, idx, zP: sys.zP, dir: 0, spin: 0, grow: 0, arc: 0, ringR: 0, lensGal: 0, weight: 0, lensR: 0, tilt: 0, tip: 0, spacing: 0, roll: 0,
  };
  if (type === 'wolfrayet') {
    const [xP, yP] = place(srC, sys.dwellD, 310, 170, 180);
    const size = 620 + 320 * srC();
    const seed = 100 * srC();
    const pal = pin(pins.forcewrpal, 3, Math.min(2, Math.floor(3 * srC())));
    const dir = 6.283 * srC();
    const spin = (srC() < 0.5 ? -1 : 1) * 0.006 * (0.85 + 0.3 * S.hashFrac(idx, 0x9151));
    return { ...base, xP, yP, classLabel: 'WR', S: size, seed, pal, primary: WR_PALS[pal][0], secondary: WR_PALS[pal][1], dir, spin };
  }
  if (type === 'herbig') {
    const [xP, yP] = place(srC, sys.dwellD, 320, 170, 180);
    const size = 640 + 320 * srC();
    const u = S.xor(idx, 0x88aa);
    const tilt = (u() - 0.5) * 1.8;
    const pal = pin(pins.forcehhpal, 3, Math.min(2, Math.floor(3 * u())));
    const tip = 0.66 + 0.28 * u();
    const spacing = 0.14 + 0.1 * u();
    const roll = 2 * Math.PI * u();
    const seed = 100 * u();
    return { ...base, xP, yP, classLabel: 'young', S: size, seed, pal, primary: HERBIG_PALS[pal], secondary: HERBIG_PALS[pal], tilt, tip, spacing, roll };
  }
  if (type === 'einstein') {
    const [xP, yP] = place(srC, sys.dwellD, 300, 160, 180);
    const pal = Math.min(2, Math.floor(3 * srC()));
    const arc = 6.283 * srC();
    const ringR = 0.34 + 0.28 * srC();
    const lensGal = 0.1 + 0.16 * srC();
    const weight = 0.3 + 0.55 * srC();
    const seed = 100 * srC();
    const size = 560 + 260 * srC();
    const spin = (srC() < 0.5 ? -1 : 1) * 0.004 * (0.85 + 0.3 * S.hashFrac(idx, 0x9152));
    return {
      ...base, xP, yP, classLabel: '—', S: size, seed, pal, primary: EINSTEIN_PALS[pal][0], secondary: EINSTEIN_PALS[pal][1],
      arc, ringR, lensGal, weight, spin, lensR: 0.12 * size,
    };
  }
  if (type === 'lightecho') {
    const [xP, yP] = place(srC, sys.dwellD, 340, 200, 200);
    const size = 560 + 300 * srC();
    const seed = 100 * srC();
    const pal = pin(pins.forceechpal, 3, Math.min(2, Math.floor(3 * srC())));
    const grow = 0.008 + 0.01 * srC();
    return { ...base, xP, yP, classLabel: '—', S: size, seed, pal, primary: ECHO_PALS[pal][0], secondary: ECHO_PALS[pal][1], grow };
  }
  return null;
}

/** Per-frame fade of a body born at `born`: in over 3 s. */
export function exoticFade(simT: number, born: number): number {
  return Math.min(1, Math.max(0, (simT - born) / 3));
}

/** The light echo's lit front keeps crawling outward, up to 1.55 times its size. */
export function echoScale(S: number, age: number, grow: number): number {
  return S * (1 + Math.min(0.55, Math.max(0, age) * grow));
}

// ---- maps ----

/** Every map ends inside a circle of radius 0.92..1 of the half-width, so no sprite rotation shows its square. */
export const EDGE = /* glsl */ `float edgeK(vec2 p) { return smoothstep(1.0, 0.86, length(p)); }`;

export const SAT = /* glsl */ `vec3 saturate(vec3 c, float k, float hi) { vec3 g = vec3(dot(c, vec3(0.3333))); return min(mix(g, c, k), vec3(hi)); }`;

const WR_FRAG = /* glsl */ `
uniform float uSeed, uDir;
uniform vec3 uPri, uSec;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
${EDGE}
${SAT}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  vec2 w = vec2(fbm(vec3(2.2 * p, uSeed), 3), fbm(vec3(2.2 * p + 5.2, uSeed), 3)) - 0.5;
  vec2 q = p + 0.30 * w;
  float r = length(q);
  float ang = atan(q.y, q.x);
  vec2 c = vec2(cos(ang), sin(ang));
  float rad = 0.60 + 0.22 * (fbm(vec3(1.7 * c, uSeed + 3.1), 4) - 0.5);
  float wid = 0.10 + 0.05 * fract(0.71 * uSeed);
  float shell = exp(-pow((r - rad) / wid, 2.0));
  float cres = 0.18 + 0.95 * smoothstep(-0.35, 1.0, cos(ang - uDir));
  float fil = 0.55 + 0.9 * ridged(vec3(7.0 * q, 0.37 * uSeed), 4);
  float e = shell * cres * fil;
  vec3 col = saturate(uPri, 1.5, 1.7) * e;
  // A warm inner rim where the shell is brightest.
  col += uSec * 0.6 * e * e * smoothstep(rad + 0.2 * wid, rad - wid, r);
  col += vec3(0.75, 0.88, 1.0) * exp(-pow(length(p) / 0.05, 2.0)) * 1.3;
  col = rolloff(col, 0.32);
  gl_FragColor = vec4(col * edgeK(p), 1.0);
}`;

const ECHO_FRAG = /* glsl */ `
uniform float uSeed;
uniform vec3 uPri, uSec;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
${EDGE}
${SAT}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  vec2 w = vec2(fbm(vec3(2.0 * p, uSeed), 3), fbm(vec3(2.0 * p + 4.7, uSeed), 3)) - 0.5;
  vec2 q = p + 0.34 * w;
  float e = 0.0;
  for (int k = 0; k < 4; k++) {
    float i = float(k);
    vec2 ctr = (vec2(fract(uSeed * (0.211 + 0.097 * i)), fract(uSeed * (0.431 + 0.083 * i))) - 0.5) * 0.16;
    vec2 d = q - ctr;
    float r = length(d);
    float ang = atan(d.y, d.x);
    vec2 c = vec2(cos(ang), sin(ang));
    float rad = (0.19 + 0.20 * i + (fract(uSeed * (0.371 + 0.157 * i)) - 0.5) * 0.10) * (1.0 + 0.36 * (fbm(vec3(1.9 * c, uSeed + 7.0 * i), 4) - 0.5));
    float wid = 0.028 + 0.030 * fract(uSeed * (0.613 + 0.121 * i));
    float arcs = 0.02 + 1.30 * smoothstep(0.42, 0.80, fbm(vec3(2.6 * c, uSeed + 13.0 + i), 3));
    e += exp(-pow((r - rad) / wid, 2.0)) * arcs * (1.0 - 0.17 * i);
  }
  float fil = fbm(vec3(9.0 * q, 0.5 * uSeed), 4);
  vec3 col = saturate(uPri, 1.45, 1.6) * e * (0.55 + 1.10 * fil) + uSec * e * e * 0.60;
  col += vec3(1.0, 0.95, 0.90) * exp(-pow(length(p) / 0.055, 2.0)) * 1.1;
  col = rolloff(col, 0.35);
  gl_FragColor = vec4(col * edgeK(p), 1.0);
}`;

const EINSTEIN_FRAG = /* glsl */ `
uniform float uSeed, uArc, uRingR, uLensGal, uWeight;
uniform vec3 uPri, uSec;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
${EDGE}
${SAT}
float cpow(float c, float k) { return pow(max(c, 0.0), k); }
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float r = length(p);
  float ang = atan(p.y, p.x);
  vec2 c = vec2(cos(ang), sin(ang));
  float rad = uRingR + 0.06 * (fbm(vec3(2.3 * c, uSeed), 3) - 0.5);
  float wid = 0.026 + 0.016 * fract(0.53 * uSeed);
  float ring = exp(-pow((r - rad) / wid, 2.0));
  float arcs = 0.05 + 0.95 * (cpow(cos(ang - uArc), 4.0) + uWeight * cpow(cos(ang - uArc - 3.14159265), 4.0) + 0.35 * cpow(cos(2.0 * ang - 1.7 * uArc), 6.0));
  float lens = exp(-pow(r / uLensGal, 2.0));
  vec3 col = saturate(uPri, 1.5, 1.7) * ring * arcs * 1.15 + uSec * lens * 0.30;
  col *= 1.0 - 0.5 * lens;
  col = rolloff(col, 0.35);
  gl_FragColor = vec4(col * edgeK(p), 1.0);
}`;

const HERBIG_FRAG = /* glsl */ `
uniform float uSeed, uTilt, uTip, uSpacing;
uniform vec3 uPri;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
${EDGE}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float cs = cos(uTilt), sn = sin(uTilt);
  vec2 q = vec2(cs * p.x - sn * p.y, sn * p.x + cs * p.y);
  float along = abs(q.y);
  float lobe = sign(q.y);
  float across = q.x;
  float start = 0.09 + 0.09 * fract(0.37 * uSeed);
  float beam = exp(-pow(across / (0.030 + 0.022 * along), 2.0)) * smoothstep(start * 0.5, start, along) * smoothstep(uTip, 0.88 * uTip, along);
  float knots = 0.0;
  for (int k = 0; k < 4; k++) {
    float i = float(k);
    float at = 0.28 + uSpacing * i + 0.025 * (fract(uSeed * (0.31 + 0.17 * i) + 0.5 * lobe) - 0.5) * 2.0;
    knots += exp(-pow((along - at) / 0.045, 2.0) - pow(across / 0.05, 2.0)) * step(at, uTip);
  }
  vec2 head = q - vec2(0.0, lobe * uTip);
  float bow = exp(-pow((length(head) - 0.07) / 0.018, 2.0)) * smoothstep(-0.02, 0.05, head.y * lobe);
  float fil = 0.6 + 0.8 * fbm(vec3(6.0 * q, 0.41 * uSeed), 4);
  vec3 col = uPri * (0.7 * beam + 1.1 * knots + 0.9 * bow) * fil;
  float lane = exp(-pow(q.y / 0.018, 2.0)) * smoothstep(0.16, 0.04, abs(q.x));
  col += vec3(1.0, 0.9, 0.7) * exp(-180.0 * dot(q, q)) * 1.5 * (1.0 - 0.85 * lane);
  col = rolloff(col, 1.0);
  gl_FragColor = vec4(col * edgeK(p), 1.0);
}`;

/** A map baked at the pass-by size and shown on a camera-facing sprite (opacity 0 until the body's update). */
export function bakedSprite(
  ctx: BuildCtx,
  frag: string,
  uniforms: Record<string, THREE.IUniform>,
  size: number,
  blending: THREE.Blending = THREE.AdditiveBlending,
): { sprite: THREE.Sprite; rt: THREE.WebGLRenderTarget } {
  const rt = ctx.bake(ctx.passbyRes, ctx.passbyRes, frag, uniforms, true, THREE.ClampToEdgeWrapping, ctx.passbyHdr);
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: rt.texture, transparent: true, opacity: 0, blending, depthWrite: false }));
  sprite.scale.set(size, size, 1);
  return { sprite, rt };
}

/** rgba() text of a linear colour scaled to bytes (components clamped and rounded). */
export function rgbaText(c: readonly number[], alpha: number, k = 255): string {
  const b = c.map((v) => Math.round(Math.min(255, Math.max(0, v * k))));
  return `rgba(${b[0]},${b[1]},${b[2]},${alpha})`;
}

export interface ExoticView extends SectorBody {
  plan: ExoticPlan;
}

export function buildExotic(p: ExoticPlan, ctx: BuildCtx): ExoticView | null {
  const frags: Record<string, string> = { wolfrayet: WR_FRAG, lightecho: ECHO_FRAG, einstein: EINSTEIN_FRAG, herbig: HERBIG_FRAG };
  const frag = frags[p.type] ?? null;
  if (!frag) return null;
  const group = new THREE.Group();
  const rt = ctx.bake(ctx.passbyRes, ctx.passbyRes, frag, {
    uSeed: { value: p.seed }, uDir: { value: p.dir }, uArc: { value: p.arc }, uRingR: { value: p.ringR },
    uLensGal: { value: p.lensGal }, uWeight: { value: p.weight }, uTilt: { value: p.tilt }, uTip: { value: p.tip },
    uSpacing: { value: p.spacing },
    uPri: { value: new THREE.Vector3(...p.primary) }, uSec: { value: new THREE.Vector3(...p.secondary) },
  }, true, THREE.ClampToEdgeWrapping, ctx.passbyHdr);
  const sprite = new THREE.Sprite(
    new THREE.SpriteMaterial({ map: rt.texture, transparent: true, opacity: 0, blending: THREE.AdditiveBlending, depthWrite: false }),
  );
  sprite.scale.set(p.S, p.S, 1);
  group.add(sprite);
  sprite.material.rotation = p.roll;
  let star: THREE.Sprite | null = null;
  if (p.type === 'herbig') {
    // The natal cloud, behind the jets.
    const c = p.primary.map((v) => Math.round(Math.min(1, v) * 255)).join(',');
    const cloud = glowSprite(0.9 * p.S, `rgba(${c},0.14)`, `rgba(${c},0)`, 0.5);
    cloud.position.z = -40;
    group.add(cloud);
  }
  if (p.type === 'wolfrayet') {
    star = glowSprite(0.1 * p.S, 'rgba(210,228,255,0.95)', 'rgba(120,150,255,0.0)', 0);
    group.add(star);
  }
  let born: number | null = null;
  return {
    kind: p.type, plan: p, group, z: p.zP,
    lens: p.lensR > 0 ? { x: p.xP, y: p.yP, z: p.zP, bhR: null, lensR: p.lensR } : null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = exoticFade(f.simT, born);
      sprite.material.opacity = 0.95 * fade;
      if (p.type === 'einstein') {
        // No fade of its own: the sector's appear fade brings it in.
        sprite.material.opacity = 0.95 * f.appear;
        sprite.material.rotation = (p.spin * f.simT) % (2 * Math.PI);
      } else if (p.type === 'wolfrayet') {
        // The rotation is a phase kept in doubles here; only its value reaches the GPU.
        sprite.material.rotation = (p.spin * f.simT) % (2 * Math.PI);
        if (star) star.material.opacity = 0.9 * fade;
      } else {
        const s = echoScale(p.S, f.simT - born, p.grow);
        sprite.scale.set(s, s, 1);
      }
    },
    dispose() {
      disposeTree(group);
      rt.dispose();
    },
  };
}
