// The planetary nebula: a dying star's shed shell in one of seven shapes,
// baked once into a sprite map, with its white dwarf at the centre. The
// shell turns slowly; nothing else moves.
import * as THREE from 'three';
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { NOISE, ROLLOFF_GLSL } from './glsl';
import { disposeTree, glowSprite } from './glow';
import { bakedSprite, exoticFade, exoticStream, pin, place } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

export const PLANEB_SHAPES = ['shell', 'hourglass', 'helix', 'boomerang', 'bicone', 'broken', 'trisected'] as const;

export interface PlanebPlan {
  type: 'planeb';
  idx: number;
  xP: number;
  yP: number;
  zP: number;
  classLabel: string;
  /** Shape index into PLANEB_SHAPES. */
  shape: number;
  /** Sprite size (world units); the trisected cloud is the large variant. */
  S: number;
  seed: number;
  /** Hue turn of the map (radians, about ±14°). */
  hue: number;
  /** Shell rotation (rad/s of animation time). */
  rate: number;
  dwarfSize: number;
  dwarfTint: [number, number, number];
}

export function planPlanetaryNebula(S: Streams, plan: SectorPlan, forcenb: number | null = null): PlanebPlan | null {
  const sys = plan.system;
  if (plan.headline !== 'planeb' || !sys) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const [xP, yP] = place(srC, sys.dwellD, 320, 160, 180);
  const shape = pin(forcenb, 7, Math.min(6, Math.floor(7 * srC())));
  const size = (760 + 280 * srC()) * (shape === 6 ? 1.75 : 1);
  const seed = 100 * srC();
  const sign = srC() < 0.5 ? -1 : 1;
  const rate = sign * (0.004 + 0.006 * srC());
  const hue = ((S.taggedHash(0x0837, idx) % 977) / 977) * 0.49 - 0.245;
  const u = S.xor(idx, 0x0dce);
  const dwarfSize = 38 + 22 * u();
  const t = (u() - 0.5) * 0.22;
  return {
    type: 'planeb', idx, xP, yP, zP: sys.zP, classLabel: 'whitedwarf', shape, S: size, seed, hue, rate,
    dwarfSize, dwarfTint: [1 + t, 1, 1 - 1.1 * t],
  };
}

/** Hue rotation as in SVG's hue-rotate filter. */
export const HUE_ROTATE_GLSL = /* glsl */ `
vec3 hueRotate(vec3 c, float a) {
  float cs = cos(a), sn = sin(a);
  return vec3(
    dot(vec3(0.213 + 0.787 * cs - 0.213 * sn, 0.715 - 0.715 * cs - 0.715 * sn, 0.072 - 0.072 * cs + 0.928 * sn), c),
    dot(vec3(0.213 - 0.213 * cs + 0.143 * sn, 0.715 + 0.285 * cs + 0.140 * sn, 0.072 - 0.072 * cs - 0.283 * sn), c),
    dot(vec3(0.213 - 0.213 * cs - 0.787 * sn, 0.715 - 0.715 * cs + 0.715 * sn, 0.072 + 0.928 * cs + 0.072 * sn), c));
}`;

