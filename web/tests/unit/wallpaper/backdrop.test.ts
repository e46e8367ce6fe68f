import { describe, expect, test } from 'vitest';
import {
  derivePal, driftPal, hueDrift, hueOf, hueRotate, poolCapacity, poolKey, presetForRegion, provisionalPal, stepDown,
  stripPixelsPin, tileSeed, tilePal, TileClient, tileWidthPin, WallFade, type WorkerLike,
} from '../../../src/js/space/lite/backdrop';
import { backdropPlan } from '../../../src/js/space/lite/backdropTier';
import { FramePace, PAGE_BAKE_WALL_LIMIT_MS, SlowBake, startsAtGrant } from '../../../src/js/space/lite/tilePace';
import { PRESET_IDS } from '../../../src/js/space/lite/skyboxPresets';
import { Regions } from '../../../src/js/space/lite/regions';
import type { RGB } from '../../../src/js/space/palette';

class FakeWorker implements WorkerLike {
  posted: Record<string, unknown>[] = [];
  terminated = false;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { message?: string }) => void) | null = null;
  postMessage(m: unknown) {
    this.posted.push(m as Record<string, unknown>);
  }
  terminate() {
    this.terminated = true;
  }
}

class FakeBitmap {
  closed = false;
  constructor(
    readonly width = 3840,
    readonly height = 2160,
  ) {}
  close() {
    this.closed = true;
  }
}

function client(opts: { size?: { w: number; h: number }; failStart?: boolean; bound?: Set<string>; page?: boolean } = {}) {
  const workers: FakeWorker[] = [];
  const pages: FakeWorker[] = [];
  const logs: string[] = [];
  const freed: string[] = [];
  const baked: string[] = [];
  let clock = 1000;
  const size = opts.size ?? { w: 3840, h: 2160 };
  const c = new TileClient<{ name: string; bmp: FakeBitmap }>({
    SEED: 12345,
    makeWorker: () => {
      if (opts.failStart) throw new Error('no module workers');
      const w = new FakeWorker();
      workers.push(w);
      return w;
    },
    makePageBaker: opts.page
      ? () => {
          const w = new FakeWorker();
          pages.push(w);
          return w;
        }
      : undefined,
    size: () => size,
    log: (l) => logs.push(l),
    adopt: (bmp, res) => ({ name: String(res.peak), bmp: bmp as unknown as FakeBitmap }),
    free: (item) => freed.push(item.name),
    isBound: (k) => opts.bound?.has(k) ?? false,
    onTileBaked: (k) => baked.push(k),
    now: () => clock,
  });
  const answer = (w: FakeWorker, i: number, extra: Record<string, unknown> = {}) => {
    const id = w.posted[i].id;
    const bitmap = new FakeBitmap();
    w.onmessage!({
      data: {
        id, bitmap, col: [0.4, 0.1, 0.3], gain: 1.4, peak: 200 + i, holes: 0.31,
        ms: { roll: 1, gen: 2, stats: 3, flip: 4, strips: 24, stripMed: 5, stripMax: 6 }, unscored: false, ...extra,
      },
    });
    return bitmap;
  };
  return { c, workers, pages, logs, freed, baked, answer, advance: (ms: number) => (clock += ms) };
}

describe('wall presets per region', () => {
  test('a pin wins; neighbours rarely repeat; the choice is seeded', () => {
    const regions = new Regions(777);
    const sky = (r: number) => regions.core(r).skySeed;
    const seq = Array.from({ length: 60 }, (_, r) => presetForRegion(777, sky, r));
    expect(Array.from({ length: 60 }, (_, r) => presetForRegion(777, sky, r))).toEqual(seq);
    for (const id of seq) expect(PRESET_IDS).toContain(id);
    let repeats = 0;
    for (let r = 1; r < seq.length; r++) if (seq[r] === seq[r - 1]) repeats++;
    // One re-draw keeps a repeat possible but rare (about 1 in 7 of the re-draws).
    expect(repeats).toBeLessThan(8);
    expect(new Set(seq).size).toBe(7);
    expect(presetForRegion(777, sky, 3, 'golden_dust')).toBe('golden_dust');
  });

  test('keys, seeds and the pool budget', () => {
    expect(poolKey('ocean_blue', 3)).toBe('ocean_blue#3');
    expect(poolKey('ocean_blue#9', 3)).toBe('ocean_blue#9');
    // Three regions with the same preset still get three different walls.
    expect(new Set([0, 1, 2].map((v) => tileSeed(12345, v))).size).toBe(3);
    expect(tileSeed(12345, 0)).toBe('12345');
    expect(tileSeed(0xffffffff, 1)).toBe(String((0xffffffff ^ 0x9e3779b9) >>> 0));
    expect(poolCapacity(3840, 2160)).toBe(3);
    expect(poolCapacity(6144, 3456)).toBe(3);
    expect(poolCapacity(8192, 4608)).toBe(2);
    expect([8192, 6144, 5120, 3840].map((w) => stepDown(w))).toEqual([6144, 5120, 3840, null]);
  });
});

