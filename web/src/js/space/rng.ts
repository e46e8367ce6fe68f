// Text-seeded random streams for the other engines and the page's random seed.
import { mulberry32 } from './lite/seed';

/** First output of the xmur3 string hash. */
export function xmur3(text: string): number {
  let h = (1779033703 ^ text.length) >>> 0;
  for (let i = 0; i < text.length; i++) {
    h = Math.imul(h ^ text.charCodeAt(i), 3432918353);
    h = ((h << 13) | (h >>> 19)) >>> 0;
  }
  h = Math.imul(h ^ (h >>> 16), 2246822507);
  h = Math.imul(h ^ (h >>> 13), 3266489909);
  return (h ^ (h >>> 16)) >>> 0;
}

export interface Rng {
  next(): number;
  range(a: number, b: number): number;
  int(a: number, b: number): number;
  pick<T>(list: readonly T[]): T;
  gaussian(mean: number, std: number): number;
}

export function makeRng(text: string): Rng {
  const next = mulberry32(xmur3(text));
  return {
    next,
    range: (a, b) => a + (b - a) * next(),
    int: (a, b) => Math.floor(a + (b - a + 1) * next()),
    pick: (list) => list[Math.floor(next() * list.length)],
    gaussian: (mean, std) => {
      let u = 0;
      let v = 0;
      while (u === 0) u = next();
      while (v === 0) v = next();
      return mean + std * Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * v);
    },
  };
}

/** Up to 8 base-36 characters of a fresh random number. */
export function randomSeed(): string {
  const s = Math.random().toString(36).slice(2, 10);
  return s || '0';
}
