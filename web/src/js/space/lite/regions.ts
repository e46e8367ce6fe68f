// Regions: every five sectors share a palette, a sky type and a few
// per-region variables, all drawn from the seed.
import { hash2, mulberry32, Streams } from './seed';
import { presetPalette, type Palette, type RGB } from '../palette';

export const SECTOR = 7000;
export const REGION_LEN = 5;

export const SKY_T = ['minimal', 'galaxy', 'milkyway', 'edge', 'nebula', 'cluster', 'veil', 'darkneb', 'starburst'] as const;
export type SkyName = (typeof SKY_T)[number];

const P = (a: RGB, b: RGB, c: RGB): Palette => ({ a, b, c });
export const LITE_PALETTES: Palette[] = [
  P([0.75, 0.1, 0.22], [0.12, 0.47, 0.68], [1.0, 0.85, 0.5]),
  P([0.78, 0.18, 0.5], [0.25, 0.3, 0.9], [1.0, 0.7, 0.8]),
  P([0.8, 0.16, 0.14], [0.3, 0.45, 0.85], [1.0, 0.8, 0.45]),
  P([0.1, 0.26, 0.7], [0.16, 0.54, 0.78], [1.0, 0.9, 0.75]),
  P([0.7, 0.2, 0.65], [0.16, 0.52, 0.72], [0.7, 0.85, 1.0]),
  P([0.42, 0.16, 0.72], [0.85, 0.3, 0.55], [0.6, 0.8, 1.0]),
  P([0.78, 0.32, 0.06], [0.14, 0.32, 0.52], [1.0, 0.76, 0.38]),
  P([0.55, 0.18, 0.05], [0.24, 0.46, 0.58], [1.0, 0.7, 0.34]),
  P([0.62, 0.06, 0.28], [0.26, 0.08, 0.44], [1.0, 0.72, 0.84]),
  P([0.7, 0.12, 0.34], [0.18, 0.14, 0.52], [0.95, 0.8, 1.0]),
  P([0.55, 0.05, 0.04], [0.16, 0.03, 0.05], [1.0, 0.55, 0.3]),
  P([0.3, 0.42, 0.22], [0.13, 0.23, 0.17], [0.78, 0.9, 0.55]),
  P([0.55, 0.3, 0.1], [0.28, 0.11, 0.2], [1.0, 0.8, 0.45]),
];

export function skyTypeOf(t: number): number {
  if (t < 0.2) return 0;
  if (t < 0.5) return 1;
  if (t < 0.6) return 2;
  if (t < 0.76) return 4;
  if (t < 0.84) return 5;
  if (t < 0.9) return 6;
  if (t < 0.955) return 7;
  return 8;
}

/** A sky-type name or index as the lock and the pin accept it; null = none. */
export function skyTypeIndex(v: unknown, allowEdge: boolean): number | null {
  if (v === null || v === undefined || v === '' || v === 'auto') return null;
  if (typeof v === 'number') {
    if (!Number.isFinite(v)) return null;
    const i = Math.round(v);
    if (i < 0 || i > 8) return null;
    return i === 3 && !allowEdge ? null : i;
  }
  if (typeof v !== 'string') return null;
  const i = (SKY_T as readonly string[]).indexOf(v.trim().toLowerCase());
  if (i < 0) return null;
  return i === 3 && !allowEdge ? null : i;
}

export interface RegionCore {
  ridx: number;
  palIdx: number;
  skyType: number;
  density: number;
  skySeed: number;
  nebK: number;
}

export interface Region extends RegionCore {
  pal: Palette;
}

export interface RegionPins {
  forcesky?: number | null;
  forcenebk?: number | null;
  forceedge?: number | null;
  forceveilpal?: number | null;
  forcesysgate?: number | null;
  forcenebshape?: number | null;
  forceclustshape?: number | null;
  forceclustsky?: number | null;
}

export const VEIL_PAIRS: [RGB, RGB][] = [
  [[0.25, 0.9, 1.02], [1.0, 0.34, 0.52]],
  [[0.32, 1.02, 0.62], [1.06, 0.62, 0.22]],
  [[0.72, 0.26, 1.08], [0.46, 0.95, 0.6]],
  [[1.04, 0.26, 0.44], [0.96, 0.78, 0.3]],
];
const EDGE_PINS: [number, number, number][] = [
  [40, 0.28, 0.1],
  [47, 0.4, 0.29],
  [54, 0.52, 0.48],
];
const GATE_PINS = [0.38, 0.55, 0.72];