describe('measurement pins', () => {
  test.each([
    ['3840', 3840], ['8192', 8192], ['5120', 5120], ['128', 128], [' 2048 ', 2048],
    // Anything else is unrecognised and ignored, never clamped into a size.
    ['4000', null], ['99999', null], ['64', null], ['3840.5', null], ['abc', null], ['', null], [null, null],
  ])('tile=%j -> %j', (raw, want) => expect(tileWidthPin(raw)).toBe(want));

  test.each([
    ['2', 2000000], ['0.35', 350000], ['40', 40000000], ['100', 40000000], ['0.001', 20000], ['-3', 20000],
    ['x', null], ['', null], [null, null],
  ])('stripmp=%j megapixels -> %j pixels per strip', (raw, want) => expect(stripPixelsPin(raw)).toBe(want));
});

describe('which machines get the wall and the gas', () => {
  const SWIFT = 'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)';
  const HW = 'ANGLE (NVIDIA, NVIDIA GeForce GTX 1650 Direct3D11 vs_5_0 ps_5_0, D3D11)';
  // Where fill rate is scarce the gas is drawn into a smaller target from
  // layers baked with an octave less (and smaller on a software rasterizer);
  // a software rasterizer leaves wall and gas out unless pinned.
  test.each([
    [0, HW, false, true, true, 0.5, true, null],
    [1, HW, false, true, true, null, false, null],
    [2, HW, false, true, true, null, false, null],
    [1, SWIFT, false, false, false, 0.35, true, 256],
    [2, 'llvmpipe (LLVM 15.0.6, 256 bits)', false, false, false, 0.35, true, 256],
    [1, 'ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0, D3D11)', false, false, false, 0.35, true, 256],
    [0, SWIFT, true, true, true, 0.35, true, 256],
    [1, SWIFT, true, true, true, 0.35, true, 256],
  ])('tier %i on %s, pinned %s: wall %s, gas %s, gas target %s, octave less %s, layer size %s', (tier, gpu, pinned, wall, gas, gasRes, lowOct, size) => {
    const p = backdropPlan(tier, gpu, pinned);
    expect([p.wall, p.gas, p.gasRes, p.gasLowOct, p.gasSize]).toEqual([wall, gas, gasRes, lowOct, size]);
    expect(p.note === null).toBe(wall);
  });
});

