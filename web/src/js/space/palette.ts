// Named palettes of the palette lock and the harmonic palette generator.
export type RGB = [number, number, number];
export interface Palette {
  a: RGB;
  b: RGB;
  c: RGB;
}

export const NAMED_PRESETS: Record<string, Palette> = {
  turquoise_purple: { a: [0.05, 0.55, 0.65], b: [0.45, 0.15, 0.75], c: [1.0, 0.45, 0.85] },
  emerald_magenta: { a: [0.05, 0.7, 0.45], b: [0.55, 0.1, 0.7], c: [0.2, 0.55, 1.0] },
  lava_ocean: { a: [0.9, 0.35, 0.08], b: [0.05, 0.3, 0.7], c: [1.0, 0.7, 0.2] },
  gold_steel: { a: [0.95, 0.7, 0.25], b: [0.15, 0.35, 0.6], c: [1.0, 0.85, 0.55] },
  crimson_warp: { a: [0.85, 0.08, 0.12], b: [0.4, 0.05, 0.45], c: [1.0, 0.4, 0.3] },
};

export function presetPalette(name: unknown): Palette {
  return (typeof name === 'string' && Object.hasOwn(NAMED_PRESETS, name))
    ? NAMED_PRESETS[name]
    : NAMED_PRESETS.turquoise_purple;
}

export function hsl(h: number, s: number, l: number): RGB {
  const f = (n: number) => {
    const k = (n + h * 12) % 12;
    const a = s * Math.min(l, 1 - l);
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

export interface GeneratedPalette extends Palette {
  bg: RGB;
  contrast: number;
}

export function generatePalette(rng: () => number): GeneratedPalette {
  const h = rng();
  const scheme = Math.floor(rng() * 3);
  const hues =
    scheme === 0 ? [h, h + 0.5, h + 0.08] : scheme === 1 ? [h, h + 1 / 3, h + 2 / 3] : [h, h + 0.08, h + 0.92];
  const [h1, h2, h3] = hues.map((x) => x % 1);
  const s = 0.7 + 0.25 * rng();
  const a = hsl(h1, s, 0.4 + 0.12 * rng());
  const b = hsl(h2, s, 0.36 + 0.12 * rng());
  const cs = 0.8 + 0.2 * rng();
  const c = hsl(h3, cs, 0.6 + 0.12 * rng());
  const bs = 0.4 + 0.3 * rng();
  const bg = hsl(h, bs, 0.02 + 0.04 * rng());
  const contrast = rng();
  return { a, b, c, bg, contrast };
}