export class Regions {
  private readonly cores: RegionCore[] = [];
  private readonly s: Streams;
  skyLock: number | null = null;
  paletteLock: string | null = null;

  constructor(readonly SEED: number, readonly pins: RegionPins = {}) {
    this.s = new Streams(SEED);
  }

  /** Region core; filled iteratively from the last memoised region. */
  core(index: number): RegionCore {
    const want = Math.max(0, Math.floor(index));
    for (let r = this.cores.length; r <= want; r++) {
      const prev = this.cores[r - 1];
      const prev2 = this.cores[r - 2];
      const s = mulberry32(hash2(this.SEED, 0x9e37 + r));
      let palIdx = Math.floor(s() * 13);
      if ((prev && palIdx === prev.palIdx) || (prev2 && palIdx === prev2.palIdx)) palIdx = Math.floor(s() * 13);
      let skyType = skyTypeOf(s());
      if ((prev && skyType === prev.skyType) || (prev2 && skyType === prev2.skyType)) skyType = skyTypeOf(s());
      const density = 0.8 + 0.5 * s();
      const skySeed = 100 * s();
      const nebK = 0.35 + 1.15 * s();
      this.cores.push({ ridx: r, palIdx, skyType, density, skySeed, nebK });
    }
    return this.cores[want];
  }

  /** The region as drawn: the core with the pins and the user's locks applied. */
  regionOf(index: number): Region {
    const c = this.core(index < 0 ? 0 : index);
    let skyType = c.skyType;
    if (this.pins.forcesky != null) skyType = this.pins.forcesky;
    else if (this.skyLock != null) skyType = this.skyLock;
    const pal = this.paletteLock ? presetPalette(this.paletteLock) : LITE_PALETTES[c.palIdx];
    const nebK = this.pins.forcenebk != null ? this.pins.forcenebk : c.nebK;
    return { ...c, skyType, pal, nebK };
  }

  regionOfSector(sector: number): Region {
    return this.regionOf(Math.floor(Math.max(0, sector) / REGION_LEN));
  }

  pickByRegion(region: number, tag: number, pin: number | null | undefined, n: number): number {
    if (pin != null) return pin;
    return this.s.taggedHash(tag, region) % n;
  }

  nebulaForm(region: number): number {
    return this.pickByRegion(region, 0x9eb5, this.pins.forcenebshape, 3);
  }
  clusterForm(region: number): number {
    return this.pickByRegion(region, 0xc105, this.pins.forceclustshape, 3);
  }
  clusterAge(region: number): number {
    return this.pickByRegion(region, 0xc1b0, this.pins.forceclustsky, 2);
  }
  veilPair(region: number): [RGB, RGB] {
    return VEIL_PAIRS[this.pickByRegion(region, 0x7e11, this.pins.forceveilpal, 4)];
  }

  /** Edge character: cell frequency, fill, transition edge. */
  edgeOf(region: number): [number, number, number] {
    if (this.pins.forceedge != null) return EDGE_PINS[this.pins.forceedge];
    const s = this.s.tagged(0xed6e, region);
    const freq = 40 + 14 * s();
    const fill = 0.28 + 0.24 * s();
    const edge = 0.1 + 0.38 * s();
    return [freq, fill, edge];
  }

  /** Encounter gate shared by the five sectors of a region (0.38..0.72). */
  sysGateOf(sector: number): number {
    if (this.pins.forcesysgate != null) return GATE_PINS[this.pins.forcesysgate];
    const h = this.s.taggedHash(0x5ec7, Math.floor(sector / REGION_LEN)) % 1000;
    return 0.38 + (0.34 * h) / 1000;
  }

  /** Pull of the backdrop toward the sky palette (0.16..0.44). */
  bdTintFor(region: number): number {
    const h = this.s.taggedHash(0xbd71, region) % 1000;
    return 0.3 + (h / 1000 - 0.5) * 2 * 0.14;
  }
}