describe('derived gas palettes', () => {
  test('hue rotation keeps grey and turns a hue by about the angle', () => {
    expect(hueRotate([0.5, 0.5, 0.5], 77).map((v) => +v.toFixed(6))).toEqual([0.5, 0.5, 0.5]);
    const red: RGB = [1, 0.2, 0.2];
    expect(Math.abs(hueOf(hueRotate(red, 40)) - 40)).toBeLessThan(15);
  });

  test('the accent never lands in yellow-green; light end bright; base scaled', () => {
    // Orange turned by +38 degrees would be yellow-green: it turns the other way.
    for (const col of [[0.8, 0.3, 0.1], [0.2, 0.6, 0.9], [0.5, 0.1, 0.5], [0.9, 0.6, 0.1], [0.6, 0.1, 0.2]] as RGB[]) {
      const p = derivePal(col);
      const h = hueOf(p.b.map((v) => (v / 0.92 - 0.12) / 0.88) as RGB);
      expect(h >= 60 && h <= 150, `accent hue ${h} for ${col}`).toBe(false);
      expect(p.a).toEqual(col.map((v) => 0.6 * v));
      expect(Math.max(...p.c)).toBeCloseTo(1, 9);
    }
  });

  test('a tile with no lit pixel keeps the provisional palette instead of greying the gas', () => {
    expect(tilePal([0, 0, 0])).toBeNull();
    expect(tilePal([NaN, 0.2, 0.1])).toBeNull();
    expect(tilePal([0.4, 0.2, 0.1])).toEqual(derivePal([0.4, 0.2, 0.1]));
    const uni = { a: [1, 0, 0] as RGB, b: [0, 1, 0] as RGB, c: [0, 0, 1] as RGB };
    expect(provisionalPal('nope', uni)).toEqual(uni);
    expect(provisionalPal('nope', uni)).not.toBe(uni);
    // ocean_blue's base is dark (largest channel 0.234 is above 0.22): the base is used.
    expect(provisionalPal('ocean_blue#4', uni)).toEqual(derivePal([0.059, 0.197, 0.234]));
    // golden_dust's base peaks at 0.151: its bright end is used.
    expect(provisionalPal('golden_dust', uni)).toEqual(derivePal([0.904, 0.753, 0.144]));
  });

  test('the hue drift stays within 13 degrees and small drifts leave the palette alone', () => {
    for (let r = 0; r < 200; r++) {
      const d = hueDrift(99, r);
      expect(d).toBeGreaterThanOrEqual(-13);
      expect(d).toBeLessThan(13);
    }
    const p = derivePal([0.4, 0.2, 0.6]);
    expect(driftPal(p, 0.4)).toBe(p);
    expect(driftPal(p, 8).a).not.toEqual(p.a);
  });
});

