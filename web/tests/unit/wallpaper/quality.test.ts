import { describe, expect, test } from 'vitest';
import { DegradeLadder, FrameMeter, pickTileStep, qtier, qpick, startsAtFloor } from '../../../src/js/space/lite/quality';

describe('quality tiers', () => {
  test.each([
    ['MAX ', 2], ['2', 2], ['auto', 1], ['medium', 1], [undefined, 1], [null, 1], ['low', 0], [' Eco', 0],
    ['0', 0], ['1', 1], ['quality', 2], ['high', 2], ['ultra', 1],
  ])('qtier(%j) = %i', (name, want) => expect(qtier(name)).toBe(want));

  test('qpick selects by tier', () => {
    expect([0, 1, 2].map((t) => qpick(t as 0 | 1 | 2, 'a', 'b', 'c'))).toEqual(['a', 'b', 'c']);
  });

  test.each([
    [7680, 16384, 8192, 8192],
    [1920, 16384, 8192, 3840],
    [4000, 16384, 6144, 3840],
    [5000, 0, 8192, 3840], // no device maximum: 4096 stands in
    [5000, 16384, 6144, 5120],
  ])('pickTileStep(%i, %i, %i) = %i', (w, m, t, want) => expect(pickTileStep(w, m, t)).toBe(want));

  // Only where the fill probe found a software rasteriser behind a masked
  // name do the lowest and the balanced tiers start at 0.5 (they step down to
  // it within seconds there, each step a resize of the canvas).
  test.each([
    [0, 'MEASURED', true, true],
    [1, 'MEASURED', true, true],
    [2, 'MEASURED', true, false],
    [1, 'MEASURED', false, false],
    [1, 'BENCHMARK', true, false],
    [0, 'FALLBACK', undefined, false],
  ] as const)('tier %i on a %s renderer (software %s) starts at the floor: %s', (tier, type, software, want) => {
    expect(startsAtFloor(tier, { type, software })).toBe(want);
  });
});

/** Runs the ladder over a series of per-second frame rates (60 ticks of 1/60 s each). */
function run(l: DegradeLadder, fpsSeries: (number | null)[], extra: { gpuMs?: number; minInterval?: number; busyAt?: Set<number> } = {}) {
  const log: string[] = [];
  fpsSeries.forEach((fps, sec) => {
    for (let i = 0; i < 60; i++) {
      const c = l.tick(1 / 60, { fps, minInterval: extra.minInterval ?? 0, gpuMs: extra.gpuMs ?? 0, busy: !!extra.busyAt?.has(sec) });
      if (c) log.push(`${sec}:${c.dir}:${c.factor}`);
    }
  });
  return log;
}

