// The rogue planet: an empty-sector event. A starless world drifts near the
// flight path, barely lit by the faint glow of the region, trailing a pale
// teardrop of gas with a bow glow ahead of it.
import * as THREE from 'three';
import type { Streams } from './seed';
import { SECTOR } from './regions';
import { PRAD, type SectorPlan } from './sectorPlan';
import { RECIPES, planetBakeParams, type RGB, type Recipe } from './planetRecipes';
import { bakePlanetMaps, disposeMaps } from './planetBake';
import { mkMat } from './panini';
import { disposeTree, glowSprite } from './glow';
import { rgbaText } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

export const ROGUE_TYPES = ['barren', 'pluto', 'carbon', 'titan'] as const;
export const ROGUE_LIGHT: RGB = [0.07, 0.085, 0.13];

export interface RoguePlan {
  idx: number;
  R: number;
  recipe: Recipe;
  recipeName: string;
  bake: ReturnType<typeof planetBakeParams>;
  light: [number, number, number];
  x: number;
  y: number;
  z: number;
}

export function planRogue(S: Streams, plan: SectorPlan): RoguePlan | null {
  if (plan.event !== 'rogue') return null;
  const idx = plan.idx;
  const srG = S.xor(idx, 0x60e5);
  srG();
  const R = PRAD * (0.7 + 0.5 * srG());
  const recipeName = ROGUE_TYPES[Math.min(3, Math.floor(4 * srG()))];
  const base = RECIPES[recipeName];
  const recipe: Recipe = { ...base, atmo: [0.1, 0.11, 0.16], clouds: Math.min(RECIPES.titan.clouds, 0.25, base.clouds) };
  const bake = planetBakeParams(S, srG, recipe);
  const k = S.tagged(0x60e6, idx);
  const az = 2 * Math.PI * k();
  const el = (k() - 0.5) * 1.4;
  const light: [number, number, number] = [Math.cos(el) * Math.cos(az), Math.sin(el), Math.cos(el) * Math.sin(az)];
  const side = srG() < 0.5 ? -1 : 1;
  const x = side * (430 + 260 * srG());
  const y = (srG() - 0.5) * 220;
  const z = -(idx + 0.45 + 0.2 * srG()) * SECTOR;
  return { idx, R, recipe, recipeName, bake, light, x, y, z };
}

/**
 * The trail's pixels (128 × 256, RGBA, the last row at the wide end: texture rows run bottom up): a teardrop
 * narrowing to its tip, fading along its length, with six soft streamers.
 */
export function trailPixels(S: Streams, idx: number, tone: RGB): Uint8ClampedArray {
  const W = 128;
  const H = 256;
  const u = S.xor(idx, 0x7241);
  const streamers = Array.from({ length: 6 }, () => 30 + 68 * u());
  const px = new Uint8ClampedArray(W * H * 4);
  for (let y = 0; y < H; y++) {
    const t = 1 - (y + 0.5) / H;
    const half = 26 * (1 - 0.85 * t) + 2;
    const along = (1 - t) ** 2 * 0.34 * Math.min(1, t / 0.06);
    for (let x = 0; x < W; x++) {
      const uu = (x + 0.5 - W / 2) / half;
      const cross = Math.exp(-1.6 * uu * uu);
      let streak = 0;
      for (const sx of streamers) streak += Math.exp(-(((x + 0.5 - sx) / 2.5) ** 2)) * 0.18;
      const a = Math.min(1, along * (cross + streak * cross));
      const lum = 168 + 26 * cross;
      const o = (y * W + x) * 4;
      px[o] = tone[0] * lum;
      px[o + 1] = tone[1] * lum;
      px[o + 2] = tone[2] * lum;
      px[o + 3] = 255 * a;
    }
  }
  return px;
}

const ROGUE_VS = /* glsl */ `
uniform sampler2D uSurf;
uniform float uDisp, uWorldR;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vW;
void main() {
  vUv = uv;
  vec3 pos = position + normal * max(texture2D(uSurf, uv).a - 0.4, 0.0) * uDisp;
  vN = normalize(mat3(modelMatrix) * normal);
  vec4 w = modelMatrix * vec4(pos, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const ROGUE_FS = /* glsl */ `
uniform sampler2D uSurf, uClouds;
uniform float uHasClouds, uFade;
uniform vec3 uLight, uLightCol, uAir;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vW;
void main() {
  vec3 n = normalize(vN);
  vec3 alb = texture2D(uSurf, vUv).rgb;
  if (uHasClouds > 0.5) alb = mix(alb, vec3(0.8), texture2D(uClouds, vUv).a * 0.6);
  float dif = max(dot(n, normalize(uLight)), 0.0);
  float vc = max(dot(n, normalize(cameraPosition - vW)), 0.0);
  vec3 col = alb * (0.012 + 7.0 * uLightCol * dif) + uAir * pow(1.0 - vc, 3.0) * 0.6;
  gl_FragColor = vec4(col, uFade);
}`;

export function buildRogue(S: Streams, p: RoguePlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const maps = bakePlanetMaps(ctx.bake, p.bake, p.recipe, 512);
  const uniforms = {
    uSurf: { value: maps.surf.texture }, uClouds: { value: maps.clouds?.texture ?? null }, uHasClouds: { value: maps.clouds ? 1 : 0 },
    uFade: { value: 0 }, uLight: { value: new THREE.Vector3(...p.light) }, uLightCol: { value: new THREE.Vector3(...ROGUE_LIGHT) },
    uAir: { value: new THREE.Vector3(...p.recipe.atmo) }, uDisp: { value: 0.035 * p.R }, uWorldR: { value: p.R },
  };
  const mat = mkMat({ vertexShader: ROGUE_VS, fragmentShader: ROGUE_FS, uniforms, transparent: true });
  const ball = new THREE.Mesh(new THREE.SphereGeometry(p.R, 48, 32), mat);
  const glow = ctx.regionGlow?.() ?? null;
  const tone: RGB = glow ? (glow.bRaw.map((v) => v / Math.max(1e-3, ...glow.bRaw)) as RGB) : [0.7, 0.78, 1.0];
  const trailTex = new THREE.DataTexture(new Uint8Array(trailPixels(S, p.idx, tone).buffer), 128, 256, THREE.RGBAFormat);
  trailTex.colorSpace = THREE.SRGBColorSpace;
  trailTex.magFilter = THREE.LinearFilter;
  trailTex.minFilter = THREE.LinearFilter;
  trailTex.needsUpdate = true;
  const trail = new THREE.Sprite(new THREE.SpriteMaterial({ map: trailTex, transparent: true, opacity: 0, blending: THREE.AdditiveBlending, depthWrite: false }));
  // Anchored at its top centre: the wide end sits on the body, the tip trails below.
  trail.center.set(0.5, 1);
  trail.scale.set(4.5 * p.R, 13 * p.R, 1);
  const bow = glowSprite(3.2 * p.R, rgbaText(tone, 0.3, 174), rgbaText(tone, 0.1, 108), 0);
  bow.position.z = 1.1 * p.R;
  group.add(trail, bow, ball);
  return {
    kind: 'rogue', group, z: p.z, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.x, p.y, p.z - f.originZ);
      uniforms.uFade.value = f.appear;
      trail.material.opacity = 0.5 * f.appear;
      bow.material.opacity = 0.6 * f.appear;
    },
    dispose() {
      uniforms.uSurf.value = null as unknown as THREE.Texture;
      uniforms.uClouds.value = null;
      disposeTree(group);
      disposeMaps(maps);
    },
  };
}
