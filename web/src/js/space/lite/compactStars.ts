// The compact stars of the corridor that bend the sky without a horizon: the
// pulsar (a glowing core with two sweeping beams) and the neutron star (a
// tiny core in a collar and haze, ringed by its own lensed light). Plans are
// plain records from the seed; builders own what they make.
import * as THREE from 'three';
import { hash2, type Stream, type Streams } from './seed';
import { SectorPlanner, type SectorPlan } from './sectorPlan';
import { analyticRing, disposeTree, glowSprite, type RingLook } from './glow';
import { exoticStream } from './exotics';
import type { BodyFrame, SectorBody } from './bodies';

type V3 = [number, number, number];

export interface PulsarPlan {
  idx: number;
  zP: number;
  xP: number;
  yP: number;
  scale: number;
  beamLen: number;
  beamW: number;
  family: number;
  tint: V3;
  beamRGB: V3;
  tilt: number;
  rate: number;
  ph: number;
  lensR: number;
}

/** The main chain of a sector after the planner's draws for a pulsar headline. */
function chainAfterPulsar(S: Streams, plan: SectorPlan): Stream {
  const sr = S.main(plan.idx);
  const n = 1 + (plan.comet ? 8 : 0) + 1 + 1 + 1;
  for (let i = 0; i < n; i++) sr();
  return sr;
}

export function planPulsar(S: Streams, plan: SectorPlan): PulsarPlan {
  const idx = plan.idx;
  const sys = plan.system!;
  const sr = chainAfterPulsar(S, plan);
  const side = sr() < 0.5 ? -1 : 1;
  const [xP, yP] = SectorPlanner.exPlace(sys.dwellD, side * (300 + 140 * sr()), (sr() - 0.5) * 160);
  const u = S.xor(idx, 0x9a15);
  const scale = 0.72 + 0.58 * u();
  const t = u();
  const beamLen = (440 + 280 * u()) * 0.5;
  const beamW = (68 + 46 * u()) * 0.8;
  const family = hash2(S.SEED, (idx ^ 0x9a17) >>> 0) % 3;
  const tint: V3 = [0.9 + 0.1 * t, 0.95 + 0.05 * t, 1.0];
  if (family === 1) {
    tint[0] -= 0.05;
    tint[1] += 0.02;
  } else if (family === 2) {
    tint[0] -= 0.09;
    tint[2] += 0.02;
  }
  const beamRGB: V3 = [
    222 + 33 * t - (family === 1 ? 12 : family === 2 ? 22 : 0),
    234 + 16 * t + (family === 1 ? 5 : family === 2 ? -4 : 0),
    255 + (family === 2 ? 4 : 0),
  ];
  const tilt = (sr() - 0.5) * 0.3;
  const rate = 0.3 + 0.35 * sr();
  const ph = 6.28 * sr();
  return { idx, zP: sys.zP, xP, yP, scale, beamLen, beamW, family, tint, beamRGB, tilt, rate, ph, lensR: 36 * scale };
}

/** Beam texture: bright at the star (u = 0), narrowing and fading toward the tip. */
export function beamPixels(rgb: V3, w = 256, h = 64): Uint8Array {
  const px = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    const v = ((y + 0.5) / h) * 2 - 1;
    for (let x = 0; x < w; x++) {
      const u = (x + 0.5) / w;
      const k = Math.pow(1 - u, 1.8) * Math.exp(-(v * v) / Math.pow(0.09 + 0.2 * u, 2));
      const o = (y * w + x) * 4;
      px[o] = Math.min(255, rgb[0]);
      px[o + 1] = Math.min(255, rgb[1]);
      px[o + 2] = Math.min(255, rgb[2]);
      px[o + 3] = Math.round(255 * k);
    }
  }
  return px;
}

/** The pulse of a pulsar at time t (phase kept in doubles on the CPU). */
export function pulsarPulse(t: number, ph: number): number {
  return 0.72 + 0.28 * Math.sin((5 * t + 7 * ph) % (2 * Math.PI));
}

