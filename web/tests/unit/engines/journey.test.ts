import { describe, expect, test } from 'vitest';
import { JourneyDirector, type Landmark } from '../../../src/js/space/JourneyDirector';
import { QualityManager, QUALITY_PRESETS, type QualityPreset } from '../../../src/js/space/QualityManager';
import { classify, FILL_PROBE, getGpuTier, measureFillMs, placeGpu } from '../../../src/js/space/gpuTier';

describe('journey director', () => {
  test('same seed, same journey however the windows are sliced', () => {
    const a = new JourneyDirector('calyvane');
    const b = new JourneyDirector('calyvane');
    for (const t of [0, 1.5, 77, 3600]) expect(a.sample(t).camPos).toEqual(b.sample(t).camPos);
    expect(a.sample(10).region).toEqual(b.sample(10).region);
    const one = a.landmarksInWindow(0, 5000);
    const sliced: Landmark[] = [];
    for (let t = 0; t < 5000; t += 37) sliced.push(...b.landmarksInWindow(t, Math.min(t + 37, 5000)));
    expect(sliced).toEqual(one);
    expect(new Set(sliced.map((l) => l.id)).size).toBe(sliced.length);
    expect(new JourneyDirector('other').landmarksInWindow(0, 5000)).not.toEqual(one);
  });

  test('path, look point and placement', () => {
    const d = new JourneyDirector('calyvane');
    const s = d.sample(10);
    expect(s.camPos[2]).toBe(-80);
    expect(Math.abs(s.camPos[0])).toBeLessThanOrEqual(3);
    expect(Math.abs(s.camPos[1])).toBeLessThanOrEqual(1.5);
    expect(s.camLook).toEqual(d.sample(10 + 30 / 8).camPos);
    expect(d.placementFor({ side: -1, scale: 'hero', tSpawn: 100, lift: 0.5 })).toEqual([-64, 4, -800]);
    expect(d.placementFor({ side: 1, scale: 'odd' as never, tSpawn: 1 })).toEqual([48, 0, -8]);
    expect(s.region.density).toBe(0.6);
    expect(s.region.contrast).toBeGreaterThanOrEqual(0);
    expect(s.region.contrast).toBeLessThanOrEqual(1);
  });

  test('gaps, cadence and hero rules hold over a long schedule', () => {
    for (const seed of ['calyvane', 'a', 'nova-17']) {
      const d = new JourneyDirector(seed);
      const all = d.landmarksInWindow(0, 40000);
      expect(all[0].tSpawn).toBeGreaterThanOrEqual(65);
      expect(all[0].tSpawn).toBeLessThan(130);
      let lastSystem = -Infinity;
      for (let i = 0; i < all.length; i++) {
        const l = all[i];
        if (i > 0) expect(l.tSpawn - all[i - 1].tSpawn).toBeGreaterThanOrEqual(65);
        if (l.kind === 'system') {
          expect(l.tSpawn - lastSystem).toBeGreaterThanOrEqual(240);
          lastSystem = l.tSpawn;
        }
        if (l.scale === 'hero') {
          expect(['planet', 'gasgiant']).toContain(l.kind);
        }
      }
      // Demoted systems keep their flag: the cadence changed only the kind.
      expect(all.some((l) => l.system && l.kind === 'planet' && l.scale !== 'hero')).toBe(true);
    }
  });

  test('kind weights', () => {
    const d = new JourneyDirector('x');
    const at = (v: number) => d.kindFor({ next: () => v });
    expect([0.1, 0.5, 0.7, 0.8, 0.95].map(at)).toEqual(['system', 'planet', 'gasgiant', 'star', 'exotic']);
  });
});

/** Feeds a series of [fps, seconds] spans at frames of that rate. */
function feed(q: QualityManager, spans: [number, number][]) {
  for (const [fps, secs] of spans) for (let t = 0; t < secs; t += 1 / fps) q.sampleFps(1 / fps);
}

