// Wall recipes: a seed text, a picture size and a colour preset become the
// full parameter set of the 2D nebula renderer, deterministically. The order
// of the draws below defines the walls of every existing universe: a field
// added or moved changes them all.
import { getPreset, getRandomPreset, SKYBOX_PRESETS, type RGB3 } from './skyboxPresets';
import type { Space2DParams, Space2DStar } from './nebula2dParams';

export const RENDERER_GLOBAL = 'space-scene-2d';

export interface RecipeOptions {
  seed?: string;
  presetId?: string;
  nebulaLow?: RGB3;
  nebulaHigh?: RGB3;
  starColor?: RGB3;
  maxStars?: number;
  starRayLength?: number;
  starRaySharpness?: number;
  starLightStrength?: number;
  scale?: number;
  nebulaOctaves?: number;
  nebulaLacunarity?: number;
  nebulaGain?: number;
  backgroundColor?: RGB3;
  backgroundStarDensity?: number;
  backgroundStarBrightness?: number;
  backgroundScale?: number;
  backgroundOctaves?: number;
  backgroundLacunarity?: number;
  backgroundFalloff?: number;
  backgroundDensity?: number;
  backgroundGain?: number;
  backgroundDepth?: number;
  nebulaEmissiveScale?: number;
}

/** The recipe's renderer fields; the noise offsets keep the renderer's defaults. */
export type RecipeParams = Omit<Space2DParams, 'nebulaEmissiveOffset' | 'nebulaAlbedoOffset'>;

export interface Recipe {
  seed: string;
  params: RecipeParams;
  starCount: number;
}

/** What a renderer module offers under its global name. */
export interface RendererModule {
  Space2D: new (carpetSeed?: string, shared?: unknown) => {
    render(w: number, h: number, p: Partial<Space2DParams>): HTMLCanvasElement | OffscreenCanvas;
    readonly canvas: HTMLCanvasElement | OffscreenCanvas;
    dispose?: () => void;
  };
}

export interface GenerateResult extends Recipe {
  canvas: HTMLCanvasElement | OffscreenCanvas;
  glCanvas: HTMLCanvasElement | OffscreenCanvas;
  readonly dataUrl: string;
}

/** The 31-multiplier string hash of a seed text (never 0). */
export function seedHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h === 0 ? 1 : h;
}

/** xorshift32 (13, 17, 5) started from a state; each draw is state / 2^32. */
export function xorshift32(state: number): () => number {
  let x = state >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
}

const given = (c: RGB3 | undefined): c is RGB3 => Array.isArray(c) && c.length === 3;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const has = (o: RecipeOptions, k: keyof RecipeOptions) => o[k] !== undefined && o[k] !== null;

function randomSeedText(): string {
  return Math.floor(Math.random() * 4294967296).toString(16);
}

