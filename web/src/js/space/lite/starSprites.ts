// The system star's textures: the photosphere disc with granulation, spots and
// limb darkening, the reflection veil, the zodiacal cone and the flare's
// prominence. Pixels are plain functions (checked in Node); the sprites on
// the disc, veil and cone textures are shared across sectors and never freed
// with one.
import * as THREE from 'three';
import { SHARED_MAPS, ditherStream, glowProfile, parseRgba } from './glow';
import type { Stream } from './seed';
import type { StarClass } from './systemStar';

/** Photosphere radius in half-widths of the disc texture. */
export const RD = 0.4;

/** Unsigned 32-bit linear congruential stream in 0..1 (seed 0 becomes 1). */
export function lcg(seed: number): Stream {
  let s = seed >>> 0 || 1;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

/** Three-octave value noise hashed with a seed, in 0..1. */
function fbm2(x: number, y: number, seed: number): number {
  const h = (i: number, j: number) => {
    let v = Math.imul(i, 374761393) ^ Math.imul(j, 668265263) ^ Math.imul(seed | 0, 1442695041);
    v = Math.imul(v ^ (v >>> 13), 1274126177);
    return ((v ^ (v >>> 16)) >>> 0) / 4294967296;
  };
  let s = 0;
  let a = 0.5;
  let n = 0;
  for (let o = 0; o < 3; o++) {
    const i = Math.floor(x);
    const j = Math.floor(y);
    const fx = x - i;
    const fy = y - j;
    const ux = fx * fx * (3 - 2 * fx);
    const uy = fy * fy * (3 - 2 * fy);
    const top = h(i, j) + (h(i + 1, j) - h(i, j)) * ux;
    const bot = h(i, j + 1) + (h(i + 1, j + 1) - h(i, j + 1)) * ux;
    s += a * (top + (bot - top) * uy);
    n += a;
    x *= 2.03;
    y *= 2.03;
    a *= 0.5;
  }
  return s / n;
}

export interface Spot {
  x: number;
  y: number;
  size: number;
}

/** Spots of an active star: none below activity 0.45, else one to three by chance. */
export function starSpots(act: number, seed: number): Spot[] {
  if (act <= 0.45) return [];
  const u = lcg(seed);
  if (u() >= 0.35 + 0.45 * act) return [];
  const count = 1 + Math.floor(u() * (1 + 2 * act));
  return Array.from({ length: count }, () => {
    const a = 6.283 * u();
    const r = 0.72 * RD * u();
    return { x: r * Math.cos(a), y: r * Math.sin(a), size: RD * (0.06 + 0.1 * u()) };
  });
}

/** Brightness and warmth inside a spot at relative radius u (0 centre, 1 rim). */
export function spotShade(u: number): { k: number; warm: number } {
  if (u >= 1) return { k: 1, warm: 0 };
  const k = u < 0.45 ? 0.4 : u < 0.75 ? 0.4 + ((u - 0.45) / 0.3) * 0.32 : 0.72 + ((u - 0.75) / 0.25) * 0.28;
  return { k, warm: (1 - u) * 0.6 };
}

/** RGBA bytes of a star disc of side n: the glow with a granulated, limb-darkened photosphere. */
export function starDiscPixels(n: number, cls: Pick<StarClass, 'inner' | 'outer'> & { act?: number }, seed: number): Uint8ClampedArray {
  const ci = parseRgba(cls.inner);
  const co = parseRgba(cls.outer);
  const act = cls.act ?? 0.6;
  const gAmp = 0.05 + 0.17 * act;
  const spots = starSpots(act, seed);
  const out = new Uint8ClampedArray(n * n * 4);
  const d = ditherStream(0x9e3779b9);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const dx = ((x + 0.5) / n) * 2 - 1;
      const dy = ((y + 0.5) / n) * 2 - 1;
      const r = Math.min(1, Math.hypot(dx, dy));
      const p = glowProfile(r);
      let R = ci[0] * p.t + co[0] * (1 - p.t);
      let G = ci[1] * p.t + co[1] * (1 - p.t);
      let B = ci[2] * p.t + co[2] * (1 - p.t);
      let A = (ci[3] * p.core + co[3] * p.halo) * 255;
      if (r < RD) {
        const mu = Math.sqrt(1 - (r / RD) ** 2);
        const ld = 1 - 0.6 * (1 - mu);
        const g = (2 * fbm2(16 * dx + 8, 16 * dy + 8, seed) - 1) * gAmp;
        let spot = 1;
        let warm = 0;
        for (const s of spots) {
          const sh = spotShade(Math.hypot(dx - s.x, dy - s.y) / s.size);
          spot *= sh.k;
          warm = Math.max(warm, sh.warm);
        }
        const w = 1 - Math.min(1, Math.max(0, (r - 0.72 * RD) / (0.28 * RD)));
        A *= 1 + w * (ld * (1 + g) * spot - 1);
        R += 18 * warm * w;
        G -= 10 * warm * w;
        B -= 22 * warm * w;
      }
      const dd = d();
      const o = (y * n + x) * 4;
      out[o] = R + dd;
      out[o + 1] = G + dd;
      out[o + 2] = B + dd;
      out[o + 3] = A + dd;
    }
  }
  return out;
}