describe('quality manager', () => {
  const make = (tier: number | 'throw' | 'hang', type = 'BENCHMARK') => {
    const changes: string[] = [];
    const q = new QualityManager(
      (p: QualityPreset) => changes.push(p.name),
      async () => {
        if (tier === 'throw') throw new Error('no tables');
        return { type: type as 'BENCHMARK', tier: tier as number };
      },
    );
    return { q, changes };
  };

  test.each([
    [3, 'BENCHMARK', 'high'],
    [2, 'BENCHMARK', 'medium'],
    [1, 'BENCHMARK', 'low'],
    [0, 'BENCHMARK', 'low'],
    [0, 'FALLBACK', 'medium'],
    [0, 'MEASURED', 'low'],
    [3, 'TIMEOUT', 'medium'],
  ])('tier %i of type %s starts at %s', async (tier, type, want) => {
    const { q } = make(tier, type);
    expect((await q.detect(null, false)).name).toBe(want);
    expect(q.base.name).toBe(want);
  });

  test('WebGPU starts high; a lock survives detection', async () => {
    expect((await make(0).q.detect(null, true)).name).toBe('high');
    const { q } = make(3);
    q.setOverride('low');
    expect((await q.detect(null, false)).name).toBe('low');
  });

  test('steps down after 8 s below 28 fps, waits 30 s, then climbs back only to the base', async () => {
    const { q, changes } = make(3);
    await q.detect(null, false);
    feed(q, [[20, 7.5]]);
    expect(q.current.name).toBe('high');
    feed(q, [[20, 1]]);
    expect(q.current.name).toBe('medium');
    feed(q, [[20, 8.6]]);
    expect(q.current.name).toBe('low');
    feed(q, [[20, 20]]);
    expect(q.current.name).toBe('low'); // never below low
    feed(q, [[60, 80]]);
    expect(q.current.name).toBe('low'); // comfort counts from the start, stepping waits for 90 s of it
    feed(q, [[60, 15]]);
    expect(q.current.name).toBe('medium');
    feed(q, [[60, 200]]);
    expect(q.current.name).toBe('high');
    feed(q, [[60, 500]]);
    expect(changes).toEqual(['high', 'medium', 'low', 'medium', 'high']);
  });

  test('a middling rate drains both accounts; brief dips do not step down', async () => {
    const { q } = make(3);
    await q.detect(null, false);
    for (let i = 0; i < 20; i++) feed(q, [[20, 5], [60, 3]]);
    expect(q.current.name).toBe('high');
    feed(q, [[20, 6], [40, 6], [20, 6]]);
    expect(q.current.name).toBe('high');
  });

  test('a medium base never climbs to high; a lock stops scaling; auto keeps the locked base', async () => {
    const { q } = make(2);
    await q.detect(null, false);
    feed(q, [[60, 600]]);
    expect(q.current.name).toBe('medium');
    q.setOverride('low');
    feed(q, [[10, 60], [60, 600]]);
    expect(q.current.name).toBe('low');
    q.setOverride('auto');
    feed(q, [[60, 600]]);
    expect(q.current.name).toBe('low');
    expect(q.base).toBe(QUALITY_PRESETS.low);
    q.setOverride('bogus');
    expect(q.current.name).toBe('low');
    feed(q, [[10, 60]]);
    expect(q.current.name).toBe('low');
    expect(q.low).toBe(0);
  });

  test('presetForTier', () => {
    const q = new QualityManager();
    expect([5, 3, 2, 1, 0, -1, NaN].map((t) => q.presetForTier(t).name)).toEqual(['high', 'high', 'medium', 'low', 'low', 'low', 'low']);
  });
});

describe('GPU tier lookup', () => {
  test.each([
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', 'BENCHMARK', 0],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', 'BENCHMARK', 0],
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0)', 'BENCHMARK', 3],
    ['ANGLE (Intel, Intel(R) UHD Graphics 620 Direct3D11 vs_5_0 ps_5_0)', 'BENCHMARK', 1],
    ['Mystery GPU 9000', 'FALLBACK', 2],
  ])('%s', (name, type, tier) => expect(classify(name)).toMatchObject({ type, tier }));

  test('a name the table cannot place (a masked one) is settled by the fill probe', () => {
    const slow = FILL_PROBE.softwareMs * 3;
    expect(placeGpu('Apple GPU', () => slow)).toMatchObject({ type: 'MEASURED', tier: 0, software: true, fillMs: slow });
    expect(placeGpu('Apple GPU', () => 1)).toMatchObject({ type: 'FALLBACK', tier: 2, fillMs: 1 });
    expect(placeGpu('Apple GPU', () => 1).software).toBeUndefined();
    expect(placeGpu('Apple GPU', () => null)).toEqual({ type: 'FALLBACK', tier: 2, gpu: 'Apple GPU' });
    // A name the table knows is never measured.
    const never = () => {
      throw new Error('measured');
    };
    expect(placeGpu('llvmpipe (LLVM 15.0.6, 256 bits)', never)).toMatchObject({ type: 'BENCHMARK', tier: 0, software: true });
    expect(placeGpu('ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0)', never).software).toBeUndefined();
    expect(measureFillMs(() => null)).toBeNull();
  });

  test('the detected preset keeps what the lookup said of the GPU', async () => {
    const q = new QualityManager(undefined, async () => ({ type: 'MEASURED', tier: 0, software: true, fillMs: 40 }));
    expect((await q.detect(null, false)).name).toBe('low');
    expect(q.gpu).toMatchObject({ software: true, fillMs: 40 });
  });

  test('no context, a failing lookup and a hanging lookup all give the middle tier', async () => {
    expect(await getGpuTier(null)).toMatchObject({ type: 'WEBGL_UNSUPPORTED', tier: 2 });
    expect(await getGpuTier(null, { timeoutMs: 20, lookup: () => new Promise(() => {}) })).toEqual({ type: 'TIMEOUT', tier: 2 });
    const q = new QualityManager(undefined, () => Promise.reject(new Error('x')));
    await expect(q.detect(null, false)).rejects.toThrow('x');
    expect(q.current.name).toBe('medium');
  });
});
