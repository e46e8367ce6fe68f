// The region billboard: a galaxy of one of eight morphologies in a `galaxy`
// region (sometimes one the camera flies past), a rare quasar in a `minimal`
// one, nothing elsewhere. A plain record; the builder bakes and places it.
import { hash2, mulberry32 } from './seed';

export const GALAXY_KINDS = ['spiral', 'irregular', 'elliptical', 'lenticular', 'cartwheel', 'pair', 'edgeon', 'sombrero'] as const;
export type GalaxyKind = (typeof GALAXY_KINDS)[number];
export const QUAD = 7600;
export const BILLBOARD_DIST = 5200;

export const GAL_PALS: [number, number, number][][] = [
  [[1.0, 0.86, 0.6], [0.62, 0.7, 1.0]],
  [[0.95, 0.88, 0.75], [0.55, 0.72, 1.0]],
  [[1.0, 0.62, 0.38], [0.42, 0.78, 0.86]],
  [[1.0, 0.72, 0.52], [0.92, 0.66, 0.82]],
  [[0.82, 0.9, 1.0], [0.48, 0.82, 1.0]],
  [[0.96, 0.92, 0.66], [0.42, 0.84, 0.98]],
];

const QUASAR_COLS: [number, number, number][][] = [
  [[0.75, 0.85, 1.15], [0.5, 0.6, 1.0]],
  [[1.05, 0.94, 0.8], [0.82, 0.62, 0.42]],
  [[0.64, 0.74, 1.28], [0.34, 0.44, 0.95]],
];

export function morphOf(x: number): GalaxyKind {
  const edges: [number, GalaxyKind][] = [
    [0.22, 'spiral'], [0.35, 'irregular'], [0.47, 'elliptical'], [0.58, 'lenticular'], [0.69, 'cartwheel'], [0.79, 'pair'], [0.9, 'edgeon'],
  ];
  for (const [e, k] of edges) if (x < e) return k;
  return 'sombrero';
}

export interface QuasarPlan {
  sharp: number;
  jetW: number;
  jetLen: number;
  haloR: number;
  core: [number, number, number];
  glow: [number, number, number];
}

export interface BillboardPlan {
  kind: 'none' | 'quasar' | 'galaxy';
  region: number;
  morph: GalaxyKind | null;
  pal: [number, number, number][];
  flyby: boolean;
  bake: number;
  arms: number;
  winding: number;
  bar: number;
  scale: number;
  mirror: boolean;
  dir: [number, number, number];
  tilt: number;
  pa: number;
  seed: number;
  quasar: QuasarPlan | null;
}

export interface BillboardPins {
  forcetype?: string | null;
  forcegalkind?: GalaxyKind | null;
}

/** Bake size of a fixed billboard: by buffer width, capped by tier and texture limit. */
export function galaxyBakeSize(bufW: number, tier: number, maxTex: number, passby: number, flyby: boolean): number {
  if (flyby) return passby;
  const want = 0.71 * bufW >= 3000 ? 4096 : 0.71 * bufW >= 1500 ? 2048 : 1024;
  return Math.min(want, [1024, 2048, 4096][tier] ?? 1024, maxTex || 4096);
}

export function billboardPlan(
  SEED: number, region: number, skyName: string, pins: BillboardPins, size: { bufW: number; tier: number; maxTex: number; passby: number },
): BillboardPlan {
  const s = mulberry32(hash2(SEED, (0x6a1a + region) >>> 0));
  const none: BillboardPlan = {
    kind: 'none', region, morph: null, pal: [], flyby: false, bake: 0, arms: 0, winding: 0, bar: 0, scale: 1, mirror: false,
    dir: [0, 0, -1], tilt: 0, pa: 0, seed: 0, quasar: null,
  };
  const place = (p: BillboardPlan) => {
    let x = (s() - 0.5) * 2 * 0.78;
    let y = (s() - 0.5) * 2 * 0.42;
    const r = Math.hypot(x, y);
    if (r > 0.7) {
      x *= 0.7 / r;
      y *= 0.7 / r;
    }
    const l = Math.hypot(x, y, 1);
    p.dir = [x / l, y / l, -1 / l];
    p.pa = s() * Math.PI * 2;
  };
  if (skyName !== 'galaxy') {
    const q = s() < 0.08;
    if (!(pins.forcetype === 'quasar' || (skyName === 'minimal' && q))) return none;
    const cols = QUASAR_COLS[hash2(SEED, (region ^ 0x51ce) >>> 0) % 3];
    const p: BillboardPlan = {
      ...none, kind: 'quasar', bake: size.passby, scale: 0.26 + 0.2 * s(), seed: 100 * s(),
      quasar: { sharp: 55 + 85 * s(), jetW: 0.008 + 0.022 * s(), jetLen: 0.6 + 0.4 * s(), haloR: 0.26 + 0.2 * s(), core: cols[0], glow: cols[1] },
    };
    place(p);
    return p;
  }
  const pal = GAL_PALS[Math.floor(s() * 6)];
  const morphDraw = s();
  const morph = pins.forcegalkind ?? morphOf(morphDraw);
  const flyby = (hash2(SEED, (region ^ 0x6a1f) >>> 0) % 1000) / 1000 < 0.22;
  const p: BillboardPlan = {
    ...none, kind: 'galaxy', morph, pal, flyby, bake: galaxyBakeSize(size.bufW, size.tier, size.maxTex, size.passby, flyby),
    arms: 2 + Math.floor(s() * 3), winding: 3.4 + 1.8 * s(), bar: s() < 0.5 ? 0.8 : 0, seed: 100 * s(),
    mirror: morph === 'spiral' && (hash2(SEED, (region ^ 0x6969) >>> 0) & 1) === 1,
  };
  p.scale = (morph === 'elliptical' ? 0.55 : morph === 'pair' ? 0.8 : 1) * (flyby ? 0.3 : 1);
  place(p);
  const t = s();
  p.tilt = morph === 'spiral' ? (t - 0.5) * 2.6 : morph === 'cartwheel' || morph === 'pair' ? 1.0 : 1.8;
  return p;
}

/** Angular size (radians) of a billboard of a given scale at a distance. */
export function angularSize(scale: number, distance: number): number {
  return 2 * Math.atan((QUAD * Math.abs(scale) * 0.5) / Math.max(1, distance));
}

/** The wall's hero factor: a galaxy that fills much of the view dims the wall (one hero per region). */
export function heroFactor(covers: number[], vfovRad: number): number {
  const cover = Math.max(0, ...covers) / vfovRad;
  const t = Math.min(1, Math.max(0, (cover - 0.35) / 0.6));
  return 1 - 0.66 * t * t * (3 - 2 * t);
}