const PLANEB_FRAG = /* glsl */ `
uniform float uSeed, uShape, uHue;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
${HUE_ROTATE_GLSL}
float g(float x, float c, float w) { return exp(-pow((x - c) / w, 2.0)); }
vec2 rot(vec2 p, float a) { float c = cos(a), s = sin(a); return vec2(c * p.x - s * p.y, s * p.x + c * p.y); }
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float r = length(p);
  float w = (fbm(vec3(3.0 * p, uSeed), 4) - 0.5) * 0.5;
  float fil = pow(ridged(vec3(6.0 * p, uSeed + 1.7), 4), 3.0);
  vec2 pw = p + 0.46 * (vec2(fbm(vec3(2.0 * p, uSeed + 3.1), 3), fbm(vec3(2.0 * p + 4.3, uSeed + 5.9), 3)) - 0.5);
  float rw = length(pw);
  float angJ = (fbm(vec3(4.0 * p, uSeed + 9.2), 3) - 0.5) * 1.4;
  float sv1 = fract(uSeed * 0.1373), sv2 = fract(uSeed * 0.4271), sv3 = fract(uSeed * 0.7919);
  float a = 0.0;
  vec3 col = vec3(0.0);
  int sh = int(uShape + 0.5);
  if (sh == 0) {
    a = (g(rw, 0.62 + 0.35 * w, 0.15) + 0.6 * g(rw, 0.30, 0.10)) * (0.6 + 0.8 * fil);
    col = mix(vec3(0.25, 0.85, 0.75), vec3(0.85, 0.35, 0.55), smoothstep(0.65, 0.25, r));
  } else if (sh == 1) {
    vec2 o = vec2(0.0, 0.34 + 0.16 * sv1);
    vec2 asp = vec2(1.8 + 0.8 * sv2, 1.35 + 0.5 * sv3);
    float lobe = max(smoothstep(0.8, 0.3, length((pw - o) * asp)), smoothstep(0.8, 0.3, length((pw + o) * asp)));
    float rings = 0.55 + 0.45 * sin(24.0 * rw - 8.0 * w + 3.0 * angJ);
    float eye = exp(-pow(length(p * vec2(0.6, 1.6)) / 0.12, 2.0));
    a = lobe * rings * (0.6 + 0.7 * fil) + 0.9 * eye;
    col = mix(vec3(1.0, 0.55, 0.18), vec3(0.30, 0.55, 0.95), smoothstep(0.55, 0.05, abs(pw.y)));
  } else if (sh == 2) {
    a = g(rw, 0.60, 0.16) * (0.55 + 0.9 * fil) + 0.25 * exp(-pow(r / 0.25, 2.0));
    col = mix(vec3(0.25, 0.85, 0.75), vec3(0.90, 0.25, 0.18), smoothstep(0.45, 0.75, rw));
  } else if (sh == 3) {
    vec2 q = rot(pw, sv1 - 0.5);
    float ang = atan(q.y, q.x);
    a = pow(abs(cos(ang)), 2.0 + 1.6 * sv2) * exp(-2.4 * r) * smoothstep(0.02, 0.12, r) * (0.7 + 0.8 * fil) * 1.6;
    col = mix(vec3(0.35, 0.45, 1.0), vec3(0.65, 0.35, 0.95), smoothstep(0.1, 0.8, r));
  } else if (sh == 4) {
    float b = 0.0;
    for (int k = 0; k < 2; k++) {
      vec2 q = rot(pw, (0.785 + (sv1 - 0.5) * 0.8) * (float(k) * 2.0 - 1.0));
      float bar = exp(-pow(q.y / (0.10 + 0.10 * abs(q.x)), 2.0)) * smoothstep(0.95, 0.55, abs(q.x));
      float rungs = 0.6 + 0.4 * sin(26.0 * q.x + 4.0 * w);
      b = max(b, bar * rungs);
    }
    a = b * (0.6 + 0.8 * fil);
    col = mix(vec3(0.95, 0.22, 0.13), vec3(1.0, 0.58, 0.32), smoothstep(0.7, 0.1, r));
  } else if (sh == 5) {
    float s = 0.5 + 0.5 * sin(22.0 * rw - 10.0 * w + 3.5 * angJ);
    a = s * s * exp(-2.0 * rw) * (0.6 + 0.8 * fil) + 0.5 * exp(-pow(r / 0.12, 2.0));
    float c = 0.5 + 0.5 * sin(9.0 * rw + uSeed);
    col = mix(vec3(0.25, 0.85, 0.75), vec3(1.0, 0.55, 0.22), c);
  } else {
    float cloud = smoothstep(0.95, 0.15, rw) * (0.55 + 0.9 * fbm(vec3(5.0 * pw, uSeed + 2.2), 4));
    float ang = atan(p.y, p.x) - 0.9 * uSeed;
    float lanes = 1.0;
    for (int k = 0; k < 3; k++) {
      float d = mod(ang - 2.0944 * float(k) + 3.14159265, 6.2831853) - 3.14159265;
      float one = step(0.0, d);
      lanes *= 1.0 - 0.92 * one * exp(-pow(d * r / (0.12 + 0.22 * r) * 4.0, 2.0)) * smoothstep(0.05, 0.2, r);
    }
    a = cloud * lanes * (0.7 + 0.6 * fil);
    col = mix(mix(vec3(0.95, 0.62, 0.80), vec3(0.98, 0.18, 0.44), smoothstep(0.1, 0.5, rw)), vec3(0.55, 0.05, 0.22), smoothstep(0.5, 0.9, rw));
  }
  a *= smoothstep(1.32, 0.86, r) * smoothstep(1.0, 0.88, max(abs(p.x), abs(p.y)));
  col = clamp(hueRotate(col, uHue), 0.0, 1.3);
  gl_FragColor = vec4(rolloff(col * a * 1.5, 0.3), 1.0);
}`;

export function buildPlanetaryNebula(p: PlanebPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const { sprite, rt } = bakedSprite(ctx, PLANEB_FRAG, { uSeed: { value: p.seed }, uShape: { value: p.shape }, uHue: { value: p.hue } }, p.S);
  const dwarf = glowSprite(p.dwarfSize, 'rgba(240,250,255,1)', 'rgba(180,215,255,0.9)', 0);
  dwarf.material.color.setRGB(...p.dwarfTint);
  group.add(sprite, dwarf);
  let born: number | null = null;
  return {
    kind: 'planeb', group, z: p.zP, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = exoticFade(f.simT, born);
      sprite.material.opacity = 0.95 * fade;
      sprite.material.rotation = (p.rate * f.animT) % (2 * Math.PI);
      dwarf.material.opacity = fade;
    },
    dispose() {
      disposeTree(group);
      rt.dispose();
    },
  };
}
