// The hypergiant: a huge boiling star, red supergiant to blue hypergiant,
// whose surface heaves with its baked convection cells, inside two coronae,
// with a few looping prominences at its limb. Every breath is a function of
// the clock (absolute), never accumulated frame by frame.
import * as THREE from 'three';
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { RECIPES, planetBakeParams, type Recipe } from './planetRecipes';
import { bakePlanetMaps, disposeMaps } from './planetBake';
import { mkMat } from './panini';
import { disposeTree, glowSprite } from './glow';
import { exoticFade, exoticStream, place } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

export const HYPER_RECIPE: Recipe = {
  ...RECIPES.gas, ocean: [0.3, 0.08, 0.04], low: [0.38, 0.11, 0.05], high: [0.6, 0.2, 0.08], ice: [0.8, 0.35, 0.15],
  atmo: [0.8, 0.3, 0.1], clouds: 0, sea: 0, banded: 1,
};

export interface Prominence {
  /** Unit surface direction. */
  dir: [number, number, number];
  sx: number;
  sy: number;
  roll: number;
  ph: number;
}

export interface HypergiantPlan {
  type: 'hypergiant';
  idx: number;
  xP: number;
  yP: number;
  zP: number;
  classLabel: string;
  R: number;
  /** Class 0 (red supergiant) to 1 (blue hypergiant). */
  c: number;
  rate: number;
  rk: number;
  proms: Prominence[];
  bake: ReturnType<typeof planetBakeParams>;
}

export function planHypergiant(S: Streams, plan: SectorPlan): HypergiantPlan | null {
  const sys = plan.system;
  if (plan.headline !== 'hypergiant' || !sys) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const [xP, yP] = place(srC, sys.dwellD, 360, 160, 160);
  const R = 170 + 90 * srC();
  const bake = { ...planetBakeParams(S, srC, HYPER_RECIPE), clouds: 0 };
  const rate = 0.008 + 0.01 * srC();
  const u = S.xor(idx, 0x7c33);
  const c = Math.pow(u(), 1.7);
  const n = 2 + Math.floor(3 * u());
  const proms: Prominence[] = [];
  for (let i = 0; i < n; i++) {
    const az = 2 * Math.PI * u();
    const el = (u() - 0.5) * 2.4;
    proms.push({
      dir: [Math.cos(el) * Math.cos(az), Math.sin(el), Math.cos(el) * Math.sin(az)],
      sx: R * (0.55 + 0.45 * u()), sy: R * (0.3 + 0.25 * u()), roll: 2 * Math.PI * u(), ph: 2 * Math.PI * u(),
    });
  }
  const rk = 0.85 + 0.3 * S.hashFrac(idx, 0x40c1);
  return { type: 'hypergiant', idx, xP, yP, zP: sys.zP, classLabel: 'M-hyper', R, c, rate, rk, proms, bake };
}

/** A prominence at `time`: opacity and scale factor, both absolute functions of the clock. */
export function prominenceAt(time: number, rk: number, ph: number): { opacity: number; scale: number } {
  return {
    opacity: 0.35 + 0.5 * (0.55 + 0.35 * Math.sin((0.4 * rk * time + ph) % (2 * Math.PI))),
    scale: 1 + 0.06 * Math.sin((0.23 * rk * time + ph) % (2 * Math.PI)),
  };
}

export function hyperColours(c: number) {
  const hc = Math.round(170 * c);
  return {
    inner: [`rgba(${255 - hc},${145 + Math.round(40 * c)},${65 + hc},0.55)`, 'rgba(190,55,18,0.16)'] as [string, string],
    outer: [`rgba(${225 - hc},${75 + Math.round(30 * c)},${28 + hc},0.30)`, 'rgba(70,16,7,0.0)'] as [string, string],
    prom: `rgba(${255 - hc},${150 + Math.round(45 * c)},${60 + hc},0.9)`,
  };
}

const HYPER_VS = /* glsl */ `
uniform sampler2D uSurf;
uniform float uR, uPhase;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vW;
void main() {
  vUv = uv;
  float h = texture2D(uSurf, uv).a;
  vec3 pos = position + normal * uR * ((h - 0.5) * 0.05 + 0.012 * sin(uPhase + 8.0 * h));
  vN = normalize(mat3(modelMatrix) * normal);
  vec4 w = modelMatrix * vec4(pos, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const HYPER_FS = /* glsl */ `
