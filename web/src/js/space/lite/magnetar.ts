// The magnetar: a tiny core inside the closed loops of its dipole field,
// a faint wisp, and one sharp flare per period. Its lens bends the sky
// without capturing it.
import * as THREE from 'three';
import type { Streams } from './seed';
import { SectorPlanner, type SectorPlan } from './sectorPlan';
import { NOISE } from './glsl';
import { disposeTree, glowSprite } from './glow';
import { exoticStream } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

export const MAG_PALS: V3[] = [
  [0.58, 0.46, 1.05],
  [0.3, 0.92, 0.88],
  [1.0, 0.55, 0.72],
];

export interface MagnetarPlan {
  idx: number;
  zP: number;
  xP: number;
  yP: number;
  S: number;
  tilt: number;
  pal: number;
  density: number;
  seed: number;
  period: number;
  phase: number;
  rk: number;
  lensR: number;
}

export function planMagnetar(S: Streams, plan: SectorPlan, forcemagpal: number | null = null): MagnetarPlan | null {
  if (plan.headline !== 'magnetar' || !plan.system) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const side = srC() < 0.5 ? -1 : 1;
  const [xP, yP] = SectorPlanner.exPlace(plan.system.dwellD, side * (300 + 150 * srC()), (srC() - 0.5) * 170);
  const size = 560 + 260 * srC();
  const u = S.xor(idx, 0x3a9f);
  const tilt = (u() - 0.5) * 1.1;
  let pal = Math.min(2, Math.floor(3 * u()));
  if (forcemagpal !== null) pal = Math.min(2, Math.max(0, Math.round(forcemagpal)));
  const density = 1.6 + 1.8 * u();
  const seed = 100 * u();
  const period = 7 + 9 * u();
  const phase = 10 * u();
  const rk = 0.85 + 0.3 * u();
  return { idx, zP: plan.system.zP, xP, yP, S: size, tilt, pal, density, seed, period, phase, rk, lensR: (38 * size) / 690 };
}

/** One sharp burst per period: the flare's strength at time t of a magnetar born at `born`. */
export function magnetarFlare(t: number, born: number, period: number, phase: number, rk: number): number {
  const x = ((((t - born) / period + phase) % 1) + 1) % 1;
  return Math.exp((-22 * x) / rk) * 0.9;
}

const MAG_FRAG = /* glsl */ `
uniform float uSeed, uTilt, uDensity;
uniform vec3 uPal;
varying vec2 vUv;
${NOISE}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float cs = cos(uTilt), sn = sin(uTilt);
  // The magnetic frame: the dipole axis along y.
  vec2 q = vec2(cs * p.x - sn * p.y, sn * p.x + cs * p.y);
  float r = length(q);
  float sx = max(abs(q.x), 0.006);
  float L = r * r * r / (sx * sx);
  float band = abs(fract(L * uDensity) - 0.5) * 2.0;
  float line = smoothstep(0.86, 1.0, 1.0 - band) * smoothstep(1.15, 0.35, r) * smoothstep(0.03, 0.10, r) * (0.1 + 0.9 * smoothstep(0.02, 0.14, abs(q.x)));
  float glow = exp(-pow((r - 0.34) / 0.28, 2.0)) * 0.5;
  float fil = fbm(vec3(5.0 * q, 0.3 * uSeed), 3);
  float edge = smoothstep(1.0, 0.86, length(p));
  vec3 col = uPal * (1.7 * line + glow * (0.5 + fil));
  float a = clamp(1.4 * line + 0.5 * glow, 0.0, 1.0) * edge;
  gl_FragColor = vec4(col * edge, a);
}`;

export function buildMagnetar(p: MagnetarPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const pal = MAG_PALS[p.pal];
  const rt = ctx.bake(ctx.passbyRes, ctx.passbyRes, MAG_FRAG, {
    uSeed: { value: p.seed }, uTilt: { value: p.tilt }, uDensity: { value: p.density }, uPal: { value: new THREE.Vector3(...pal) },
  }, true, THREE.ClampToEdgeWrapping, ctx.passbyHdr);
  const loops = new THREE.Sprite(
    new THREE.SpriteMaterial({ map: rt.texture, transparent: true, opacity: 0, blending: THREE.AdditiveBlending, depthWrite: false }),
  );
  loops.scale.set(p.S, p.S, 1);
  const ch = (v: number, k: number) => Math.round(Math.min(255, Math.max(0, k * v)));
  const fc = `rgba(${ch(pal[0], 255)},${ch(pal[1], 230)},${ch(pal[2], 255)},`;
  const wisp = glowSprite(0.7 * p.S, fc + '0.28)', fc + '0.05)', 0.6);
  const core = glowSprite(0.09 * p.S, 'rgba(240,244,255,1)', 'rgba(190,205,255,0.9)', 1.0);
  const flare = glowSprite(0.5 * p.S, 'rgba(220,230,255,1)', fc + '0.3)', 0);
  group.add(wisp, loops, flare, core);
  let born: number | null = null;
  return {
    kind: 'magnetar', group, z: p.zP,
    lens: { x: p.xP, y: p.yP, z: p.zP, bhR: null, lensR: p.lensR },
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = Math.min(1, (f.simT - born) / 3);
      loops.material.opacity = fade * (0.82 + 0.1 * Math.sin((0.7 * p.rk * f.simT + p.phase) % (2 * Math.PI)));
      core.material.opacity = fade * (0.85 + 0.15 * Math.sin((5 * p.rk * f.simT + p.phase) % (2 * Math.PI)));
      flare.material.opacity = fade * magnetarFlare(f.simT, born, p.period, p.phase, p.rk);
    },
    dispose() {
      disposeTree(group);
      rt.dispose();
    },
  };
}
