// Hue lock: wide, faint, persistent additive glows take their colour from the
// region's nebula palette, so they read as part of the backdrop instead of
// tinting it. Stars, cores and jets keep their own colours.
import type { Palette, RGB } from '../palette';

export interface GlowRGB {
  /** "rgba(r,g,b," of the palette's mid tone; the caller appends its alpha and ")". */
  inner: string;
  /** The same of its dark tone. */
  outer: string;
  bRaw: RGB;
  aRaw: RGB;
}

const byte = (v: number) => Math.round(Math.min(1, Math.max(0, v)) * 255);
const prefix = (c: RGB) => `rgba(${byte(c[0])},${byte(c[1])},${byte(c[2])},`;

/** The glow colours of a region from its nebula palette (the engine supplies the region's palette). */
export function regionGlowRGB(pal: Palette): GlowRGB {
  return { inner: prefix(pal.b), outer: prefix(pal.a), bRaw: pal.b, aRaw: pal.a };
}

/** A tone scaled to unit luminance (floored at 0.12), for glows computed into pixels: only the hue moves. */
export function unitLuma(c: RGB): RGB {
  const l = Math.max(0.12, 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]);
  return [c[0] / l, c[1] / l, c[2] / l];
}