describe('tile client', () => {
  test('one job per key, the pooled entry once baked, late answers closed', () => {
    const t = client();
    expect(t.c.request('crimson_night')).toBeNull();
    expect(t.c.request('crimson_night')).toBeNull();
    const w = t.workers[0];
    expect(w.posted).toEqual([{ id: 1, presetId: 'crimson_night', seed: '12345', w: 3840, h: 2160, scoreW: 1024 }]);
    expect(t.c.baking).toBe(true);
    w.onmessage!({ data: { id: 1, started: true } });
    t.answer(w, 0);
    expect(t.baked).toEqual(['crimson_night#0']);
    expect(t.c.baking).toBe(false);
    expect(t.c.request('crimson_night')?.gain).toBe(1.4);
    expect(t.logs.at(-1)).toBe(
      'backdrop tile crimson_night#0: 3840x2160 peak=200 holes=0.31 gain=1.40 strips=24 ms roll/gen/stats=1/2/3 strip med/max=5/6',
    );
    // An answer for an id nobody waits for: its bitmap is closed at once.
    const late = new FakeBitmap();
    w.onmessage!({ data: { id: 77, bitmap: late, col: [1, 1, 1], gain: 1, peak: 1, holes: 0, ms: {} } });
    expect(late.closed).toBe(true);
  });

  test('two failed attempts give up until the counters are cleared', () => {
    const t = client();
    t.c.variant = 2;
    t.c.request('ocean_blue');
    const w = t.workers[0];
    w.onmessage!({ data: { id: 1, error: 'tile rendered black (max=3, holes=1.00, 3840x2160, strips=24)' } });
    expect(t.logs.at(-1)).toBe('backdrop tile failed for ocean_blue#2: tile rendered black (max=3, holes=1.00, 3840x2160, strips=24)');
    t.c.request('ocean_blue');
    w.onmessage!({ data: { id: 2 } });
    expect(t.logs.at(-1)).toBe('backdrop tile failed for ocean_blue#2: no image');
    t.c.request('ocean_blue');
    t.c.request('ocean_blue');
    expect(w.posted.length).toBe(2);
    expect(t.logs.filter((l) => l.includes('gave up'))).toEqual([
      'backdrop tile gave up on ocean_blue#2 after 2 attempts — this region flies without a far wall until the next border clears the counters',
    ]);
    t.c.clearAttempts();
    t.c.request('ocean_blue');
    expect(w.posted.length).toBe(3);
  });

  test('a worker that fails once is rebuilt; a second failure leaves the wall off for the session', () => {
    const t = client();
    t.c.request('golden_dust');
    t.workers[0].onerror!({ message: 'module failed to load' });
    expect(t.workers[0].terminated).toBe(true);
    expect(t.logs.at(-1)).toBe('backdrop tile worker failed (module failed to load) — retrying once');
    // The attempt is given back: two more are allowed on the new worker.
    t.c.request('golden_dust');
    expect(t.workers.length).toBe(2);
    t.workers[1].onerror!({ message: 'again' });
    expect(t.logs.at(-1)).toBe('backdrop tile worker unavailable: again — giving up for this session');
    t.c.request('golden_dust');
    t.c.request('nebula_mist');
    expect(t.workers.length).toBe(2);
    const refused = client({ failStart: true });
    refused.c.request('golden_dust');
    expect(refused.logs).toEqual(['backdrop tile worker refused to start: no module workers']);
    expect(refused.c.unavailable).toBe(true);
  });

  test('a job past its deadline is cancelled and steps the size down; at the smallest the key keeps its two attempts until the border', () => {
    const t = client({ size: { w: 6144, h: 3456 } });
    t.c.request('emerald_nebula');
    const w = t.workers[0];
    t.advance(60000);
    // The start acknowledgment restarts the deadline: it measures work, not queueing.
    w.onmessage!({ data: { id: 1, started: true } });
    t.advance(60000);
    t.c.tick();
    expect(t.c.baking).toBe(true);
    t.advance(30001);
    t.c.tick();
    expect(t.c.baking).toBe(false);
    expect(w.posted.at(-1)).toEqual({ cancel: 1 });
    expect(t.logs).toContain('backdrop tile timeout: emerald_nebula#0 after 90001 ms');
    expect(t.c.tileSize()).toEqual({ w: 5120, h: 2880 });
    // The second attempt times out at 3840; a third is not made until the border clears the counters.
    t.c.request('emerald_nebula');
    t.advance(90000);
    t.c.tick();
    expect(t.c.tileSize().w).toBe(3840);
    t.c.request('emerald_nebula');
    expect(w.posted.filter((m) => 'presetId' in m).length).toBe(2);
    expect(t.logs.at(-1)).toContain('backdrop tile gave up on emerald_nebula#0 after 2 attempts');
    // A timeout at the smallest product width leaves the wall to the next border, not dropped for the session.
    for (let border = 0; border < 2; border++) {
      t.c.clearAttempts();
      t.c.request('emerald_nebula');
      t.advance(90000);
      t.c.tick();
    }
    expect(t.c.unavailable).toBe(false);
    expect(t.c.tileSize().w).toBe(3840);
    expect(t.logs.some((l) => l.includes('dropped'))).toBe(false);
    t.c.clearAttempts();
    t.c.request('emerald_nebula');
    expect(w.posted.filter((m) => 'presetId' in m).length).toBe(5);
    // The late answer of a retired job is closed.
    const bmp = t.answer(w, 0);
    expect(bmp.closed).toBe(true);
  });

  test('a page-baked job is timed from its first grant, not from its request', () => {
    const t = client({ page: true });
    t.c.request('nebula_mist');
    t.workers[0].onmessage!({ data: { id: 1, error: 'space-scene-2d: WebGL is not available', nogl: true } });
    const page = t.pages[0];
    // A long start-up hands out no grant: the job waits without a clock.
    t.advance(300000);
    t.c.tick();
    expect(t.c.baking).toBe(true);
    // A job asked for once on the page waits the same way.
    t.c.variant = 1;
    t.c.request('ocean_blue');
    t.advance(300000);
    t.c.tick();
    expect(t.c.jobs.size).toBe(2);
    page.onmessage!({ data: { id: 1, started: true } });
    t.advance(89999);
    t.c.tick();
    expect(t.c.jobs.size).toBe(2);
    t.advance(2);
    t.c.tick();
    expect([...t.c.jobs.values()].map((j) => j.key)).toEqual(['ocean_blue#1']);
    expect(t.logs).toContain('backdrop tile timeout: nebula_mist#0 after 90001 ms');
  });

  test('a worker without WebGL hands its jobs to the page baker, which keeps their ids; the worker path stays where it draws', () => {
    const t = client({ page: true });
    t.c.request('crimson_night');
    t.c.variant = 1;
    t.c.request('ocean_blue');
    const w = t.workers[0];
    const nogl = { error: 'space-scene-2d: WebGL is not available', nogl: true };
    w.onmessage!({ data: { id: 1, ...nogl } });
    expect(w.terminated).toBe(true);
    expect(t.c.onPage).toBe(true);
    const page = t.pages[0];
    expect(page.posted).toEqual(w.posted);
    expect(t.logs).toEqual(['backdrop tile worker has no WebGL; tiles bake on the page between frames']);
    // A late word from the ended worker changes nothing; the page's answers land as the worker's would.
    w.onmessage!({ data: { id: 2, ...nogl } });
    expect(t.pages.length).toBe(1);
    page.onmessage!({ data: { id: 1, started: true } });
    t.answer(page, 0);
    t.answer(page, 1);
    expect(t.baked).toEqual(['crimson_night#0', 'ocean_blue#1']);
    expect(t.logs.some((l) => l.includes('WebGL is not available'))).toBe(false);
    // Without a page baker (or once on the page) it is an ordinary failure.
    const bare = client();
    bare.c.request('golden_dust');
    bare.workers[0].onmessage!({ data: { id: 1, ...nogl } });
    expect(bare.logs).toEqual(['backdrop tile failed for golden_dust#0: space-scene-2d: WebGL is not available']);
  });

  test('a tile too slow for the page steps down through 3840, 2048, 1024 and 512 before the wall is dropped', () => {
    const t = client({ page: true, size: { w: 5120, h: 2880 } });
    t.c.request('emerald_nebula');
    t.workers[0].onmessage!({ data: { id: 1, error: 'no drawing context', nogl: true } });
    const page = t.pages[0];
    const slow = { error: 'the page would draw this tile for about 300 s on this GPU (limit 60 s)', slow: true };
    page.onmessage!({ data: { id: 1, ...slow } });
    expect(t.c.tileSize()).toEqual({ w: 3840, h: 2160 });
    expect(t.logs.slice(-2)).toEqual([
      'backdrop tile refused for emerald_nebula#0: the page would draw this tile for about 300 s on this GPU (limit 60 s)',
      'backdrop tiles step down to 3840 px wide: a tile of 5120 is too slow to bake on the page',
    ]);
    // The refusal is no attempt of the key's: the smaller size is tried at once.
    const widths: number[] = [];
    for (let id = 2; id <= 5; id++) {
      t.c.request('emerald_nebula');
      const job = page.posted.at(-1)!;
      expect(job.id).toBe(id);
      widths.push(job.w as number);
      page.onmessage!({ data: { id, ...slow } });
    }
    expect(widths).toEqual([3840, 2048, 1024, 512]);
    expect(page.posted.at(-1)).toMatchObject({ w: 512, h: 288, scoreW: 256 });
    expect(t.c.unavailable).toBe(true);
    expect(t.logs.at(-1)).toBe('backdrop wall dropped for this session: a tile of 512 px wide is too slow to bake on the page');
    expect(page.terminated).toBe(true);
    // The worker's own path keeps to the product widths.
    expect(stepDown(3840)).toBeNull();
    expect(stepDown(3840, true)).toBe(2048);
  });

  test('an 8192 tile pool holds two; while both are bound no third tile is baked; eviction skips bound tiles', () => {
    const bound = new Set<string>();
    const t = client({ size: { w: 8192, h: 4608 }, bound });
    t.c.request('ocean_blue#0');
    t.answer(t.workers[0], 0);
    t.c.request('golden_dust#1');
    t.answer(t.workers[0], 1);
    bound.add('ocean_blue#0').add('golden_dust#1');
    expect(t.c.request('crimson_night#2')).toBeNull();
    expect(t.workers[0].posted.length).toBe(2);
    expect(t.logs.at(-1)).toBe(
      'backdrop tile deferred for crimson_night#2: pool 2/2 and every tile is bound (crossfade) — retrying until a slot frees',
    );
    bound.delete('ocean_blue#0');
    t.c.request('crimson_night#2');
    t.answer(t.workers[0], 2);
    expect(t.freed).toEqual(['200']);
    expect([...t.c.pool.keys()]).toEqual(['golden_dust#1', 'crimson_night#2']);
    t.c.dispose();
    expect(t.freed).toEqual(['200', '201', '202']);
  });

  test('a tile with no lit pixel enters the pool without a palette', () => {
    const t = client();
    t.c.request('nebula_mist');
    t.answer(t.workers[0], 0, { col: [0, 0, 0] });
    expect(t.c.pool.get('nebula_mist#0')!.pal).toBeNull();
  });
});