uniform sampler2D uSurf;
uniform float uC, uFade;
varying vec2 vUv;
varying vec3 vN;
varying vec3 vW;
void main() {
  vec4 s = texture2D(uSurf, vUv);
  float lum = pow(clamp(dot(s.rgb, vec3(0.55, 0.65, 0.35)), 0.0, 1.0), 1.5);
  vec3 lo = mix(vec3(0.34, 0.035, 0.014), vec3(0.10, 0.16, 0.42), uC);
  vec3 hi = mix(vec3(1.10, 0.36, 0.11), vec3(0.78, 0.90, 1.28), uC);
  vec3 base = mix(lo, hi, lum) + hi * 0.5 * smoothstep(0.45, 0.8, lum);
  float vc = max(dot(normalize(vN), normalize(cameraPosition - vW)), 0.0);
  vec3 col = base * (0.58 + 0.42 * pow(vc, 0.6));
  col += pow(1.0 - vc, 2.4) * 1.5 * mix(vec3(1.0, 0.32, 0.10), vec3(0.55, 0.75, 1.25), uC);
  gl_FragColor = vec4(col, uFade);
}`;

/** The arc of a prominence: a glowing half-ellipse on a 128 × 64 canvas. */
function prominenceTexture(colour: string): THREE.Texture {
  const c = document.createElement('canvas');
  c.width = 128;
  c.height = 64;
  const g = c.getContext('2d')!;
  g.strokeStyle = colour;
  g.lineWidth = 7;
  g.shadowColor = colour;
  g.shadowBlur = 10;
  g.beginPath();
  g.ellipse(64, 52, 46, 34, 0, 1.05 * Math.PI, 1.95 * Math.PI);
  g.stroke();
  const t = new THREE.CanvasTexture(c);
  t.colorSpace = THREE.SRGBColorSpace;
  return t;
}

export function buildHypergiant(p: HypergiantPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const maps = bakePlanetMaps(ctx.bake, p.bake, HYPER_RECIPE, 512);
  const uniforms = {
    uSurf: { value: maps.surf.texture }, uC: { value: p.c }, uFade: { value: 0 }, uR: { value: p.R }, uPhase: { value: 0 },
  };
  const mat = mkMat({ vertexShader: HYPER_VS, fragmentShader: HYPER_FS, uniforms, transparent: true });
  const ball = new THREE.Mesh(new THREE.SphereGeometry(p.R, 96, 64), mat);
  const col = hyperColours(p.c);
  const inner = glowSprite(2.7 * p.R, col.inner[0], col.inner[1], 0);
  const outer = glowSprite(5.4 * p.R, col.outer[0], col.outer[1], 0);
  const promTex = prominenceTexture(col.prom);
  const proms = p.proms.map((q) => {
    const s = new THREE.Sprite(new THREE.SpriteMaterial({ map: promTex, transparent: true, opacity: 0, blending: THREE.AdditiveBlending, depthWrite: false }));
    s.position.set(q.dir[0] * 1.04 * p.R, q.dir[1] * 1.04 * p.R, q.dir[2] * 1.04 * p.R);
    s.scale.set(q.sx, q.sy, 1);
    s.material.rotation = q.roll;
    return s;
  });
  group.add(outer, inner, ball, ...proms);
  let born: number | null = null;
  return {
    kind: 'hypergiant', group, z: p.zP, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = exoticFade(f.simT, born) * f.appear;
      ball.rotation.y = (p.rate * f.animT) % (2 * Math.PI);
      uniforms.uPhase.value = (0.3 * f.animT) % (2 * Math.PI);
      uniforms.uFade.value = fade;
      inner.material.opacity = 0.9 * fade;
      outer.material.opacity = 0.7 * fade;
      proms.forEach((s, i) => {
        const q = p.proms[i];
        const k = prominenceAt(f.animT, p.rk, q.ph);
        s.material.opacity = 0.75 * k.opacity * fade;
        s.scale.set(q.sx * k.scale, q.sy * k.scale, 1);
      });
    },
    dispose() {
      uniforms.uSurf.value = null as unknown as THREE.Texture;
      disposeTree(group);
      promTex.dispose();
      disposeMaps(maps);
    },
  };
}
