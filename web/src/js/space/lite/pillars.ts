// The pillars of dust: three dark trunks rising from a base cloud, lit on one
// side by an ionising star whose light draws a thin bright fringe along their
// edges. The trunks occlude the sky (normal blending), a faint wash glows
// behind them.
import * as THREE from 'three';
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { NOISE } from './glsl';
import { disposeTree, glowSprite } from './glow';
import { bakedSprite, exoticFade, exoticStream, pin, place, rgbaText } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

/** (rim, dust): the dust tones are linear values, near black. */
export const PILLAR_PALS: [V3, V3][] = [
  [[1.3, 0.5, 0.24], [0.0095, 0.0058, 0.005]],
  [[0.3, 1.05, 1.0], [0.005, 0.0078, 0.009]],
  [[1.25, 0.86, 0.34], [0.01, 0.0076, 0.0046]],
];

export interface PillarsPlan {
  type: 'pillars';
  idx: number;
  xP: number;
  yP: number;
  zP: number;
  classLabel: string;
  S: number;
  pal: number;
  seed: number;
  /** -1: the ionising star on the left, +1 on the right. */
  ionSide: number;
  lean: number;
}

export function planPillars(S: Streams, plan: SectorPlan, forcepilpal: number | null = null): PillarsPlan | null {
  const sys = plan.system;
  if (plan.headline !== 'pillars' || !sys) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const [xP, yP] = place(srC, sys.dwellD, 360, 220, 200);
  const size = 620 + 380 * srC();
  const pal = pin(forcepilpal, 3, Math.min(2, Math.floor(3 * srC())));
  const seed = 100 * srC();
  const ionSide = srC() < 0.5 ? -1 : 1;
  const lean = (srC() - 0.5) * 0.8;
  return { type: 'pillars', idx, xP, yP, zP: sys.zP, classLabel: '—', S: size, pal, seed, ionSide, lean };
}

const PILLAR_FRAG = /* glsl */ `
uniform float uSeed, uSide;
uniform vec3 uRim, uDust;
varying vec2 vUv;
${NOISE}
float dens(vec2 p) {
  vec2 q = p + 0.52 * (vec2(fbm(vec3(1.7 * p, uSeed), 4), fbm(vec3(1.7 * p + 5.3, uSeed), 4)) - 0.5);
  float d = smoothstep(-0.55, -0.85, q.y) * (0.8 + 0.4 * fbm(vec3(3.0 * q, uSeed + 1.0), 3));
  for (int k = 0; k < 3; k++) {
    float i = float(k);
    float x0 = -0.52 + 0.52 * i + (fract(uSeed * (0.317 + 0.211 * i)) - 0.5) * 0.34;
    float lean = (fract(uSeed * (0.733 + 0.157 * i)) - 0.5) * 0.62;
    float h = 0.72 + 0.28 * fract(uSeed * (0.911 + 0.133 * i));
    float t = clamp((q.y + 0.8) / (h + 0.8), 0.0, 1.0);
    float wid = (0.115 + 0.060 * fract(uSeed * (0.577 + 0.191 * i))) * (1.0 - 0.55 * t);
    float x = q.x - x0 - lean * t * (h + 0.8) * 0.5;
    float tip = smoothstep(h + 0.04, h - 0.08, q.y);
    d = max(d, smoothstep(wid, 0.3 * wid, abs(x)) * tip);
  }
  return d;
}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  p.x *= uSide;
  float d = dens(p);
  vec2 toStar = normalize(vec2(-0.62, 0.78));
  float dT = dens(p + 0.016 * toStar);
  float body = smoothstep(0.12, 0.45, d);
  float rim = exp(-pow((d - 0.15) / 0.055, 2.0)) * clamp(8.0 * (d - dT), 0.0, 1.0);
  float haze = smoothstep(0.0, 0.2, d) * (1.0 - body) * fbm(vec3(6.0 * p, uSeed + 9.0), 3);
  float grain = 0.6 + 0.8 * fbm(vec3(12.0 * p, uSeed + 3.0), 4);
  vec3 col = uDust * body * grain + uRim * (1.5 * rim + 0.20 * haze);
  float a = clamp(0.97 * body + 0.80 * rim + 0.16 * haze, 0.0, 1.0) * smoothstep(1.0, 0.86, length(p));
  gl_FragColor = vec4(col, a);
}`;

export function buildPillars(p: PillarsPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const [rim, dust] = PILLAR_PALS[p.pal];
  const { sprite, rt } = bakedSprite(ctx, PILLAR_FRAG, {
    uSeed: { value: p.seed }, uSide: { value: p.ionSide }, uRim: { value: new THREE.Vector3(...rim) }, uDust: { value: new THREE.Vector3(...dust) },
  }, p.S, THREE.NormalBlending);
  sprite.material.rotation = p.lean;
  const wash = glowSprite(1.25 * p.S, rgbaText(rim, 0.32, 120), rgbaText(rim, 0, 120), 0);
  wash.material.blending = THREE.NormalBlending;
  wash.position.set(0, 0.06 * p.S, -40);
  const star = glowSprite(0.2 * p.S, 'rgba(226,238,255,0.95)', 'rgba(120,170,255,0.0)', 0);
  star.position.set(0.44 * p.S * p.ionSide, 0.52 * p.S, 30);
  // The lean turns the star with the trunks (sprites keep facing the camera).
  const lean = new THREE.Group();
  lean.rotation.z = p.lean;
  lean.add(wash, sprite, star);
  group.add(lean);
  let born: number | null = null;
  return {
    kind: 'pillars', group, z: p.zP, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = exoticFade(f.simT, born);
      sprite.material.opacity = fade;
      wash.material.opacity = 0.55 * fade;
      star.material.opacity = 0.85 * fade;
    },
    dispose() {
      disposeTree(group);
      rt.dispose();
    },
  };
}