describe('baking on the page', () => {
  /** A render of `layers` slices at w x h on a GPU that draws `pxPerMs` slice-pixels a millisecond. */
  function fakeRender(clock: { t: number }, layers: number, pxPerMs: number, w = 100, h = 100) {
    let drawn = 0;
    return {
      w, h, layers,
      get drawn() {
        return drawn;
      },
      step(n: number) {
        const k = Math.min(layers - drawn, Math.max(1, Math.floor(n)));
        drawn += k;
        clock.t += (k * w * h) / pxPerMs;
        return drawn >= layers;
      },
      sync() {},
    };
  }

  test('draws only inside the grants, each within about its budget, until the render is done', async () => {
    const clock = { t: 0 };
    // The page's own frame is waited for before each grant's drawing is timed.
    let settled = 0;
    const pace = new FramePace(() => clock.t, undefined, () => settled++);
    const job = fakeRender(clock, 400, 10000);
    const done = pace.draw(job, () => false);
    const spent: number[] = [];
    let finished = false;
    void done.then(() => (finished = true));
    for (let frame = 0; frame < 200 && !finished; frame++) {
      await Promise.resolve();
      expect(pace.hungry).toBe(true);
      const t0 = clock.t;
      pace.grant(8);
      // The drawing runs in the microtasks after the grant.
      for (let i = 0; i < 5; i++) await Promise.resolve();
      spent.push(clock.t - t0);
    }
    expect(await done).toBe(true);
    expect(job.drawn).toBe(400);
    // 400 slices of 1 ms each in grants of 8 ms: spread over many frames, none held up for long.
    expect(spent.length).toBeGreaterThan(40);
    expect(Math.max(...spent)).toBeLessThanOrEqual(12);
    expect(settled).toBe(pace.grants);
  });

  test("between renders the baker waits for a grant; a grant the render's own start used up draws no slice", async () => {
    const clock = { t: 0 };
    const pace = new FramePace(() => clock.t);
    const flush = async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    };
    let after = false;
    void pace.between().then(() => (after = true));
    await flush();
    expect(after).toBe(false);
    expect(pace.hungry).toBe(true);
    pace.grant(8);
    await flush();
    expect(after).toBe(true);
    // A render whose queued start (its clears and background) takes 30 ms to wait for.
    const job = fakeRender(clock, 4, 10000);
    let waited = false;
    const sync = () => {
      if (!waited) (waited = true), (clock.t += 30);
    };
    const drawing = pace.draw({ ...job, get drawn() { return job.drawn; }, step: (n: number) => job.step(n), sync }, () => false);
    await flush();
    pace.grant(8);
    await flush();
    expect(job.drawn).toBe(0);
    expect(pace.chunks).toBe(0);
    for (let f = 0; f < 10 && job.drawn < 4; f++) {
      pace.grant(8);
      await flush();
    }
    expect(await drawing).toBe(true);
    expect(pace.chunks).toBeGreaterThan(0);
  });

  test('a cancelled job stops at its next grant; a job the GPU would draw too long is refused', async () => {
    const clock = { t: 0 };
    const pace = new FramePace(() => clock.t, 60000);
    let stop = false;
    // 300 x 300 at 90 000 slice-pixels a millisecond: 1 ms a slice.
    const job = fakeRender(clock, 50, 90000, 300, 300);
    const drawn = pace.draw(job, () => stop);
    await Promise.resolve();
    pace.grant(40);
    for (let i = 0; i < 5; i++) await Promise.resolve();
    stop = true;
    pace.grant(4);
    expect(await drawn).toBe(false);
    // As measured, 1e10 slice-pixels are about 110 s of drawing, 1e9 about 11 s.
    expect(() => pace.plan(1e10)).toThrow(SlowBake);
    expect(() => pace.plan(1e9)).not.toThrow();
    // Unmeasured (tiny renders are mostly fixed costs), the drawing actually spent still counts.
    const fresh = new FramePace(() => clock.t, 60000);
    fresh.plan(1e12);
    const slow = fresh.draw(fakeRender(clock, 50, 1, 100, 100), () => false);
    let failed: unknown = null;
    slow.catch((e) => (failed = e));
    for (let frame = 0; frame < 20 && !failed; frame++) {
      await Promise.resolve();
      fresh.grant(4);
      for (let i = 0; i < 5; i++) await Promise.resolve();
    }
    expect(failed).toBeInstanceOf(SlowBake);
  });

  test('a job that, drawn only in the grants after frames, would end past the wall-time limit is refused; a pause is no evidence', async () => {
    /** Frames of 160 ms, each followed by a grant of 40 ms: a fifth of the wall time draws. */
    async function bake(drawMs: number, pauseAfterFrame = -1, limit: number | (() => number) = PAGE_BAKE_WALL_LIMIT_MS) {
      const clock = { t: 0 };
      const pace = new FramePace(() => clock.t, 60000, undefined, limit);
      // 400 x 400 slices of 1 ms each at 160 000 slice-pixels a millisecond.
      const job = fakeRender(clock, drawMs, 160000, 400, 400);
      pace.plan(drawMs * 400 * 400);
      let outcome: unknown = null;
      pace.draw(job, () => false).then((ok) => (outcome = ok), (e) => (outcome = e));
      for (let frame = 0; frame < 5000 && outcome === null; frame++) {
        await Promise.resolve();
        clock.t += frame === pauseAfterFrame ? 600000 : 160;
        pace.grant(40);
        for (let i = 0; i < 5; i++) await Promise.resolve();
      }
      return { outcome, wall: clock.t };
    }
    // 30 s of drawing is under the drawing limit but would take about 150 s between frames.
    const slow = await bake(30000);
    expect(slow.outcome).toBeInstanceOf(SlowBake);
    expect((slow.outcome as SlowBake).message).toMatch(/between its frames/);
    expect(slow.wall).toBeLessThan(10000);
    // 10 s of drawing takes about 50 s: baked.
    expect((await bake(10000)).outcome).toBe(true);
    // Ten minutes without a grant (a paused page) in the middle of the bake change nothing.
    expect((await bake(10000, 100)).outcome).toBe(true);
    // Where the limit is lifted (the smallest width: a slow wall beats none), the slow job is baked.
    expect((await bake(30000, -1, () => Infinity)).outcome).toBe(true);
  });
});