/** The renderer parameters of a recipe, without rendering. */
export function buildParams(width: number, height: number, options: RecipeOptions = {}): Recipe {
  const o = options;
  const seed = typeof o.seed === 'string' && o.seed !== '' ? o.seed : randomSeedText();
  let preset = SKYBOX_PRESETS[0];
  if (o.presetId !== undefined && o.presetId !== null) {
    const p = getPreset(o.presetId);
    // A wrong recipe is never substituted: a tile in another preset's colours
    // would silently pass for the one asked for.
    if (!p) throw new Error('unknown skybox preset: ' + o.presetId);
    preset = p;
  }
  const low = given(o.nebulaLow) ? o.nebulaLow : preset.nebulaLow;
  const high = given(o.nebulaHigh) ? o.nebulaHigh : preset.nebulaHigh;
  const starBase = given(o.starColor) ? o.starColor : preset.starColor;

  const rnd = xorshift32(seedHash(seed));
  const U = (a: number, b: number) => a + (b - a) * rnd();

  // 1. Where on the infinite plane the picture lies.
  const offset: [number, number] = [U(-5e6, 5e6) - width / 2, U(-5e6, 5e6) - height / 2];
  // 2. Depth range and slice count.
  const near = U(0, 100);
  const far = 300 + U(0, 400);
  const layers = Math.floor(2 * (far - near));
  // 3. Reflectance around the base colours.
  const albLow = low.map((c) => clamp01(c + U(-0.03, 0.03))) as RGB3;
  const albHigh = high.map((c) => clamp01(c + U(-0.03, 0.03))) as RGB3;
  // 4. Gas body.
  const nebulaDensity = ((50 + U(0, 100)) / layers) * 0.2;
  const nebulaFalloff = 256 + U(0, 1024);
  const nebulaAbsorption = 0.8 + U(0, 0.5);
  const nebulaAlbedoScale = U(0.5, 8);
  // 5. Field character; options replace the values, never the draws.
  const fScale = U(0.0014, 0.0032);
  const fLac = U(1.8, 2.6);
  const fGain = U(0.42, 0.62);
  const fOct = 6 + Math.floor(U(0, 3));
  const glow = rnd() < 0.35;
  // 6. Bright stars.
  const maxStars = typeof o.maxStars === 'number' && Number.isFinite(o.maxStars) ? o.maxStars : 3;
  const rayLen = typeof o.starRayLength === 'number' ? o.starRayLength : 1;
  const raySharp = typeof o.starRaySharpness === 'number' ? o.starRaySharpness : 800;
  const starCount = Math.max(1, Math.floor(U(1, maxStars + 1)));
  const stars: Space2DStar[] = [];
  for (let i = 0; i < starCount; i++) {
    const intensity = 0.6 + U(0, 0.5);
    const color = starBase.map((c) => clamp01(clamp01(c + U(-0.05, 0.05)) * intensity)) as RGB3;
    const x = offset[0] + U(0.15, 0.85) * width;
    const y = offset[1] + U(0.15, 0.85) * height;
    const z = near + U(0.3, 0.7) * (far - near);
    const falloff = 100 + U(-25, 25);
    const spikeFalloff = raySharp + U(-100, 200);
    const spikeScale = Math.max(0, rayLen * U(0.5, 2));
    stars.push({ position: [x, y, z], color, falloff, diffractionSpikeFalloff: spikeFalloff, diffractionSpikeScale: spikeScale });
  }
  // 7. Background, each draw skipped when the option gives the field.
  const bg = (k: keyof RecipeOptions, a: number, b: number): number => (has(o, k) ? (o[k] as number) : U(a, b));
  const backgroundStarDensity = bg('backgroundStarDensity', 0.006, 0.018);
  const backgroundStarBrightness = bg('backgroundStarBrightness', 0.08, 0.16);
  const backgroundScale = bg('backgroundScale', 0.0018, 0.0055);
  const backgroundOctaves = has(o, 'backgroundOctaves') ? (o.backgroundOctaves as number) : 6 + Math.floor(U(0, 4));
  const backgroundLacunarity = bg('backgroundLacunarity', 1.8, 2.5);
  const backgroundFalloff = bg('backgroundFalloff', 5, 14);
  const backgroundDensity = bg('backgroundDensity', 1.2, 3.0);
  const backgroundGain = bg('backgroundGain', 0.42, 0.62);
  const backgroundDepth = bg('backgroundDepth', 90, 200);
  // 8. Self-glow: the last draws of the stream, so whether a wall glows
  // changes none of its other parameters. One factor per colour keeps the hue.
  const nebulaEmissiveScale = bg('nebulaEmissiveScale', 0.6, 2.2);
  let emHigh: RGB3 = [0, 0, 0];
  let emLow: RGB3 = [0, 0, 0];
  if (glow) {
    const kh = U(0.15, 0.55);
    emHigh = high.map((c) => clamp01(c * kh)) as RGB3;
    const kl = U(0.06, 0.22);
    emLow = low.map((c) => clamp01(c * kl)) as RGB3;
  }

  // The darkest plane takes the recipe's hue at a fixed black level (mean 0.25 / 3).
  let backgroundColor: RGB3;
  if (given(o.backgroundColor)) backgroundColor = o.backgroundColor;
  else {
    const mean = (low[0] + low[1] + low[2]) / 3;
    const k = mean > 0 ? 0.25 / 3 / mean : 0;
    backgroundColor = low.map((c) => Math.min(1, c * k)) as RGB3;
  }

  const params: RecipeParams = {
    scale: has(o, 'scale') ? (o.scale as number) : fScale,
    nebulaOctaves: has(o, 'nebulaOctaves') ? (o.nebulaOctaves as number) : fOct,
    nebulaLacunarity: has(o, 'nebulaLacunarity') ? (o.nebulaLacunarity as number) : fLac,
    nebulaGain: has(o, 'nebulaGain') ? (o.nebulaGain as number) : fGain,
    offset,
    nebulaNear: near,
    nebulaFar: far,
    nebulaLayers: layers,
    nebulaAlbedoLow: albLow,
    nebulaAlbedoHigh: albHigh,
    nebulaDensity,
    nebulaFalloff,
    nebulaAbsorption,
    nebulaAlbedoScale,
    backgroundColor,
    backgroundStarDensity,
    backgroundStarBrightness,
    backgroundScale,
    backgroundOctaves,
    backgroundLacunarity,
    backgroundFalloff,
    backgroundDensity,
    backgroundGain,
    backgroundDepth,
    nebulaEmissiveScale,
    nebulaEmissiveLow: emLow,
    nebulaEmissiveHigh: emHigh,
    starLightStrength: typeof o.starLightStrength === 'number' ? o.starLightStrength : 30,
    stars,
  };
  return { seed, params, starCount };
}

