// Star birth: an empty-sector event. Two dark globules hang off the flight
// path; once the camera comes within 3200 units they contract around a
// kindling ember, a flash breaks them, and a new star shines with its
// H-alpha knot and three young blue neighbours.
import * as THREE from 'three';
import { hash2, type Streams } from './seed';
import { SECTOR } from './regions';
import type { SectorPlan } from './sectorPlan';
import { glowSprite } from './glow';
import type { BodyFrame, SectorBody } from './bodies';

const PALETTES: [string, string][][] = [
  [['rgba(255,190,120,0.9)', 'rgba(200,90,30,0.25)'], ['rgba(255,245,225,1)', 'rgba(255,200,140,0.5)'], ['rgba(255,246,230,1)', 'rgba(255,214,150,0.75)']],
  [['rgba(255,214,150,0.9)', 'rgba(200,120,40,0.25)'], ['rgba(255,252,240,1)', 'rgba(255,224,170,0.5)'], ['rgba(255,250,238,1)', 'rgba(255,230,180,0.75)']],
  [['rgba(180,220,255,0.9)', 'rgba(70,120,200,0.25)'], ['rgba(235,246,255,1)', 'rgba(170,205,255,0.5)'], ['rgba(240,248,255,1)', 'rgba(190,220,255,0.75)']],
];

export interface StarBirthPlan {
  idx: number;
  x: number;
  y: number;
  z: number;
  pal: number;
  phase: number;
  blue: [number, number][];
}

export function planStarBirth(S: Streams, plan: SectorPlan): StarBirthPlan | null {
  if (plan.event !== 'starbirth') return null;
  const idx = plan.idx;
  const u = S.xor(idx, 0x5b1b);
  u();
  const side = u() < 0.5 ? -1 : 1;
  const x = side * (520 + 320 * u());
  const y = (u() - 0.5) * 260;
  const z = -(idx + 0.4 + 0.25 * u()) * SECTOR;
  const phase = 6.28 * u();
  const blue = [0, 1, 2].map((i): [number, number] => {
    const a = (hash2(S.SEED, (idx ^ (0x5b10 + i)) >>> 0) % 6283) / 1000;
    const d = 72 + 66 * S.hashFrac(idx, 0x5b20 + i);
    return [Math.cos(a) * d, Math.sin(a) * d * 0.7];
  });
  return { idx, x, y, z, pal: hash2(S.SEED, (idx ^ 0x57a8) >>> 0) % 3, phase, blue };
}

export interface BirthState {
  globule: number;
  globuleAlpha: number;
  ember: number;
  flash: number;
  flashScale: number;
  star: number;
  knot: number;
  blue: number;
}

const smooth01 = (x: number) => {
  const t = Math.min(1, Math.max(0, x));
  return t * t * (3 - 2 * t);
};

/** The timeline at `t` seconds after the camera came within 3200 units (t < 0: not started). */
export function birthAt(t: number, phase: number): BirthState {
  const breath = (k: number, hz: number) => 1 + k * Math.sin((hz * Math.max(0, t) + phase) % (2 * Math.PI));
  if (t < 10) {
    const k = Math.max(0, t) / 10;
    return {
      globule: (1 - 0.25 * smooth01(k)) * breath(0.05, 0.9), globuleAlpha: 1, ember: 0.5 * k * k,
      flash: 0, flashScale: 120, star: 0, knot: 0, blue: 0,
    };
  }
  if (t < 13) {
    const f = (t - 10) / 3;
    const spike = f < 0.18 ? f / 0.18 : 1 - (f - 0.18) / 0.82;
    return {
      globule: 0.75 * breath(0.05, 0.9), globuleAlpha: Math.max(0, 1 - 1.4 * f), ember: 0.5 * (1 - f),
      flash: spike, flashScale: 120 + 520 * spike, star: 0.9 * smooth01(f), knot: 0.5 * f * f, blue: 0,
    };
  }
  const b = smooth01((t - 13) / 6);
  return {
    globule: 0.75, globuleAlpha: 0, ember: 0, flash: 0, flashScale: 120,
    star: 0.9 * breath(0.04, 1.1), knot: 0.5 * breath(0.05, 0.7), blue: 0.85 * b * breath(0.08, 2.3),
  };
}