test('the page baker reports a job started at its first grant, its later progress as it comes', async () => {
  const clock = { t: 0 };
  const pace = new FramePace(() => clock.t);
  const got: unknown[] = [];
  const post = startsAtGrant(pace, (m) => got.push(m));
  post({ id: 1, started: true });
  expect(got).toEqual([]);
  const drawn = pace.draw({ w: 10, h: 10, drawn: 0, step: () => true, sync() {} } as never, () => false);
  await Promise.resolve();
  pace.grant(8);
  expect(got).toEqual([{ id: 1, started: true }]);
  await drawn;
  post({ id: 1, started: true });
  post({ id: 1, bitmap: 'b' });
  expect(got).toEqual([{ id: 1, started: true }, { id: 1, started: true }, { id: 1, bitmap: 'b' }]);
  // A job answered before any grant (a failure) leaves nothing held for the next grant.
  post({ id: 2, started: true });
  post({ id: 2, error: 'x' });
  void pace.draw({ w: 10, h: 10, drawn: 0, step: () => true, sync() {} } as never, () => false);
  await Promise.resolve();
  pace.grant(8);
  expect(got.at(-1)).toEqual({ id: 2, error: 'x' });
});

describe('wall crossfade', () => {
  test('the first tile goes straight in; later ones fade over 25 s; a running fade is never restarted', () => {
    const f = new WallFade();
    f.next = 'a#0';
    expect(f.offer('b#0', 0)).toBeNull();
    expect(f.offer('a#0', 0)).toBe('first');
    expect(f.cur).toBe('a#0');
    expect(f.offer('a#0', 1)).toBeNull();
    f.next = 'b#1';
    expect(f.offer('b#1', 10)).toBe('fade');
    f.next = 'c#2';
    // A tile landing mid-fade waits: the fade keeps its clock and its target.
    expect(f.offer('c#2', 20)).toBeNull();
    expect(f.step(22.5)).toBe(false);
    expect(f.mix).toBeCloseTo(0.5, 9);
    expect(f.bound('a#0') && f.bound('b#1')).toBe(true);
    expect(f.step(35)).toBe(true);
    expect(f.cur).toBe('b#1');
    expect(f.bound('a#0')).toBe(false);
    expect(f.offer('c#2', 36)).toBe('fade');
  });
});
