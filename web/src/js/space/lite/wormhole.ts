// The wormhole: an empty-sector event drawn as one normal-blended sprite, an
// opaque black throat ringed by photon rings and a blue-shifted crescent. Its
// horizon radius makes the sky dome capture and bend the light behind it; the
// rings sit just outside that lens disc.
import * as THREE from 'three';
import { hash2, type Streams } from './seed';
import { SECTOR } from './regions';
import { SectorPlanner, type SectorPlan } from './sectorPlan';
import { NOISE } from './glsl';
import { disposeTree } from './glow';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

type V3 = [number, number, number];

const WORM_PALS: [V3, V3][] = [
  [[0.78, 0.86, 1.04], [0.34, 0.56, 0.98]],
  [[1.0, 0.93, 0.8], [1.0, 0.62, 0.3]],
  [[0.86, 1.0, 0.96], [0.2, 0.9, 0.78]],
  [[1.0, 0.86, 0.96], [0.86, 0.3, 0.72]],
];

export interface WormholePlan {
  idx: number;
  R: number;
  pal: number;
  zP: number;
  xP: number;
  yP: number;
  seed: number;
  spin: number;
  ph: number;
}

export function planWormhole(S: Streams, plan: SectorPlan): WormholePlan | null {
  if (plan.event !== 'wormhole' || !plan.system) return null;
  const idx = plan.idx;
  const u = S.xor(idx, 0x3013);
  u();
  const R = 30 + 26 * u();
  const pal = Math.min(3, Math.floor(4 * u()));
  const side = u() < 0.5 ? -1 : 1;
  const [xP, yP] = SectorPlanner.exPlace(plan.system.dwellD, side * (230 + 140 * u()), (u() - 0.5) * 120);
  const sign = hash2(S.SEED, (idx ^ 0x3014) >>> 0) % 2 === 0 ? 1 : -1;
  return {
    idx, R, pal, zP: -(idx + 0.5) * SECTOR, xP, yP,
    seed: (hash2(S.SEED, idx) % 1000) / 10,
    spin: sign * 0.012 * (0.85 + 0.3 * S.hashFrac(idx, 0x3015)),
    ph: S.hashFrac(idx, 0x3016) * 2 * Math.PI,
  };
}

/** The colour beat: colour only, never the alpha of the opaque throat. */
export function wormholeBeat(time: number, ph: number): number {
  return 1 + 0.07 * Math.sin((0.5 * time + ph) % (2 * Math.PI));
}

const WORM_FRAG = /* glsl */ `
uniform float uSeed;
uniform vec3 uRing, uCres;
varying vec2 vUv;
${NOISE}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float r = length(p);
  float ang = atan(p.y, p.x);
  vec2 c = vec2(cos(ang), sin(ang));
  float arc1 = fbm(vec3(1.9 * c, uSeed), 4);
  float arc2 = fbm(vec3(3.3 * c, uSeed + 5.0), 3);
  float g1 = pow(clamp(1.75 * arc1 - 0.32, 0.0, 1.0), 1.7);
  float g2 = pow(clamp(1.75 * arc2 - 0.32, 0.0, 1.0), 1.7);
  float te = 0.69 + 0.020 * (arc1 - 0.5);
  float throat = 1.0 - smoothstep(te - 0.01, te + 0.05, r);
  float ring = exp(-pow((r - 0.715) / 0.030, 2.0)) * (0.12 + 1.45 * g1);
  float ring2 = exp(-pow((r - 0.855) / 0.055, 2.0)) * (0.10 + 0.90 * g2) * 0.30;
  float cres = exp(-pow((r - 0.655) / 0.040, 2.0)) * pow(max(0.0, cos(ang - 0.62832 * uSeed)), 3.0);
  vec3 col = (uRing * 0.82 * ring + mix(uRing, uCres, 0.45) * ring2 + uCres * 0.55 * cres) * (1.0 - throat);
  float a = clamp(throat + 0.95 * ring + 0.8 * ring2 + 0.5 * cres, 0.0, 1.0) * smoothstep(1.0, 0.93, r);
  // Straight alpha for normal blending.
  gl_FragColor = vec4(min(col / max(a, 0.001), vec3(1.0)), a);
}`;

export function buildWormhole(p: WormholePlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const [ring, cres] = WORM_PALS[p.pal];
  const rt = ctx.bake(ctx.passbyRes, ctx.passbyRes, WORM_FRAG, {
    uSeed: { value: p.seed }, uRing: { value: new THREE.Vector3(...ring) }, uCres: { value: new THREE.Vector3(...cres) },
  }, true, THREE.ClampToEdgeWrapping, false);
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: rt.texture, transparent: true, opacity: 1, depthWrite: false }));
  sprite.scale.set(3 * p.R, 3 * p.R, 1);
  group.add(sprite);
  return {
    kind: 'wormhole', group, z: p.zP,
    lens: { x: p.xP, y: p.yP, z: p.zP, bhR: p.R, lensR: null },
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      sprite.material.rotation = (p.spin * f.simT) % (2 * Math.PI);
      sprite.material.color.setScalar(wormholeBeat(f.simT, p.ph));
    },
    dispose() {
      disposeTree(group);
      rt.dispose();
    },
  };
}