function rendererModule(): RendererModule {
  const lib = (globalThis as Record<string, unknown>)[RENDERER_GLOBAL] as RendererModule | undefined;
  if (!lib || typeof lib.Space2D !== 'function') throw new Error('Библиотека space-scene-2d не загружена');
  return lib;
}

export class SkyboxGenerator {
  private currentSeed: string | null = null;
  private lastResult: GenerateResult | null = null;

  /** `shared` is handed to every renderer instance (the worker's one reused drawing context). */
  constructor(private readonly shared?: unknown) {}

  buildParams(width: number, height: number, options: RecipeOptions = {}): Recipe {
    return buildParams(width, height, options);
  }

  generate(width: number, height: number, options: RecipeOptions = {}): GenerateResult {
    const recipe = buildParams(width, height, options);
    const lib = rendererModule();
    const r = new lib.Space2D('carpet_' + recipe.seed, this.shared);
    let canvas: HTMLCanvasElement | OffscreenCanvas;
    try {
      canvas = r.render(width, height, recipe.params);
    } finally {
      // The renderer's GPU resources go now; only the 2D copy is kept.
      r.dispose?.();
    }
    const glCanvas = r.canvas;
    let url: string | null = null;
    const result: GenerateResult = {
      ...recipe,
      canvas,
      glCanvas,
      get dataUrl() {
        if (url === null) {
          const c = canvas as HTMLCanvasElement;
          url = typeof c.toDataURL === 'function' ? c.toDataURL('image/png') : '';
        }
        return url;
      },
    };
    this.currentSeed = recipe.seed;
    this.lastResult = result;
    return result;
  }

  generateWithSeed(seed: string, width: number, height: number, options: RecipeOptions = {}): GenerateResult {
    return this.generate(width, height, { ...options, seed });
  }

  generateRandom(width: number, height: number, options: RecipeOptions = {}): GenerateResult {
    const p = getRandomPreset();
    return this.generate(width, height, { ...options, nebulaLow: p.nebulaLow, nebulaHigh: p.nebulaHigh, starColor: p.starColor });
  }

  getCurrentSeed(): string | null {
    return this.currentSeed;
  }

  getLastResult(): GenerateResult | null {
    return this.lastResult;
  }

  getPreset(id: string) {
    return getPreset(id);
  }

  getRandomPreset() {
    return getRandomPreset();
  }
}