function globuleTexture(offset: number): THREE.Texture {
  const n = 128;
  const px = new Uint8Array(n * n * 4);
  const cx = n / 2 + offset;
  const cy = n / 2;
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const r = Math.min(1, Math.hypot(x + 0.5 - cx, y + 0.5 - cy) / (n / 2));
      const c = r < 0.6 ? [10 + (4 * r) / 0.6, 8 + (2 * r) / 0.6, 13 + (3 * r) / 0.6, 0.95 - (0.23 * r) / 0.6] : [14, 10, 16, 0.72 * (1 - (r - 0.6) / 0.4)];
      px.set([Math.round(c[0]), Math.round(c[1]), Math.round(c[2]), Math.round(255 * c[3])], (y * n + x) * 4);
    }
  }
  const t = new THREE.DataTexture(px, n, n, THREE.RGBAFormat);
  t.colorSpace = THREE.SRGBColorSpace;
  t.minFilter = THREE.LinearFilter;
  t.needsUpdate = true;
  return t;
}

export function buildStarBirth(p: StarBirthPlan): SectorBody {
  const group = new THREE.Group();
  const [ember, flashC, starC] = PALETTES[p.pal];
  const knot = glowSprite(430, 'rgba(255,96,158,0.80)', 'rgba(170,30,96,0.18)', 0, true);
  const texes = [globuleTexture(0), globuleTexture(16)];
  const globules = texes.map((map, i) => {
    const s = new THREE.Sprite(new THREE.SpriteMaterial({ map, transparent: true, depthWrite: false }));
    const size = i === 0 ? 250 : 175;
    s.userData.size = size;
    s.scale.set(size, size, 1);
    if (i === 1) s.position.set(58, -32, 1);
    return s;
  });
  const emberS = glowSprite(70, ember[0], ember[1], 0);
  const flash = glowSprite(120, flashC[0], flashC[1], 0);
  const star = glowSprite(150, starC[0], starC[1], 0);
  const blues = p.blue.map(([x, y]) => {
    const b = glowSprite(54, 'rgba(210,232,255,1)', 'rgba(120,170,255,0.30)', 0);
    b.position.set(x, y, 2);
    return b;
  });
  group.add(knot, ...globules, emberS, flash, star, ...blues);
  let start: number | null = null;
  return {
    kind: 'starbirth', group, z: p.z, lens: null,
    update(f: BodyFrame) {
      group.position.set(p.x, p.y, p.z - f.originZ);
      const d = Math.hypot(f.cam.x - p.x, f.cam.y - p.y, f.cam.z - p.z);
      if (start === null && d < 3200) start = f.simT;
      const s = birthAt(start === null ? -1 : f.simT - start, p.phase);
      globules.forEach((g) => {
        const k = g.userData.size * s.globule;
        g.scale.set(k, k, 1);
        g.material.opacity = s.globuleAlpha * f.appear;
        g.visible = g.material.opacity > 0.002;
      });
      emberS.material.opacity = s.ember * f.appear;
      flash.material.opacity = s.flash * f.appear;
      flash.scale.set(s.flashScale, s.flashScale, 1);
      star.material.opacity = s.star * f.appear;
      knot.material.opacity = s.knot * f.appear;
      blues.forEach((b) => (b.material.opacity = s.blue * f.appear));
    },
    dispose() {
      group.traverse((o) => {
        if (o instanceof THREE.Sprite) o.material.dispose();
      });
      texes.forEach((t) => t.dispose());
      group.clear();
    },
  };
}
