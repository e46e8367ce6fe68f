// The supernova remnant: a torn, filamentary blast shell with hot knots and a
// faint inner veil, baked once, around a small newborn cluster. The shell
// breathes and turns slowly.
import * as THREE from 'three';
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { NOISE, ROLLOFF_GLSL } from './glsl';
import { makeStars, type StarPlan } from './stars';
import { makeStarPoints } from './scenery';
import { disposeTree } from './glow';
import { EDGE, bakedSprite, exoticFade, exoticStream, pin, place } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

export const SNR_PALS: [V3, V3][] = [
  [[1.0, 0.3, 0.62], [0.45, 0.2, 0.8]],
  [[1.0, 0.42, 0.16], [0.62, 0.1, 0.1]],
  [[0.35, 0.9, 0.85], [0.95, 0.45, 0.65]],
];

export interface SnrPlan {
  type: 'snr';
  idx: number;
  xP: number;
  yP: number;
  zP: number;
  classLabel: string;
  S: number;
  pal: number;
  seed: number;
  rate: number;
  rk: number;
  stars: StarPlan;
}

export function planSupernovaRemnant(S: Streams, plan: SectorPlan, forcesnrpal: number | null = null): SnrPlan | null {
  const sys = plan.system;
  if (plan.headline !== 'snr' || !sys) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const [xP, yP] = place(srC, sys.dwellD, 430, 260, 240);
  const size = 1.7 * (680 + 320 * srC());
  const pal = pin(forcesnrpal, 3, Math.min(2, Math.floor(3 * srC())));
  const seed = 100 * srC();
  const rate = (srC() - 0.5) * 0.012;
  const stars = makeStars(
    170,
    (r) => {
      const a = 2 * Math.PI * r();
      const rad = Math.pow(r(), 0.6) * 0.16 * size;
      const z = (r() - 0.5) * 0.1 * size;
      return [Math.cos(a) * rad, Math.sin(a) * rad * 0.8, z];
    },
    srC,
    171,
  );
  const rk = 0.85 + 0.3 * S.hashFrac(idx, 0x5169);
  return { type: 'snr', idx, xP, yP, zP: sys.zP, classLabel: '—', S: size, pal, seed, rate, rk, stars };
}

/** Shell opacity and scale at `time` for a remnant born at `born` (fade in 3 s, slow breath). */
export function snrAt(time: number, born: number, rk: number): { opacity: number; scale: number } {
  const fade = exoticFade(time, born);
  return {
    opacity: fade * (0.88 + 0.1 * Math.sin((0.45 * time) % (2 * Math.PI))),
    scale: 1 + 0.05 * Math.sin((0.1 * rk * time + born) % (2 * Math.PI)),
  };
}

const SNR_FRAG = /* glsl */ `
uniform float uSeed;
uniform vec3 uPri, uSec;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
${EDGE}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  vec2 q = p + 0.42 * (vec2(fbm(vec3(2.0 * p, uSeed), 3), fbm(vec3(2.0 * p + 3.7, uSeed), 3)) - 0.5);
  float r = length(q);
  float ang = atan(q.y, q.x);
  vec2 c = vec2(cos(ang), sin(ang));
  float rad = 0.56 + 0.45 * (fbm(vec3(1.6 * c, uSeed + 2.3), 4) - 0.5);
  float wid = 0.10 + 0.06 * fbm(vec3(3.0 * c, uSeed + 5.1), 3);
  float band = exp(-pow((r - rad) / wid, 2.0)) * (0.25 + 0.75 * smoothstep(0.28, 0.60, fbm(vec3(2.4 * c, uSeed + 8.8), 3)));
  float fil = pow(smoothstep(0.30, 0.80, ridged(vec3(5.5 * p, uSeed + 0.7), 5)), 1.9);
  float knots = pow(smoothstep(0.50, 0.85, fbm(vec3(5.0 * c, uSeed + 12.0), 3)), 2.2) * band;
  float inner = 0.12 * smoothstep(rad, 0.0, r) * fbm(vec3(4.0 * q, uSeed + 3.3), 4);
  vec3 col = uPri * band * (0.45 + 2.4 * fil) + uSec * (band * (1.0 - fil) * 0.55 + inner)
    + vec3(1.0, 0.96, 0.92) * band * fil * fil * 0.28 + vec3(1.0, 0.93, 0.78) * 1.15 * knots
    + uSec * 0.06 * exp(-pow((r - rad - 0.12) / 0.2, 2.0));
  col = rolloff(col, 0.4);
  gl_FragColor = vec4(col * edgeK(p), 1.0);
}`;

export function buildSupernovaRemnant(p: SnrPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const [c1, c2] = SNR_PALS[p.pal];
  const { sprite, rt } = bakedSprite(ctx, SNR_FRAG, {
    uSeed: { value: p.seed }, uPri: { value: new THREE.Vector3(...c1) }, uSec: { value: new THREE.Vector3(...c2) },
  }, p.S);
  const pts = makeStarPoints(p.stars, ctx.shared);
  pts.points.renderOrder = 0;
  group.add(sprite, pts.points);
  let born: number | null = null;
  return {
    kind: 'snr', group, z: p.zP, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const s = snrAt(f.simT, born, p.rk);
      sprite.material.opacity = s.opacity;
      sprite.material.rotation = (p.rate * f.animT) % (2 * Math.PI);
      sprite.scale.set(p.S * s.scale, p.S * s.scale, 1);
      pts.uniforms.uFade.value = exoticFade(f.simT, born) * f.appear;
    },
    dispose() {
      pts.dispose();
      group.remove(pts.points);
      disposeTree(group);
      rt.dispose();
    },
  };
}