describe('degrade ladder', () => {
  test('two bad seconds drop one step; the drops walk down to 0.5 and stop', () => {
    const l = new DegradeLadder();
    const log = run(l, Array(14).fill(20));
    expect(log.map((x) => x.split(':').slice(1).join(':'))).toEqual(['down:0.85', 'down:0.7', 'down:0.6', 'down:0.5']);
    expect(l.scale).toBe(0.5);
  });

  test('ten good seconds with the GPU fine bring one step back', () => {
    const l = new DegradeLadder();
    run(l, [20, 20, 20]);
    expect(l.factor).toBe(0.85);
    expect(run(l, Array(9).fill(60))).toEqual([]);
    expect(run(l, [60]).length).toBe(1);
    expect(l.factor).toBe(1);
  });

  test('a busy GPU keeps the scale down even at a good frame rate', () => {
    const l = new DegradeLadder();
    run(l, [20, 20, 20]);
    expect(run(l, Array(20).fill(60), { gpuMs: 12 })).toEqual([]);
    expect(l.factor).toBe(0.85);
  });

  test('between the thresholds both counts reset, so the scale settles', () => {
    const l = new DegradeLadder();
    expect(run(l, [20, 50, 20, 50, 20, 50])).toEqual([]);
  });

  test('judged by wall time: a frame of seconds moves one step at once, the next one another', () => {
    const l = new DegradeLadder();
    const slow = { fps: 0.11, minInterval: 0, gpuMs: 0, busy: false };
    expect(l.tick(9, slow)).toEqual({ dir: 'down', factor: 0.85, cap: 60 });
    expect(l.tick(9, slow)).toEqual({ dir: 'down', factor: 0.7, cap: 60 });
    // A bake in flight holds it as before; the quiet lasts two seconds of wall time, not forty frames.
    const b = new DegradeLadder();
    b.tick(0.05, { ...slow, busy: true });
    expect(b.tick(1, slow)).toBeNull();
    expect(b.tick(3, slow)).toEqual({ dir: 'down', factor: 0.85, cap: 60 });
  });

  test('a tile bake never triggers a drop', () => {
    const l = new DegradeLadder();
    expect(run(l, Array(6).fill(10), { busyAt: new Set([0, 1, 2, 3, 4, 5]) })).toEqual([]);
    expect(l.factor).toBe(1);
  });

  test('the target follows the frame cap', () => {
    const l = new DegradeLadder();
    // cap 30 (min interval 1000/30 - 2): 25 fps is above 0.8 x 30 = 24, no drop.
    expect(run(l, Array(6).fill(25), { minInterval: 1000 / 30 - 2 })).toEqual([]);
    expect(run(l, Array(2).fill(20), { minInterval: 1000 / 30 - 2 }).length).toBe(1);
  });

  test('no measurement, no decision; auto off returns to full scale at once', () => {
    const l = new DegradeLadder();
    expect(run(l, Array(5).fill(null))).toEqual([]);
    run(l, [20, 20, 20, 20, 20]);
    expect(l.step).toBe(2);
    l.setAuto(false);
    expect(l.scale).toBe(1);
    expect(run(l, [5, 5, 5])).toEqual([]);
  });

  test('the lowest tier goes below 0.5 only while under half the cap, and back up once well above it', () => {
    const low = DegradeLadder.forTier(0);
    // 40 fps: under 80 % of 60, over half of it: the ordinary steps only.
    run(low, Array(14).fill(40));
    expect(low.scale).toBe(0.5);
    expect(run(low, Array(10).fill(40))).toEqual([]);
    // Still slow at 0.5 (20 fps): two more steps, and no further.
    expect(run(low, Array(10).fill(20)).map((x) => x.split(':').slice(1).join(':'))).toEqual(['down:0.42', 'down:0.35']);
    expect(low.scale).toBe(0.35);
    // 36 fps is over 1.15 x 30: ten such seconds bring one deep step back; at 0.5 they hold.
    expect(run(low, Array(30).fill(36)).map((x) => x.split(':').slice(1).join(':'))).toEqual(['up:0.42', 'up:0.5']);
    // Under a frame cap of 30 the half mark is 15 fps.
    const capped = DegradeLadder.forTier(0);
    run(capped, Array(14).fill(20), { minInterval: 1000 / 30 - 2 });
    expect(capped.scale).toBe(0.5);
    run(capped, Array(4).fill(14), { minInterval: 1000 / 30 - 2 });
    expect(capped.scale).toBe(0.35);
  });

  test.each([1, 2] as const)('tier %i stops at 0.5 however slow', (tier) => {
    const l = DegradeLadder.forTier(tier);
    run(l, Array(30).fill(5));
    expect(l.scale).toBe(0.5);
    expect(l.factor).toBe(0.5);
  });

  test.each([[0.2, 0.5], [0.75, 0.75], [2, 1], [NaN, 1], ['x', 1]])('ceiling %j -> %f', (v, want) => {
    const l = new DegradeLadder();
    l.setCeiling(v);
    expect(l.ceiling).toBe(want);
  });
});

describe('frame meter', () => {
  test('fps from raw gaps; a 500 ms stall shows up', () => {
    const m = new FrameMeter();
    for (let i = 0; i < 31; i++) m.frame(16.67);
    expect(m.fps).toBeCloseTo(60, 0);
    m.frame(500);
    m.frame(16.67);
    expect(m.fps!).toBeLessThan(4);
  });

  test('the presentation interval latches only on a repeated shorter period', () => {
    const m = new FrameMeter();
    m.frame(8.33);
    expect(m.interval).toBeCloseTo(1000 / 60, 5);
    m.frame(8.4);
    expect(m.interval).toBe(8.4);
  });
});