function sharedTexture(px: Uint8ClampedArray, w: number, h: number, mip = true): THREE.DataTexture {
  const t = new THREE.DataTexture(new Uint8Array(px.buffer), w, h, THREE.RGBAFormat);
  t.generateMipmaps = mip;
  t.minFilter = mip ? THREE.LinearMipmapLinearFilter : THREE.LinearFilter;
  t.magFilter = THREE.LinearFilter;
  t.colorSpace = THREE.SRGBColorSpace;
  t.needsUpdate = true;
  SHARED_MAPS.add(t);
  return t;
}

const discCache = new Map<string, THREE.Texture>();

/** Cache key of a disc: at most eight textures per class over a run. */
export function discKey(cls: Pick<StarClass, 'inner' | 'outer'> & { name?: string; act?: number }, seed: number): string {
  const id = cls.name ?? `${cls.inner},${cls.outer},${cls.act ?? 0.6}`;
  return `${id}|${seed & 7}`;
}

function additive(map: THREE.Texture, alpha: number): THREE.SpriteMaterial {
  return new THREE.SpriteMaterial({ map, transparent: true, opacity: alpha, blending: THREE.AdditiveBlending, depthWrite: false });
}

/** An additive sprite on the cached granulated disc of a class. */
export function starDiscSprite(size: number, cls: StarClass, alpha: number, seed: number, texSize = 256): THREE.Sprite {
  const key = discKey(cls, seed);
  let tex = discCache.get(key);
  if (!tex || !SHARED_MAPS.has(tex)) {
    tex = sharedTexture(starDiscPixels(texSize, cls, seed & 7), texSize, texSize);
    discCache.set(key, tex);
  }
  const s = new THREE.Sprite(additive(tex, alpha));
  s.scale.set(size, size, 1);
  s.userData.halo = 1;
  return s;
}

/** Hash noise of the veil, in 0..1. */
const vh = (x: number, y: number) => {
  const a = Math.imul(x, 374761393) ^ Math.imul(y, 668265263);
  const b = Math.imul(a, 1274126177);
  return (((b ^ (b >>> 13)) >>> 0) & 1023) / 1023;
};
function vnoise(x: number, y: number): number {
  const i = Math.floor(x);
  const j = Math.floor(y);
  const fx = x - i;
  const fy = y - j;
  const ux = fx * fx * (3 - 2 * fx);
  const uy = fy * fy * (3 - 2 * fy);
  const top = vh(i, j) + (vh(i + 1, j) - vh(i, j)) * ux;
  const bot = vh(i, j + 1) + (vh(i + 1, j + 1) - vh(i, j + 1)) * ux;
  return top + (bot - top) * uy;
}
const sstep = (a: number, b: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return t * t * (3 - 2 * t);
};

