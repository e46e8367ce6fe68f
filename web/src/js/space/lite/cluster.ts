// The star cluster the corridor flies straight through: a seeded cloud of
// stars (young and loose, or old and globular) with a soft core glow. It sits
// outside the sector's group and fades by its own z.
import * as THREE from 'three';
import type { Streams } from './seed';
import { SECTOR } from './regions';
import type { SectorPlan } from './sectorPlan';
import { makeStars, type StarPlan } from './stars';
import { makeStarPoints, type Shared } from './scenery';
import { glowSprite } from './glow';
import type { BodyFrame, SectorBody } from './bodies';

type V3 = [number, number, number];

export interface ClusterAge {
  name: string;
  loose: number;
  glow: number;
  theme: V3;
  inner: string;
  outer: string;
}

export const CLUSTER_AGES: ClusterAge[] = [
  { name: 'young', loose: 1.0, glow: 1.0, theme: [0.45, 0.72, 1.0], inner: 'rgba(170,200,255,0.22)', outer: 'rgba(90,130,220,0.08)' },
  { name: 'middle', loose: 0.66, glow: 1.03, theme: [0.92, 0.9, 0.86], inner: 'rgba(235,228,210,0.22)', outer: 'rgba(170,150,110,0.08)' },
  { name: 'old', loose: 0.0, glow: 1.08, theme: [1.0, 0.76, 0.42], inner: 'rgba(255,230,180,0.24)', outer: 'rgba(200,150,80,0.09)' },
  { name: 'dusty', loose: 0.33, glow: 1.05, theme: [1.0, 0.58, 0.4], inner: 'rgba(255,190,150,0.22)', outer: 'rgba(190,100,70,0.08)' },
];

export interface ClusterPlan {
  idx: number;
  zK: number;
  cx: number;
  cy: number;
  age: number;
  richness: number;
  spread: number;
  flattening: number;
  profile: number;
  glowSize: number;
  stars: StarPlan;
}

/** `forceclusterage`: "young" pins the young open cluster, "old" the globular one. */
export function planCluster(S: Streams, plan: SectorPlan, forceAge: string | null = null): ClusterPlan | null {
  if (!plan.cluster) return null;
  const idx = plan.idx;
  const srK = S.xor(idx, 0xc1a5);
  srK();
  const zK = -(idx + 0.35 + 0.3 * srK()) * SECTOR;
  const cx = (srK() - 0.5) * 240;
  const cy = (srK() - 0.5) * 160;
  let age = S.taggedHash(0xc1b4, idx) % 4;
  if (forceAge === 'young') age = 0;
  else if (forceAge === 'old') age = 2;
  const a = CLUSTER_AGES[age];
  const richness = Math.floor(850 + 650 * (1 - a.loose) + 700 * srK());
  const spread = 680 + 220 * a.loose + 300 * srK();
  const flattening = Math.min(1, 0.85 - 0.3 * a.loose + 0.3 * S.hashFrac(idx, 0xc1a6));
  const profile = 0.45 + 0.4 * a.loose + 0.2 * S.hashFrac(idx, 0xc1a8);
  const glowK = 0.42 + 0.28 * S.hashFrac(idx, 0xc1a7);
  srK();
  const stars = makeStars(
    richness,
    (r) => {
      const rad = Math.pow(r(), profile) * spread;
      const z = 2 * r() - 1;
      const ang = 2 * Math.PI * r();
      const s = Math.sqrt(Math.max(0, 1 - z * z));
      return [rad * s * Math.cos(ang), rad * z * flattening, rad * s * Math.sin(ang)];
    },
    srK,
    richness + 1,
  );
  for (let i = 0; i < stars.count; i++) for (let k = 0; k < 3; k++) stars.col[i * 3 + k] *= 0.05 + 0.95 * a.theme[k];
  return { idx, zK, cx, cy, age, richness, spread, flattening, profile, glowSize: spread * glowK * a.glow, stars };
}

export function buildCluster(p: ClusterPlan, shared: Shared): SectorBody {
  const group = new THREE.Group();
  const pts = makeStarPoints(p.stars, shared);
  // Flown through: the stars keep their place among the bodies instead of painting first as a far shell.
  pts.points.renderOrder = 0;
  const a = CLUSTER_AGES[p.age];
  const glow = glowSprite(p.glowSize, a.inner, a.outer, 0.6);
  group.add(pts.points, glow);
  return {
    kind: 'cluster', group, z: p.zK, lens: null,
    events: (cam) => (Math.abs(cam.z - p.zK) < 1100 ? ['cluster'] : []),
    update(f: BodyFrame) {
      group.position.set(p.cx, p.cy, p.zK - f.originZ);
      pts.uniforms.uFade.value = f.appear;
      pts.points.visible = f.appear > 0.0005;
      glow.material.opacity = 0.6 * f.appear;
    },
    dispose() {
      pts.dispose();
      glow.material.dispose();
      group.clear();
    },
  };
}
