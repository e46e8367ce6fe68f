// The brown dwarf: a self-luminous banded ball between a star and a planet,
// from a warm L dwarf to a cool magenta T/Y dwarf, inside two coronae. Its
// bands drift and it turns; it has no night side.
import * as THREE from 'three';
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { RECIPES, planetBakeParams, type Recipe } from './planetRecipes';
import { bakePlanetMaps, disposeMaps } from './planetBake';
import { mkMat } from './panini';
import { disposeTree, glowSprite } from './glow';
import { exoticFade, exoticStream, place } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

export const BROWN_RECIPE: Recipe = {
  ...RECIPES.gas, ocean: [0.28, 0.12, 0.06], low: [0.34, 0.15, 0.07], high: [0.55, 0.27, 0.11], ice: [0.72, 0.42, 0.2],
  atmo: [0.8, 0.35, 0.15], clouds: 0, sea: 0, banded: 1,
};

export interface BrownDwarfPlan {
  type: 'browndwarf';
  idx: number;
  xP: number;
  yP: number;
  zP: number;
  classLabel: string;
  R: number;
  /** Class 0 (warm L) to 1 (cool T/Y). */
  c: number;
  rate: number;
  pace: number;
  bake: ReturnType<typeof planetBakeParams>;
}

export function planBrownDwarf(S: Streams, plan: SectorPlan): BrownDwarfPlan | null {
  const sys = plan.system;
  if (plan.headline !== 'browndwarf' || !sys) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const [xP, yP] = place(srC, sys.dwellD, 280, 120, 140);
  const R = 70 + 60 * srC();
  const bake = { ...planetBakeParams(S, srC, BROWN_RECIPE), clouds: 0 };
  const rate = 0.02 + 0.03 * srC();
  const c = Math.pow(S.xor(idx, 0x8d22)(), 1.5);
  const pace = 0.85 + 0.3 * S.hashFrac(idx, 0x3a12);
  return { type: 'browndwarf', idx, xP, yP, zP: sys.zP, classLabel: 'brown', R, c, rate, pace, bake };
}

/** The two coronae's colours for class c: [inner, outer] each as [centre, rim]. */
export function brownCoronae(c: number): [[string, string], [string, string]] {
  const cc = Math.round(80 * c);
  const f = (v: number) => +v.toFixed(3);
  return [
    [`rgba(255,${120 - cc},${45 + cc},${f(0.5 - 0.15 * c)})`, 'rgba(150,35,12,0.14)'],
    [`rgba(185,${Math.round(52 - 0.3 * cc)},${Math.round(20 + 0.5 * cc)},${f(0.26 - 0.08 * c)})`, 'rgba(50,12,6,0.0)'],
  ];
}

export const SELF_LIT_VS = /* glsl */ `
varying vec2 vUv;
varying vec3 vN;
varying vec3 vW;
void main() {
  vUv = uv;
  vN = normalize(mat3(modelMatrix) * normal);
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const BROWN_FS = /* glsl */ `
uniform sampler2D uSurf;
uniform float uC, uDrift, uFade;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vW;
void main() {
  vec4 s = texture2D(uSurf, vec2(fract(vUv.x + uDrift), vUv.y));
  float lum = pow(clamp(dot(s.rgb, vec3(0.5, 0.55, 0.3)), 0.0, 1.0), 1.1);
  vec3 dark = mix(vec3(0.22, 0.025, 0.014), vec3(0.28, 0.02, 0.11), uC);
  vec3 lit = mix(vec3(0.90, 0.26, 0.05), vec3(0.56, 0.09, 0.32), uC);
  vec3 base = mix(dark, lit, lum);
  base += lit * 0.45 * smoothstep(0.42, 0.76, lum) + vec3(1.0, 0.7, 0.4) * 0.25 * smoothstep(0.60, 0.90, lum);
  base *= 1.0 - 0.32 * uC;
  float vc = max(dot(normalize(vN), normalize(cameraPosition - vW)), 0.0);
  vec3 col = base * (0.55 + 0.45 * pow(vc, 0.5));
  col += pow(1.0 - vc, 2.6) * mix(vec3(0.95, 0.14, 0.03), vec3(0.72, 0.06, 0.34), uC) * 1.4;
  gl_FragColor = vec4(col, uFade);
}`;

export function buildBrownDwarf(p: BrownDwarfPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const maps = bakePlanetMaps(ctx.bake, p.bake, BROWN_RECIPE, 512);
  const uniforms = { uSurf: { value: maps.surf.texture }, uC: { value: p.c }, uDrift: { value: 0 }, uFade: { value: 0 } };
  const mat = mkMat({ vertexShader: SELF_LIT_VS, fragmentShader: BROWN_FS, uniforms, transparent: true });
  const ball = new THREE.Mesh(new THREE.SphereGeometry(p.R, 72, 54), mat);
  const [ci, co] = brownCoronae(p.c);
  const inner = glowSprite(2.4 * p.R, ci[0], ci[1], 0);
  const outer = glowSprite(4.8 * p.R, co[0], co[1], 0);
  group.add(outer, inner, ball);
  let born: number | null = null;
  return {
    kind: 'browndwarf', group, z: p.zP, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = exoticFade(f.simT, born) * f.appear;
      ball.rotation.y = (p.rate * f.animT) % (2 * Math.PI);
      uniforms.uDrift.value = (f.animT * p.pace * 0.002) % 1;
      uniforms.uFade.value = fade;
      inner.material.opacity = 0.8 * fade;
      outer.material.opacity = 0.6 * fade;
    },
    dispose() {
      // The baked maps are freed with their render targets, not through the material.
      uniforms.uSurf.value = null as unknown as THREE.Texture;
      disposeTree(group);
      disposeMaps(maps);
    },
  };
}
