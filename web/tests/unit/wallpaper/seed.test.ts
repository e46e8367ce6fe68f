import { describe, expect, test } from 'vitest';
import { fnv1a, hash2, mulberry32, seedFromText, Streams } from '../../../src/js/space/lite/seed';
import { makeRng, xmur3 } from '../../../src/js/space/rng';

// Reference values computed by an independent big-integer implementation.
describe('hash2', () => {
  test.each([
    [0, 0, 1415913961],
    [123, 1, 2268376679],
    [124, 0, 4090962484],
    [4294967295, 7, 578990545],
    [1, 0x9e37, 3929624803],
    [2166136261, 12345, 678794169],
  ])('hash2(%i, %i) = %i', (a, b, want) => {
    expect(hash2(a, b)).toBe(want);
  });

  test('the index enters by multiplication: (S, i+1) and (S+1, i) differ', () => {
    for (const S of [0, 1, 123, 0xffffffff, 2166136261]) {
      for (let i = 0; i < 200; i++) expect(hash2(S, i + 1)).not.toBe(hash2((S + 1) >>> 0, i));
    }
  });

  test('results stay unsigned 32-bit for negative and oversized inputs', () => {
    for (const [a, b] of [[-1, -1], [2 ** 40, 3], [5, -7]]) {
      const h = hash2(a, b);
      expect(Number.isInteger(h) && h >= 0 && h <= 0xffffffff).toBe(true);
    }
    expect(hash2(-1, 7)).toBe(hash2(4294967295, 7));
  });
});

describe('mulberry32', () => {
  test.each([
    [0, [0.26642920868471265, 0.0003297457005828619, 0.2232720274478197]],
    [1, [0.6270739405881613, 0.002735721180215478, 0.5274470399599522]],
    [123, [0.7872516233474016, 0.1785435655619949, 0.49531551403924823]],
    [4294967295, [0.8964226141106337, 0.189478256739676, 0.7156526781618595]],
  ])('seed %i gives the reference sequence', (seed, want) => {
    const r = mulberry32(seed);
    expect([r(), r(), r()]).toEqual(want);
  });

  test('draws lie in [0, 1)', () => {
    const r = mulberry32(987654321);
    for (let i = 0; i < 10000; i++) {
      const v = r();
      expect(v >= 0 && v < 1).toBe(true);
    }
  });
});

describe('seed text', () => {
  test.each([
    ['123', 123],
    ['4294967297', 1],
    ['4294967296', 0],
    ['007', 7],
    ['99999999999999999999', 1661992960], // beyond 2^53: the double's value, mod 2^32
    ['18446744073709551617', 0], // 2^64 + 1 rounds to 2^64 as a double
    ['abc', 440920331],
    ['calyvane', 297101754],
    ['', 2166136261],
    ['12a', fnv1a('12a')],
    [' 12', fnv1a(' 12')],
  ])('%j gives SEED %i', (text, want) => {
    expect(seedFromText(text)).toBe(want);
  });

  test('a digit run too long for a double is hashed, not collapsed to one universe', () => {
    const a = '9'.repeat(400);
    const b = '8'.repeat(400);
    expect(seedFromText(a)).toBe(fnv1a(a));
    expect(seedFromText(a)).not.toBe(seedFromText(b));
  });
});

describe('stream forms', () => {
  test('xor, tagged and hash-fraction streams follow their definitions', () => {
    const s = new Streams(42);
    expect(s.xor(7, 0xd00f)()).toBe(mulberry32(hash2(42, 7 ^ 0xd00f))());
    expect(s.tagged(0xd7e1, 7)()).toBe(mulberry32(hash2(hash2(42, 0xd7e1), 7))());
    expect(s.hashFrac(7, 0x6201)).toBe((hash2(42, 7 ^ 0x6201) % 1000) / 1000);
  });

  test('xmur3 string streams are stable', () => {
    expect(xmur3('calyvane')).toBe(xmur3('calyvane'));
    expect(xmur3('a')).not.toBe(xmur3('b'));
    const r = makeRng('seed');
    const v = r.int(3, 5);
    expect(v >= 3 && v <= 5).toBe(true);
    expect(Number.isFinite(r.gaussian(0, 1))).toBe(true);
  });
});
