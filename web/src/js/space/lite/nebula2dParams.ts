// Parameters of the 2D nebula renderer: plain data shared by the renderer,
// the wall recipes and the tile baker (no GPU code here).
export type V3 = [number, number, number];

export interface Space2DStar {
  /** x, y in plane pixels (the space of offset + pixel); z on the slices' depth scale. */
  position: V3;
  color: V3;
  falloff: number;
  diffractionSpikeFalloff: number;
  diffractionSpikeScale: number;
}

export interface Space2DParams {
  scale: number;
  offset: [number, number];
  backgroundColor: V3;
  backgroundDepth: number;
  backgroundLacunarity: number;
  backgroundGain: number;
  backgroundDensity: number;
  backgroundOctaves: number;
  backgroundFalloff: number;
  backgroundScale: number;
  backgroundStarDensity: number;
  backgroundStarBrightness: number;
  nebulaNear: number;
  nebulaFar: number;
  nebulaLayers: number;
  nebulaAbsorption: number;
  nebulaLacunarity: number;
  nebulaDensity: number;
  nebulaGain: number;
  nebulaOctaves: number;
  nebulaFalloff: number;
  nebulaEmissiveLow: V3;
  nebulaEmissiveHigh: V3;
  nebulaEmissiveOffset: V3;
  nebulaEmissiveScale: number;
  nebulaAlbedoLow: V3;
  nebulaAlbedoHigh: V3;
  nebulaAlbedoOffset: V3;
  nebulaAlbedoScale: number;
  starLightStrength: number;
  stars: Space2DStar[];
}

export const MAX_LIT_STARS = 1024;

export const SPACE2D_DEFAULTS: Space2DParams = {
  scale: 0.002,
  offset: [0, 0],
  backgroundColor: [0.125, 0.125, 0.25],
  backgroundDepth: 137,
  backgroundLacunarity: 2,
  backgroundGain: 0.5,
  backgroundDensity: 2,
  backgroundOctaves: 8,
  backgroundFalloff: 8,
  backgroundScale: 0.003,
  backgroundStarDensity: 0.05,
  backgroundStarBrightness: 0.125,
  nebulaNear: 0,
  nebulaFar: 500,
  nebulaLayers: 1000,
  nebulaAbsorption: 1,
  nebulaLacunarity: 2,
  nebulaDensity: 0.1,
  nebulaGain: 0.5,
  nebulaOctaves: 7,
  nebulaFalloff: 4,
  nebulaEmissiveLow: [0, 0, 0],
  nebulaEmissiveHigh: [0, 0, 0],
  nebulaEmissiveOffset: [0, 0, 0],
  nebulaEmissiveScale: 1,
  nebulaAlbedoLow: [1, 1, 1],
  nebulaAlbedoHigh: [1, 1, 1],
  nebulaAlbedoOffset: [0, 0, 0],
  nebulaAlbedoScale: 1,
  starLightStrength: 1,
  stars: [],
};

/** Given fields replace the defaults whole. */
export function mergeParams(p: Partial<Space2DParams> | undefined): Space2DParams {
  const out: Space2DParams = { ...SPACE2D_DEFAULTS };
  if (!p) return out;
  for (const k of Object.keys(p) as (keyof Space2DParams)[]) {
    if (p[k] !== undefined) (out as unknown as Record<string, unknown>)[k] = p[k];
  }
  return out;
}

/** Depth of nebula slice i (far to near); at least two slices. */
export function sliceDepth(i: number, p: Pick<Space2DParams, 'nebulaNear' | 'nebulaFar' | 'nebulaLayers'>): number {
  const n = Math.max(2, Math.floor(p.nebulaLayers));
  return p.nebulaFar - (i * (p.nebulaFar - p.nebulaNear)) / (n - 1);
}

/** Mash hash and Alea generator (J. Baagøe's public algorithm): the star carpet's source. */
function mash(): (data: string) => number {
  let n = 0xefc8249d;
  return (data: string) => {
    for (let i = 0; i < data.length; i++) {
      n += data.charCodeAt(i);
      let h = 0.02519603282416938 * n;
      n = h >>> 0;
      h -= n;
      h *= n;
      n = h >>> 0;
      h -= n;
      n += h * 0x100000000;
    }
    return (n >>> 0) * 2.3283064365386963e-10;
  };
}

export function alea(seed: string): () => number {
  const m = mash();
  let s0 = m(' ');
  let s1 = m(' ');
  let s2 = m(' ');
  let c = 1;
  s0 -= m(seed);
  if (s0 < 0) s0 += 1;
  s1 -= m(seed);
  if (s1 < 0) s1 += 1;
  s2 -= m(seed);
  if (s2 < 0) s2 += 1;
  return () => {
    const t = 2091639 * s0 + c * 2.3283064365386963e-10;
    s0 = s1;
    s1 = s2;
    c = t | 0;
    s2 = t - c;
    return s2;
  };
}

export const CARPET = 1024;

/** The 1024 x 1024 star carpet of a seed text: bytes floor(r x 256) in row order. */
export function makeCarpet(seed?: string): Uint8Array {
  const r = alea(seed === undefined || seed === null ? 'alea seed' : seed);
  const out = new Uint8Array(CARPET * CARPET);
  for (let i = 0; i < out.length; i++) out[i] = Math.floor(r() * 256);
  return out;
}

/** Offset split into an integer part and a fraction so strips stay exact crops in float32. */
export function splitOffset(v: number): [number, number] {
  const i = Math.floor(v);
  return [i, v - i];
}