export function buildPulsar(p: PulsarPlan): SectorBody {
  const group = new THREE.Group();
  const tint = new THREE.Color(...p.tint);
  const core = glowSprite(70 * p.scale, 'rgba(230,240,255,1)', 'rgba(150,190,255,0.85)', 1.0);
  const halo = glowSprite(220 * p.scale, 'rgba(160,200,255,0.5)', 'rgba(90,130,230,0.16)', 0.7);
  for (const s of [core, halo]) s.material.color.copy(tint);
  const tex = new THREE.DataTexture(beamPixels(p.beamRGB), 256, 64, THREE.RGBAFormat);
  tex.minFilter = THREE.LinearFilter;
  tex.magFilter = THREE.LinearFilter;
  tex.needsUpdate = true;
  const beamMat = new THREE.MeshBasicMaterial({
    map: tex, transparent: true, opacity: 0.85, blending: THREE.AdditiveBlending, side: THREE.DoubleSide, depthWrite: false,
  });
  const beams = new THREE.Group();
  for (const turn of [0, Math.PI]) {
    const geo = new THREE.PlaneGeometry(p.beamLen, p.beamW, 8, 8);
    geo.translate(p.beamLen / 2, 0, 0);
    const m = new THREE.Mesh(geo, beamMat);
    m.rotation.z = turn;
    beams.add(m);
  }
  const pair = new THREE.Group();
  pair.rotation.x = p.tilt;
  pair.add(beams);
  group.add(halo, pair, core);
  return {
    kind: 'pulsar', group, z: p.zP,
    lens: { x: p.xP, y: p.yP, z: p.zP, bhR: null, lensR: p.lensR },
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      beams.rotation.z = (p.ph + p.rate * f.animT) % (2 * Math.PI);
      const pulse = pulsarPulse(f.simT, p.ph);
      beamMat.opacity = 0.85 * pulse;
      core.material.opacity = 0.75 + 0.25 * pulse;
      halo.material.opacity = 0.55 + 0.25 * pulse;
    },
    dispose() {
      disposeTree(group);
    },
  };
}

export interface NeutronPlan {
  idx: number;
  zP: number;
  xP: number;
  yP: number;
  scale: number;
  tint: V3;
  reach: number;
  collar: number;
  ring: RingLook;
  ringSize: number;
  ph: number;
  rk: number;
  lensR: number;
}

export function planNeutron(S: Streams, plan: SectorPlan): NeutronPlan {
  const idx = plan.idx;
  const sys = plan.system!;
  const srC = exoticStream(S, idx);
  const side = srC() < 0.5 ? -1 : 1;
  const [xP, yP] = SectorPlanner.exPlace(sys.dwellD, side * (300 + 140 * srC()), (srC() - 0.5) * 160);
  const u = S.xor(idx, 0x4f82);
  const scale = 0.72 + 0.56 * u();
  const nt = (u() - 0.5) * 0.44;
  const reach = 380 + 320 * u();
  const collar = 120 + 100 * u();
  const ru = u();
  const ring: RingLook = {
    r: (40 + 24 * ru) / 64, w: (1 + 2 * ru) / 64, f: 0, g: 3.5 / 64,
    cIn: [0.9 * (205 / 255), 0.9 * (228 / 255), 0.9], cOut: [0.8 * (150 / 255), 0.8 * (190 / 255), 0.8], cFil: [1, 1, 1],
    alpha: 0.18 + 0.37 * u(), asym: 0, phase: 0,
  };
  const ph = 6.28 * srC();
  return {
    idx, zP: sys.zP, xP, yP, scale, tint: [1 + nt, 1, 1 - 0.9 * nt], reach, collar, ring, ringSize: 95 * scale,
    ph, rk: 0.85 + 0.3 * S.hashFrac(idx, 0x4f33), lensR: 34 * scale,
  };
}

export function buildNeutron(p: NeutronPlan): SectorBody {
  const group = new THREE.Group();
  const tint = new THREE.Color(...p.tint);
  const haze = glowSprite(p.reach * p.scale, 'rgba(200,220,255,0.30)', 'rgba(120,150,230,0.10)', 0.6);
  const collar = glowSprite(p.collar * p.scale, 'rgba(190,220,255,0.8)', 'rgba(120,160,255,0.25)', 0.9);
  const core = glowSprite(26 * p.scale, 'rgba(255,255,255,1)', 'rgba(200,225,255,0.95)', 1.0);
  for (const s of [haze, collar, core]) s.material.color.copy(tint);
  const ring = analyticRing(p.ringSize, p.ring);
  group.add(haze, collar, ring, core);
  return {
    kind: 'neutron', group, z: p.zP,
    lens: { x: p.xP, y: p.yP, z: p.zP, bhR: null, lensR: p.lensR },
    update(f: BodyFrame) {
      group.position.set(p.xP, p.yP, p.zP - f.originZ);
      const w = Math.sin((7 * p.rk * f.simT + p.ph) % (2 * Math.PI));
      collar.material.opacity = 0.75 + 0.15 * w;
      (ring.material as THREE.Material).opacity = 0.28 + 0.1 * w;
    },
    dispose() {
      disposeTree(group);
    },
  };
}