/** RGBA bytes of the reflection veil: blue streaks under an envelope that is 0 at the rim. */
export function veilPixels(n: number): Uint8ClampedArray {
  const out = new Uint8ClampedArray(n * n * 4);
  const d = ditherStream(0x1234567);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const px = ((x + 0.5) / n) * 2 - 1;
      const py = ((y + 0.5) / n) * 2 - 1;
      const r = Math.hypot(px, py);
      let f = 0;
      let amp = 0.6;
      let fr = 1;
      for (let o = 0; o < 3; o++) {
        f += amp * vnoise(6 * fr * (px + 1), 1.6 * fr * (py + 1));
        amp *= 0.5;
        fr *= 2.1;
      }
      const streak = Math.pow(Math.max(0, (f - 0.26) / 0.74), 1.4);
      const env = Math.exp(-1.7 * r) * (0.55 + 0.45 * vnoise(2 * (px + 1), 2 * (py + 1))) * (1 - sstep(0.5, 0.95, r));
      const a = Math.min(1, 2.1 * streak * env);
      const dd = d();
      const o = (y * n + x) * 4;
      out[o] = 90 + 130 * a + dd;
      out[o + 1] = 130 + 105 * a + dd;
      out[o + 2] = 200 + 55 * a + dd;
      out[o + 3] = 255 * a + dd;
    }
  }
  return out;
}

let veilTex: THREE.Texture | null = null;

/** An additive sprite on the shared veil texture. */
export function reflectionVeil(size: number, alpha: number): THREE.Sprite {
  if (!veilTex || !SHARED_MAPS.has(veilTex)) veilTex = sharedTexture(veilPixels(256), 256, 256);
  const s = new THREE.Sprite(additive(veilTex, alpha));
  s.scale.set(size, size, 1);
  s.userData.halo = 1;
  return s;
}

/** Intensity of the zodiacal cone at (u along 0..1, v across −1..1): exactly 0 at every border. */
export function zodiI(u: number, v: number): number {
  const win = sstep(0, 0.1, u) * (1 - sstep(0.86, 1, u)) * (1 - sstep(0.72, 1, Math.abs(v)));
  return Math.exp(-3.2 * u) * Math.exp(-v * v * (4 + 14 * u)) * win;
}

export function zodiPixels(w = 256, h = 96): Uint8ClampedArray {
  const out = new Uint8ClampedArray(w * h * 4);
  const d = ditherStream(0x51ed);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const I = zodiI(x / (w - 1), (y / (h - 1)) * 2 - 1);
      const o = (y * w + x) * 4;
      out[o] = 255;
      out[o + 1] = 216;
      out[o + 2] = 172;
      out[o + 3] = I > 0 ? 80 * I + d() : 0;
    }
  }
  return out;
}

let zodiTex: THREE.Texture | null = null;

/** The faint zodiacal cone: 2400 × 720, anchored at its star end. */
export function zodiacalSprite(): THREE.Sprite {
  if (!zodiTex || !SHARED_MAPS.has(zodiTex)) zodiTex = sharedTexture(zodiPixels(), 256, 96, false);
  const s = new THREE.Sprite(additive(zodiTex, 0.42));
  s.center.set(0, 0.5);
  s.scale.set(2400, 720, 1);
  s.userData.halo = 1;
  return s;
}

/** The prominence arc's geometry on its 192 × 192 canvas. */
export function prominenceArc(sr: Stream): { radius: number; span: number; width: number; end: number } {
  return { radius: 48 + 18 * sr(), span: Math.PI * (1.12 + 0.1 * sr()), width: 5 + 4 * sr(), end: 1.85 * Math.PI };
}

/** A flare's plasma loop, drawn once per system (owned by the system, freed with it). */
export function prominenceSprite(size: number, sr: Stream): THREE.Sprite | null {
  const arc = prominenceArc(sr);
  const canvas = typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(192, 192) : null;
  const g = canvas?.getContext('2d') as OffscreenCanvasRenderingContext2D | null | undefined;
  if (!canvas || !g) return null;
  g.strokeStyle = 'rgba(255,190,120,0.9)';
  g.lineWidth = arc.width;
  g.lineCap = 'round';
  g.shadowColor = 'rgba(255,140,60,0.9)';
  g.shadowBlur = 13;
  g.beginPath();
  g.arc(96, 120, arc.radius, arc.end - arc.span, arc.end);
  g.stroke();
  const tex = new THREE.CanvasTexture(canvas as unknown as HTMLCanvasElement);
  tex.colorSpace = THREE.SRGBColorSpace;
  const s = new THREE.Sprite(additive(tex, 0));
  s.scale.set(size, size, 1);
  s.userData.halo = 1;
  return s;
}
