// The deterministic brain of the mesh and demo engines' forward flight: the
// camera path, the journey-wide nebula look and the landmark schedule are pure
// functions of the seed text and the journey time, so two pages with the same
// seed (clone mode) fly the same journey.
import { makeRng } from './rng';
import { generatePalette, type GeneratedPalette } from './palette';

export type Vec3 = [number, number, number];
export type LandmarkKind = 'system' | 'planet' | 'gasgiant' | 'star' | 'exotic';
export type LandmarkScale = 'far' | 'mid' | 'hero';

export interface Landmark {
  id: string;
  tSpawn: number;
  kind: LandmarkKind;
  scale: LandmarkScale;
  side: -1 | 1;
  /** Drawn for schedule stability; the engines build from `kind` alone. */
  system: boolean;
  lift: number;
}

export interface Region {
  contrast: number;
  density: number;
  palette: GeneratedPalette;
}

export interface JourneySample {
  camPos: Vec3;
  camLook: Vec3;
  readonly region: Region;
}

export const JOURNEY = {
  speed: 8,
  lookAhead: 30,
  lane: { far: 30, mid: 48, hero: 64 } as Record<string, number>,
  lift: 8,
  gapMin: 65,
  gapMax: 130,
  cadence: 240,
  maxLandmarks: 100_000,
} as const;

const SCALES: readonly LandmarkScale[] = ['far', 'mid', 'hero'];
const SIDES: readonly (-1 | 1)[] = [-1, 1];

export class JourneyDirector {
  readonly seed: string;
  private readonly phaseX: number;
  private readonly phaseY: number;
  private readonly regions = new Map<number, Region>();
  private readonly schedule: Landmark[] = [];
  /** The attention gate lives with the schedule so growth slicing cannot change it. */
  private gateOpensAt = -Infinity;

  constructor(seed: string) {
    this.seed = seed;
    const r = makeRng(seed + ':path');
    this.phaseX = r.range(0, Math.PI * 2);
    this.phaseY = r.range(0, Math.PI * 2);
  }

  private pathAt(t: number): Vec3 {
    return [3 * Math.sin(0.02 * t + this.phaseX), 1.5 * Math.sin(0.015 * t + this.phaseY), -JOURNEY.speed * t];
  }

  regionAt(index: number): Region {
    let r = this.regions.get(index);
    if (!r) {
      const palette = generatePalette(makeRng(this.seed + ':region:' + index).next);
      r = { contrast: Math.min(1, Math.max(0, palette.contrast)), density: 0.6, palette };
      this.regions.set(index, r);
    }
    return r;
  }

  sample(t: number): JourneySample {
    const camPos = this.pathAt(t);
    const camLook = this.pathAt(t + JOURNEY.lookAhead / JOURNEY.speed);
    const director = this;
    return {
      camPos,
      camLook,
      // One stable journey-wide look: computed only when read.
      get region() {
        return director.regionAt(0);
      },
    };
  }

  placementFor(lm: Pick<Landmark, 'side' | 'scale' | 'tSpawn'> & { lift?: number }): Vec3 {
    const lane = JOURNEY.lane[lm.scale] ?? JOURNEY.lane.mid;
    return [lm.side * lane, (lm.lift ?? 0) * JOURNEY.lift, -JOURNEY.speed * lm.tSpawn];
  }

  kindFor(rng: { next(): number }): LandmarkKind {
    const r = rng.next();
    if (r < 0.4) return 'system';
    if (r < 0.6) return 'planet';
    if (r < 0.76) return 'gasgiant';
    if (r < 0.9) return 'star';
    return 'exotic';
  }

  private propsFor(i: number): { gap: number; lm: Omit<Landmark, 'tSpawn'> } {
    const r = makeRng(this.seed + ':lm:' + i);
    const gap = r.range(JOURNEY.gapMin, JOURNEY.gapMax);
    let kind = this.kindFor(r);
    const scale = r.pick(SCALES);
    const side = r.pick(SIDES);
    let system = kind === 'system' ? true : r.next() < 0.15;
    const lift = r.range(-1, 1);
    // A hero is always a lone world filling the frame on its close pass.
    if (scale === 'hero' && kind !== 'planet' && kind !== 'gasgiant') {
      kind = side === -1 ? 'planet' : 'gasgiant';
      system = false;
    }
    return { gap, lm: { id: 'lm-' + i, kind, scale, side, system, lift } };
  }

  private growTo(until: number): void {
    let time = this.schedule.length ? this.schedule[this.schedule.length - 1].tSpawn : 0;
    while (time < until && this.schedule.length < JOURNEY.maxLandmarks) {
      const { gap, lm } = this.propsFor(this.schedule.length);
      time += gap;
      const landmark: Landmark = { ...lm, tSpawn: time };
      if (landmark.kind === 'system') {
        if (time < this.gateOpensAt) landmark.kind = 'planet';
        else this.gateOpensAt = time + JOURNEY.cadence;
      }
      this.schedule.push(landmark);
    }
  }

  landmarksInWindow(t0: number, t1: number): Landmark[] {
    this.growTo(t1);
    const s = this.schedule;
    // First index with tSpawn >= t0 (the schedule is sorted by time).
    let lo = 0;
    let hi = s.length;
    while (lo < hi) {
      const m = (lo + hi) >> 1;
      if (s[m].tSpawn < t0) lo = m + 1;
      else hi = m;
    }
    const out: Landmark[] = [];
    for (let i = lo; i < s.length && s[i].tSpawn < t1; i++) out.push({ ...s[i] });
    return out;
  }
}
