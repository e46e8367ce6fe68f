// The protoplanetary disc: a young star inside a tilted disc of gas and dust
// with clean gaps where planets form, two jets along its axis and a faint
// halo. The disc turns about its axis and fades out when seen edge-on, where
// a flat ring would draw a hard line.
import * as THREE from 'three';
import type { Streams } from './seed';
import type { SectorPlan } from './sectorPlan';
import { NOISE } from './glsl';
import { disposeTree, glowSprite } from './glow';
import { exoticFade, exoticStream, place, rgbaText } from './exotics';
import type { BodyFrame, BuildCtx, SectorBody } from './bodies';

export interface ProtoDiscPlan {
  type: 'protodisc';
  idx: number;
  xP: number;
  yP: number;
  zP: number;
  classLabel: string;
  /** Disc spin (rad/s of animation time). */
  rate: number;
  /** Tilt of the disc about x (radians). */
  tilt: number;
  seed: number;
  k: number;
  outerR: number;
  jetLen: number;
  hue: number;
}

export function planProtoDisc(S: Streams, plan: SectorPlan): ProtoDiscPlan | null {
  const sys = plan.system;
  if (plan.headline !== 'protodisc' || !sys) return null;
  const idx = plan.idx;
  const srC = exoticStream(S, idx);
  const side0 = srC;
  const [xP, yP] = place(side0, sys.dwellD, 280, 120, 140);
  const side = xP < 0 ? -1 : 1;
  const rate = 0.012 + 0.02 * srC();
  const tilt = Math.PI / 2 - side * (0.5 + 0.3 * srC());
  const seed = 100 * srC();
  const u = S.xor(idx, 0x9d15);
  const k = 0.78 + 0.44 * u();
  const outerR = 340 + 180 * u();
  const jetLen = 780 + 400 * u();
  const hue = u();
  return { type: 'protodisc', idx, xP, yP, zP: sys.zP, classLabel: 'young', rate, tilt, seed, k, outerR, jetLen, hue };
}

/** The disc's opacity from the cosine between its normal and the view: gone within 0.06 of edge-on. */
export function discEdgeFade(cosNV: number): number {
  const t = Math.min(1, Math.abs(cosNV) / 0.06);
  return t * t * (3 - 2 * t);
}

/** The jets' colours for a hue in 0..1 (cool to warm). */
export function jetColours(h: number): [string, string] {
  const r = (v: number) => Math.round(v);
  return [
    `rgba(${r(170 + 85 * h)},${r(215 - 60 * h)},${r(255 - 90 * h)},0.85)`,
    `rgba(${r(90 + 120 * h)},${r(140 - 20 * h)},${r(240 - 140 * h)},0.35)`,
  ];
}

const DISC_FRAG = /* glsl */ `
uniform float uSeed, uHue;
varying vec2 vUv;
${NOISE}
void main() {
  vec2 p = 2.0 * (vUv - 0.5);
  float r = length(p);
  float ang = atan(p.y, p.x);
  float arm = 0.5 + 0.5 * sin(2.0 * ang - 7.0 * log(max(r, 0.05)) + uSeed);
  float ring = smoothstep(0.12, 0.28, r) * smoothstep(1.0, 0.55, r);
  float gaps = 0.55 + 0.45 * smoothstep(0.3, 0.7, fbm(vec3(9.0 * r, uSeed, 0.0), 3));
  for (int i = 0; i < 3; i++) {
    float at = 0.30 + 0.55 * fract(uSeed * (0.311 + 0.377 * float(i)));
    gaps *= smoothstep(0.010, 0.030, abs(r - at));
  }
  float wisp = smoothstep(0.55, 0.8, fbm(vec3(3.0 * p, uSeed + 4.0), 4)) * smoothstep(0.6, 0.95, r);
  float a = ring * gaps * (0.55 + 0.45 * arm) * (0.7 + 0.6 * fbm(vec3(6.0 * p, uSeed + 1.3), 3));
  vec3 cool = mix(vec3(1.05, 1.10, 1.20), vec3(0.45, 0.75, 1.15), smoothstep(0.2, 0.9, r));
  vec3 warm = mix(vec3(1.20, 1.05, 0.92), vec3(1.15, 0.58, 0.34), smoothstep(0.2, 0.9, r));
  vec3 col = mix(cool, warm, uHue);
  float edge = smoothstep(1.0, 0.92, r);
  gl_FragColor = vec4(col * (1.8 * a + 0.9 * wisp * ring) * edge, min(a + 0.5 * wisp * ring, 1.0) * edge);
}`;

export function buildProtoDisc(p: ProtoDiscPlan, ctx: BuildCtx): SectorBody {
  const group = new THREE.Group();
  const glow = ctx.regionGlow?.() ?? null;
  const halo = glow
    ? glowSprite(700 * p.k, `${glow.inner}0.5)`, `${glow.outer}0.14)`, 0)
    : glowSprite(700 * p.k, rgbaText([0.45, 0.6, 0.95], 0.5), rgbaText([0.2, 0.3, 0.6], 0.14), 0);
  const star = glowSprite(240 * p.k, 'rgba(235,245,255,1)', 'rgba(170,205,255,0.9)', 0);
  const rt = ctx.bake(ctx.passbyRes, ctx.passbyRes, DISC_FRAG, { uSeed: { value: p.seed }, uHue: { value: p.hue } }, true, THREE.ClampToEdgeWrapping, ctx.passbyHdr);
  const discMat = new THREE.MeshBasicMaterial({
    map: rt.texture, transparent: true, opacity: 0, blending: THREE.AdditiveBlending, side: THREE.DoubleSide, depthWrite: false,
  });
  const disc = new THREE.Mesh(new THREE.RingGeometry(0.14 * p.outerR, p.outerR, 96, 4), discMat);
  const tiltG = new THREE.Group();
  tiltG.rotation.x = p.tilt;
  tiltG.add(disc);
  const [jIn, jOut] = jetColours(p.hue);
  const jets = [1, -1].map((s) => {
    const j = glowSprite(90, jIn, jOut, 0);
    j.scale.set(78, p.jetLen, 1);
    j.position.set(0, 0, 520 * s).applyEuler(tiltG.rotation);
    return j;
  });
  group.add(halo, tiltG, ...jets, star);
  const normal = new THREE.Vector3(0, 0, 1).applyEuler(tiltG.rotation);
  const a = new THREE.Vector3();
  const b = new THREE.Vector3();
  let born: number | null = null;
  return {
    kind: 'protodisc', group, z: p.zP, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      if (born === null) born = f.simT;
      const fade = exoticFade(f.simT, born);
      disc.rotation.z = (p.rate * f.animT) % (2 * Math.PI);
      const view = a.set(p.xP - f.cam.x, p.yP - f.cam.y, p.zP - f.cam.z).normalize();
      discMat.opacity = 0.95 * fade * discEdgeFade(normal.dot(view));
      star.material.opacity = fade;
      halo.material.opacity = 0.75 * fade;
      // The jets lie along the disc axis on screen.
      group.updateMatrixWorld();
      a.setFromMatrixPosition(group.matrixWorld).project(f.camera);
      b.copy(normal).multiplyScalar(400).applyMatrix4(group.matrixWorld).project(f.camera);
      const roll = Math.atan2((b.y - a.y) / Math.max(1e-6, f.camera.aspect), b.x - a.x) + Math.PI / 2;
      for (const j of jets) {
        j.material.rotation = roll;
        j.material.opacity = 0.8 * fade;
      }
    },
    dispose() {
      disposeTree(group);
      rt.dispose();
    },
  };
}
