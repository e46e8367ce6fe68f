// The nebula planet: a planet-sized ball of glowing, clumpy gas, marched per
// pixel inside a back-faced sphere (the only per-frame volume of the engine).
// Its step count falls as it fills the screen, and it is not drawn at all on
// a close pass, where a march through it would cost most and show least.
import * as THREE from 'three';
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { NOISE } from './glsl';
import { mkMat } from './panini';
import { disposeTree, glowSprite } from './glow';
import { place } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

/** (core, edge) emission colours. */
export const NEBPLANET_PALS: [V3, V3][] = [
  [[1.0, 0.42, 0.78], [0.34, 0.12, 0.82]],
  [[0.42, 1.0, 0.72], [0.05, 0.42, 0.52]],
  [[1.0, 0.62, 0.26], [0.62, 0.1, 0.3]],
];

/** Most march steps per pixel, by quality tier. */
export const NEB_STEPS = [10, 16, 24] as const;

export interface NebPlanetPlan {
  type: 'nebplanet';
  idx: number;
  xP: number;
  yP: number;
  zP: number;
  classLabel: string;
  R: number;
  pal: number;
  seed: number;
  start: number;
  spin: number;
  oblate: number;
  rate: number;
}

export function planNebulaPlanet(S: Streams, plan: SectorPlan): NebPlanetPlan | null {
  const sys = plan.system;
  if (plan.headline !== 'nebplanet' || !sys) return null;
  const idx = plan.idx;
  const u = S.xor(idx, 0x2ed0);
  u();
  const [xP, yP] = place(u, sys.dwellD, 240, 120, 120);
  const R = 150 + 70 * u();
  const pal = Math.min(2, Math.floor(3 * u()));
  const seed = 40 * u();
  const start = 2 * Math.PI * u();
  const spin = 0.01 + 0.014 * u();
  const oblate = 1.12 + 0.34 * u();
  const rate = 0.003 + 0.004 * u();
  return { type: 'nebplanet', idx, xP, yP, zP: sys.zP, classLabel: '—', R, pal, seed, start, spin, oblate, rate };
}

/** March steps for a ball of radius R at distance d: fewer as it covers more of the screen, never under 6. */
export function nebSteps(maxSteps: number, R: number, d: number, vfovRad: number): number {
  const coverage = R / (Math.max(d, 1e-3) * Math.tan(vfovRad / 2));
  return Math.max(6, Math.round(maxSteps / Math.max(1, 2.6 * coverage)));
}

/** How much of the ball shows at distance d: none inside 1.6 radii, all beyond 3.4. */
export function nebNear(d: number, R: number): number {
  const t = Math.min(1, Math.max(0, (d - 1.6 * R) / (1.8 * R)));
  return t * t * (3 - 2 * t);
}

const NEB_VS = /* glsl */ `
varying vec3 vW;
void main() {
  vec4 w = modelMatrix * vec4(position, 1.0);
  vW = w.xyz;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;

const nebFs = (maxSteps: number) => /* glsl */ `
#define NEB_STEPS ${maxSteps}
uniform vec3 uCenter, uCore, uEdge;
uniform float uR, uRot, uSeed, uObl, uFade, uSteps;
varying vec3 vW;
${NOISE}
void main() {
  if (uFade < 0.02) discard;
  vec3 ro = cameraPosition - uCenter;
  vec3 rd = normalize(vW - cameraPosition);
  float b = dot(ro, rd);
  float h = b * b - (dot(ro, ro) - uR * uR);
  if (h <= 0.0) discard;
  h = sqrt(h);
  float t0 = max(-b - h, 0.0);
  float t1 = -b + h;
  if (t1 <= t0) discard;
  int steps = int(min(float(NEB_STEPS), max(6.0, uSteps)));
  float dt = (t1 - t0) / float(steps);
  float jit = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
  float cs = cos(uRot), sn = sin(uRot);
  float T = 1.0;
  vec3 acc = vec3(0.0);
  for (int i = 0; i < NEB_STEPS; i++) {
    if (i >= steps) break;
    vec3 x = (ro + rd * (t0 + (float(i) + jit) * dt)) / uR;
    vec3 q = vec3(cs * x.x + sn * x.z, x.y, -sn * x.x + cs * x.z);
    float rr = length(q * vec3(1.0, uObl, 1.0));
    float edge = smoothstep(1.0, 0.30, rr + 0.64 * (fbm(2.1 * q + uSeed, 2) - 0.5));
    float warp = fbm(3.0 * q + uSeed + 5.0, 2);
    float clumps = fbm(7.0 * q + 1.4 * warp + 1.3 * uSeed, 4);
    float dens = pow(smoothstep(0.38, 0.80, clumps), 1.5);
    dens += 0.55 * pow(ridged(11.0 * q + uSeed, 3), 2.6) * dens;
    dens *= edge * (0.22 + 1.25 * pow(max(1.0 - rr, 0.0), 1.6));
    vec3 em = mix(uCore, uEdge, smoothstep(0.04, 0.80, rr));
    float shadow = exp(-2.6 * pow(clumps, 1.4) * rr);
    float a = dens * dt / uR * 9.0;
    acc += T * em * (0.14 + 0.92 * shadow) * a;
    T *= exp(-2.1 * a);
    if (T < 0.02) break;
  }
  float alpha = (1.0 - T) * uFade;
  if (alpha < 0.004) discard;
  gl_FragColor = vec4(acc / max(1.0 - T, 1e-4), alpha);
}`;

export function buildNebulaPlanet(p: NebPlanetPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const maxSteps: number = NEB_STEPS[ctx.tier ?? 0];
  const [core, edge] = NEBPLANET_PALS[p.pal];
  const uniforms = {
    uCenter: { value: new THREE.Vector3() }, uCore: { value: new THREE.Vector3(...core) }, uEdge: { value: new THREE.Vector3(...edge) },
    uR: { value: p.R }, uRot: { value: p.start }, uSeed: { value: p.seed }, uObl: { value: p.oblate }, uFade: { value: 0 },
    uSteps: { value: maxSteps },
  };
  const mat = mkMat({ vertexShader: NEB_VS, fragmentShader: nebFs(maxSteps), uniforms, transparent: true, depthWrite: false, side: THREE.BackSide });
  // Setting the material's opacity writes the fade, like the other lit bodies.
  Object.defineProperty(mat, 'opacity', { get: () => uniforms.uFade.value, set: (v: number) => void (uniforms.uFade.value = v), configurable: true });
  const body = new THREE.Mesh(new THREE.SphereGeometry(p.R, 32, 24), mat);
  const halo = glowSprite(2.4 * p.R, 'rgba(150,120,220,0.16)', 'rgba(30,20,70,0.0)', 0);
  halo.renderOrder = -1;
  group.add(halo, body);
  return {
    kind: 'nebplanet', group, z: p.zP, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      group.updateMatrixWorld();
      uniforms.uCenter.value.setFromMatrixPosition(group.matrixWorld);
      const d = Math.hypot(f.cam.x - p.xP, f.cam.y - p.yP, f.cam.z - p.zP);
      const kN = nebNear(d, p.R);
      halo.material.opacity = 0.22 * kN;
      mat.opacity = kN * f.appear;
      body.visible = mat.opacity >= 0.02;
      uniforms.uRot.value = (p.start + p.spin * f.animT) % (2 * Math.PI);
      uniforms.uSteps.value = nebSteps(maxSteps, p.R, d, (f.camera.fov * Math.PI) / 180);
    },
    dispose() {
      disposeTree(group);
    },
  };
}
