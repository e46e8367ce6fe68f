// The tidal disruption: a small black horizon with the spiral stream of a torn
// star wound around it, the surviving donor core orbiting at the stream's
// outer edge. Its horizon captures the sky's light; a wider lens bends it.
import * as THREE from 'three';
import type { Streams } from './seed';
import { SectorPlanner, type SectorPlan } from './sectorPlan';
import { NOISE, ROLLOFF_GLSL } from './glsl';
import { disposeTree, glowSprite } from './glow';
import { exoticStream } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

const TDE_PALS: [V3, V3][] = [
  [[0.55, 0.24, 0.85], [1.15, 0.62, 0.3]],
  [[0.24, 0.62, 0.95], [1.1, 0.34, 0.26]],
  [[0.3, 0.85, 0.66], [1.1, 0.8, 0.34]],
  [[0.86, 0.34, 0.58], [1.05, 0.7, 0.95]],
];

export interface TdePlan {
  idx: number;
  zP: number;
  xP: number;
  yP: number;
  R: number;
  S: number;
  winding: 1 | -1;
  pal: number;
  seed: number;
  phase: number;
  rate: number;
}

export function planTde(S: Streams, plan: SectorPlan): TdePlan | null {
  if (plan.headline !== 'tde' || !plan.system) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const side = srC() < 0.5 ? -1 : 1;
  const [xP, yP] = SectorPlanner.exPlace(plan.system.dwellD, side * (280 + 140 * srC()), (srC() - 0.5) * 150);
  const size = 620 + 300 * srC();
  const u = S.xor(idx, 0x7de0);
  const winding = u() < 0.5 ? -1 : 1;
  const pal = Math.min(3, Math.floor(4 * S.xor(idx, 0x7de1)()));
  const seed = 100 * u();
  const R = 30 + 16 * u();
  const phase = 6.28 * u();
  const rate = winding * (0.01 + 0.01 * u());
  return { idx, zP: plan.system.zP, xP, yP, R, S: size, winding, pal, seed, phase, rate };
}

const TDE_FRAG = /* glsl */ `
uniform float uSeed, uWinding;
uniform vec3 uStream, uShock;
varying vec2 vUv;
${NOISE}
${ROLLOFF_GLSL}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float r = length(p);
  float ang = atan(p.y, p.x);
  vec2 c = vec2(cos(ang), sin(ang));
  // The arm's phase jumps by a whole turn across the angle's cut, so the map is seamless.
  float ph = uWinding * ang - 3.2 * log(r + 0.06) - 6.28318530718 * uSeed;
  float ridge = smoothstep(0.72, 1.0, 1.0 - abs(fract(ph / 6.28318530718) - 0.5) * 2.0);
  float width = mix(0.10, 0.60, smoothstep(0.15, 0.95, r));
  float stream = ridge * width * smoothstep(1.02, 0.62, r) * smoothstep(0.14, 0.30, r);
  float fil = fbm(vec3(2.2 * c, 9.0 * r) + uSeed, 4);
  vec3 rim = vec3(1.2, 1.0, 0.85) * 1.4 * exp(-pow((r - 0.24) / 0.06, 2.0)) * (0.5 + 0.5 * sin(3.0 * ang + 7.0 * uSeed));
  vec3 col = mix(uStream, uShock, smoothstep(0.8, 0.3, r)) * stream * (0.6 + 1.1 * fil) + rim;
  col = rolloff(col, 0.30);
  float a = clamp(1.2 * stream + dot(rim, vec3(0.333)), 0.0, 1.0) * smoothstep(0.15, 0.24, r) * smoothstep(1.0, 0.9, r);
  gl_FragColor = vec4(col, a);
}`;

export function buildTde(p: TdePlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const horizon = new THREE.Mesh(new THREE.SphereGeometry(p.R, 40, 28), new THREE.MeshBasicMaterial({ color: 0x000000 }));
  group.add(horizon);
  const [sc, sh] = TDE_PALS[p.pal];
  const rt = ctx.bake(ctx.passbyRes, ctx.passbyRes, TDE_FRAG, {
    uSeed: { value: p.seed }, uWinding: { value: p.winding },
    uStream: { value: new THREE.Vector3(...sc) }, uShock: { value: new THREE.Vector3(...sh) },
  }, true, THREE.ClampToEdgeWrapping, ctx.passbyHdr);
  const stream = new THREE.Sprite(
    new THREE.SpriteMaterial({ map: rt.texture, transparent: true, opacity: 0, blending: THREE.AdditiveBlending, depthTest: false, depthWrite: false }),
  );
  stream.scale.set(p.S, p.S, 1);
  group.add(stream);
  const donor = glowSprite(0.2 * p.S, 'rgba(255,240,214,0.95)', 'rgba(255,178,110,0)', 0.9);
  group.add(donor);
  let born: number | null = null;
  return {
    kind: 'tde', group, z: p.zP,
    lens: { x: p.xP, y: p.yP, z: p.zP, bhR: p.R, lensR: 0.9 * p.R },
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = Math.min(1, (f.simT - born) / 3);
      stream.material.opacity = 0.95 * fade;
      stream.material.rotation = (p.rate * f.animT) % (2 * Math.PI);
      const a = (p.rate * f.simT + p.phase) % (2 * Math.PI);
      donor.position.set(Math.cos(a) * 0.44 * p.S, Math.sin(a) * 0.44 * p.S, 0);
      donor.material.rotation = a + Math.PI / 2;
      const k = 1 + 0.08 * Math.sin((2.7 * f.simT + p.phase) % (2 * Math.PI));
      donor.scale.set(0.2 * p.S * k, 0.07 * p.S * k, 1);
    },
    dispose() {
      disposeTree(group);
      rt.dispose();
    },
  };
}
