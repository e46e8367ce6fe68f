// The universe seed and its random streams. Every number here is an unsigned
// 32-bit integer computed with Math.imul and >>> 0, so the same seed gives the
// same universe on every machine and every run.

export const TWO32 = 4294967296;

/** FNV-1a over the UTF-16 code units of a text, as an unsigned 32-bit value. */
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

/**
 * The universe seed of a seed text: a text of decimal digits is its numeric
 * value reduced modulo 2^32; any other text is hashed. A digit run so long that
 * it overflows a double (more than about 309 digits) would otherwise collapse
 * every such seed to one universe, so it is hashed like any other text.
 */
export function seedFromText(text: string): number {
  if (/^[0-9]+$/.test(text)) {
    const v = Number(text);
    if (Number.isFinite(v)) return (v % TWO32) >>> 0;
  }
  return fnv1a(text);
}

/** Mixes two 32-bit values; the second enters by multiplication. */
export function hash2(a: number, b: number): number {
  let h = (a ^ 0x9e3779b9) >>> 0;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  h = (h ^ (h >>> 13)) >>> 0;
  h = (h + Math.imul(b, 0xc2b2ae35)) >>> 0;
  h = Math.imul(h ^ (h >>> 15), 0x27d4eb2f) >>> 0;
  return (h ^ (h >>> 16)) >>> 0;
}

export type Stream = () => number;

/** mulberry32: 32-bit state, each call advances it and returns a float in [0, 1). */
export function mulberry32(seed: number): Stream {
  let a = seed | 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / TWO32;
  };
}

/** Streams and hashes of one universe, named by the forms the features use. */
export class Streams {
  constructor(readonly SEED: number) {}
  /** The main chain of a sector (or any stream seeded by hash2(SEED, i)). */
  main(i: number): Stream {
    return mulberry32(hash2(this.SEED, i));
  }
  /** XOR stream of a tag: mulberry32(hash2(SEED, i ^ tag)). */
  xor(i: number, tag: number): Stream {
    return mulberry32(hash2(this.SEED, (i ^ tag) >>> 0));
  }
  /** Tagged stream: mulberry32(hash2(hash2(SEED, tag), i)). */
  tagged(tag: number, i: number): Stream {
    return mulberry32(hash2(hash2(this.SEED, tag), i));
  }
  /** Tagged hash: hash2(hash2(SEED, tag), i). */
  taggedHash(tag: number, i: number): number {
    return hash2(hash2(this.SEED, tag), i);
  }
  /** Stream-free fraction: (hash2(SEED, i ^ tag) mod 1000) / 1000. */
  hashFrac(i: number, tag: number): number {
    return (hash2(this.SEED, (i ^ tag) >>> 0) % 1000) / 1000;
  }
}

/** A seed text for the lite engine when none is given: an integer below 10^9. */
export function randomSeedInteger(): string {
  return String(Math.floor(Math.random() * 1e9));
}
