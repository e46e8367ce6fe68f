// The bipolar "butterfly" nebula: two unequal lobes across a pinched, dusty
// waist with white-hot cores and a hot central star, baked once. It holds
// still; only the sector's fade moves it.
import * as THREE from 'three';
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { NOISE, ROLLOFF_GLSL } from './glsl';
import { disposeTree, glowSprite } from './glow';
import { bakedSprite, exoticFade, exoticStream, pin, place } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

/** (rim, body, core, glow "r,g,b"): rose, cyan, emerald, amber, blue-violet. */
export const BUTTERFLY_PALS: [V3, V3, V3, string][] = [
  [[0.74, 0.05, 0.14], [1.06, 0.22, 0.58], [1.25, 1.0, 1.12], '255,110,150'],
  [[0.04, 0.24, 0.34], [0.22, 0.82, 1.08], [0.8, 1.12, 1.28], '110,200,255'],
  [[0.06, 0.3, 0.16], [0.34, 1.02, 0.56], [0.92, 1.2, 1.0], '130,230,150'],
  [[0.42, 0.16, 0.02], [1.16, 0.66, 0.18], [1.28, 1.12, 0.86], '255,180,90'],
  [[0.16, 0.08, 0.36], [0.52, 0.42, 1.12], [0.92, 0.94, 1.28], '150,140,255'],
];

export interface ButterflyPlan {
  type: 'butterfly';
  idx: number;
  xP: number;
  yP: number;
  zP: number;
  classLabel: string;
  S: number;
  roll: number;
  seed: number;
  pal: number;
}

export function planButterfly(S: Streams, plan: SectorPlan, forcebflypal: number | null = null): ButterflyPlan | null {
  const sys = plan.system;
  if (plan.headline !== 'butterfly' || !sys) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const [xP, yP] = place(srC, sys.dwellD, 300, 140, 160);
  const size = 410 + 370 * srC();
  const roll = (srC() - 0.5) * 1.2;
  const seed = 100 * srC();
  const pal = pin(forcebflypal, 5, Math.min(4, Math.floor(5 * S.xor(idx, 0xb0ff)())));
  return { type: 'butterfly', idx, xP, yP, zP: sys.zP, classLabel: '—', S: size, roll, seed, pal };
}

const BFLY_FRAG = /* glsl */ `
uniform float uSeed;
uniform vec3 uRim, uBody, uCore;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
vec2 rot(vec2 p, float a) { float c = cos(a), s = sin(a); return vec2(c * p.x - s * p.y, s * p.x + c * p.y); }
// One lobe along +y from the waist: offset, span, weight, width, tilt.
float lobe(vec2 p, float off, float span, float wt, float wid, float tilt) {
  vec2 q = rot(p, tilt);
  float t = clamp(q.y / (off + span), 0.0, 1.0);
  float halfW = (wid + span * 0.9 * sqrt(t)) * smoothstep(1.0, 0.7, t);
  float body = smoothstep(halfW, 0.35 * halfW, abs(q.x)) * smoothstep(0.0, 0.06, q.y) * smoothstep(off + span, off + 0.6 * span, q.y);
  return body * wt;
}
void main() {
  vec2 p = 2.4 * (vUv - 0.5);
  float sv1 = fract(uSeed * 0.1373), sv2 = fract(uSeed * 0.4271), sv3 = fract(uSeed * 0.7919), sv4 = fract(uSeed * 0.2531);
  vec2 q = p + 0.46 * (vec2(fbm(vec3(1.8 * p, uSeed), 5), fbm(vec3(1.8 * p + 6.1, uSeed), 5)) - 0.5);
  float grain = fbm(vec3(9.0 * p, uSeed + 2.0), 4);
  float up = lobe(q, 0.44 + 0.16 * sv1, 0.40 + 0.15 * sv2, 0.90 + 0.45 * sv2, 0.11 + 0.06 * sv3, (sv1 - 0.5) * 0.5);
  float dn = lobe(vec2(q.x, -q.y), 0.36 + 0.16 * sv3, 0.34 + 0.15 * sv4, 0.66 + 0.62 * sv4, 0.10 + 0.06 * sv1, (sv4 - 0.5) * 0.5);
  float fil = 0.5 + 0.6 * ridged(vec3(6.0 * q, uSeed + 1.1), 4) + 0.4 * ridged(vec3(5.0 * q + 2.0, uSeed + 4.4), 4);
  float erode = smoothstep(0.25, 0.55, fbm(vec3(4.0 * q, uSeed + 7.7), 4));
  float d = (up + dn) * fil * (0.4 + 0.6 * erode);
  float lane = 1.0 - 0.85 * exp(-pow(p.y / (0.05 + 0.03 * grain), 2.0)) * smoothstep(0.02, 0.2, abs(p.x));
  float cores = exp(-pow(length(q - vec2(0.0, 0.5 * (0.44 + 0.16 * sv1))) / 0.12, 2.0)) + exp(-pow(length(q + vec2(0.0, 0.5 * (0.36 + 0.16 * sv3))) / 0.1, 2.0));
  float r = length(p);
  vec3 col = mix(uRim, uBody, smoothstep(0.1, 0.7, d)) * d * lane + uCore * 0.6 * cores * min(1.0, d + 0.2);
  col += vec3(1.0, 0.97, 0.92) * exp(-130.0 * r * r) * 1.5;
  col = rolloff(col, 0.45);
  float dissolve = smoothstep(1.08, 0.4, r + 0.14 * grain) * smoothstep(1.2, 1.0, max(abs(p.x), abs(p.y)));
  gl_FragColor = vec4(col * dissolve, 1.0);
}`;

export function buildButterfly(p: ButterflyPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const [rim, body, core, glowC] = BUTTERFLY_PALS[p.pal];
  const { sprite, rt } = bakedSprite(ctx, BFLY_FRAG, {
    uSeed: { value: p.seed }, uRim: { value: new THREE.Vector3(...rim) }, uBody: { value: new THREE.Vector3(...body) },
    uCore: { value: new THREE.Vector3(...core) },
  }, p.S);
  sprite.material.rotation = p.roll;
  const glow = glowSprite(0.28 * p.S, `rgba(${glowC},0.45)`, `rgba(${glowC},0.12)`, 0);
  group.add(glow, sprite);
  let born: number | null = null;
  return {
    kind: 'butterfly', group, z: p.zP, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = exoticFade(f.simT, born);
      sprite.material.opacity = 0.95 * fade;
      glow.material.opacity = 0.7 * fade;
    },
    dispose() {
      disposeTree(group);
      rt.dispose();
    },
  };
}
