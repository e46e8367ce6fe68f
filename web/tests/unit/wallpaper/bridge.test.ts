// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { createBridge, litShare } from '../../../src/js/wallpaper-bridge';
import { detectTransport } from '../../../src/js/shared/transport';
import { logger } from '../../../src/js/shared/logger';

function fakeEngine() {
  const calls: [string, unknown[]][] = [];
  const rec = (name: string) => (...a: unknown[]) => void calls.push([name, a]);
  const e: Record<string, unknown> = { calls, fps: null };
  for (const n of ['setSpeed', 'setFps', 'setBloom', 'setPaused', 'setQuality', 'setPaletteLock', 'setComets', 'setExotic',
    'setParallax', 'setCursor', 'setSeed', 'flyHero', 'setSkyLock', 'onGesture', 'setRenderScale']) e[n] = rec(n);
  return e as unknown as { calls: [string, unknown[]][] } & Parameters<ReturnType<typeof createBridge>['bindEngine']>[0];
}

function setup(query = '') {
  const sent: string[] = [];
  let listener: ((t: string) => void) | null = null;
  const replaced: string[] = [];
  window.history.replaceState(null, '', '/wallpaper.html' + query);
  localStorage.clear();
  const timers: [() => void, number][] = [];
  const br = createBridge({
    win: window as Window & typeof globalThis,
    transport: { kind: 'webview', post: (t) => void sent.push(t), listen: (fn) => void (listener = fn) },
    storage: localStorage,
    replace: (u) => void replaced.push(u),
    setTimeout: (fn, ms) => void timers.push([fn, ms]),
  });
  br.setActiveEngine('lite');
  const engine = fakeEngine();
  br.bindEngine(engine);
  const push = (scene: object) => listener!(JSON.stringify({ scene }));
  return { br, sent, push, engine, replaced, timers, msg: (t: string) => listener!(t) };
}

const count = (calls: [string, unknown[]][], name: string) => calls.filter(([n]) => n === name).length;

describe('settings snapshots', () => {
  beforeEach(() => vi.restoreAllMocks());

  test('fields are applied in order with the defaults', () => {
    const { push, engine } = setup();
    push({ speed: 2, paletteLock: null, skyLock: 0, comets: false });
    expect(engine.calls.map(([n]) => n)).toEqual(['setSpeed', 'setFps', 'setQuality', 'setPaletteLock', 'setComets', 'setSkyLock']);
    expect(engine.calls[1][1]).toEqual([60]);
    expect(engine.calls[2][1]).toEqual(['auto']);
    expect(engine.calls[5][1]).toEqual([0]);
  });

  test('a first snapshot with nonces does nothing; the next change acts once over 15 pushes', () => {
    const { push, engine, timers } = setup('?seed=abc');
    push({ flyToHero: 5, captureFrame: 3, freezeFrame: 2, seed: 'abc' });
    expect(count(engine.calls, 'flyHero')).toBe(0);
    const armed = () => Object.keys(Object.fromEntries((window as unknown as { __calyvane_captures: Map<string, unknown> }).__calyvane_captures));
    expect(armed()).toEqual([]);
    for (let i = 0; i < 15; i++) push({ flyToHero: 6, captureFrame: 4, freezeFrame: 3, seed: 'abc' });
    expect(count(engine.calls, 'flyHero')).toBe(1);
    expect(armed().sort()).toEqual(['freeze-frame', 'save-frame']);
    expect(timers.some(([, ms]) => ms === 9000)).toBe(true); // the seed thumbnail was scheduled once
    expect(timers.filter(([, ms]) => ms === 9000).length).toBe(1);
  });

  test('a thumbnail that never gets a frame gives up after three tries; the same seed schedules again', () => {
    const { push, timers, sent } = setup();
    push({ seed: 'abc' });
    const run = (ms: number) => {
      const i = timers.findIndex(([, m]) => m === ms);
      expect(i).toBeGreaterThanOrEqual(0);
      const [fn] = timers.splice(i, 1)[0];
      fn();
    };
    run(9000);
    for (let attempt = 1; attempt <= 3; attempt++) {
      run(2000); // still armed: the engine presented no frame
      if (attempt < 3) run(3000);
    }
    const logs = sent.filter((m) => m.startsWith('__calyvane:log:[seed-thumb] '));
    expect(logs.filter((m) => m.endsWith('engine idle (no frame presented)')).length).toBe(3);
    expect(logs.at(-1)).toBe('__calyvane:log:[seed-thumb] gave up after 3 tries');
    expect(timers.length).toBe(0);
    push({ seed: 'abc' });
    expect(timers.map(([, ms]) => ms)).toEqual([9000]);
    push({ seed: 'abc' });
    expect(timers.length).toBe(1);
  });

  test('a first snapshot without nonces records 0, so captureFrame 1 already saves', () => {
    const { push } = setup();
    push({});
    push({ captureFrame: 1 });
    expect((window as unknown as { __calyvane_captures: Map<string, unknown> }).__calyvane_captures.has('save-frame')).toBe(true);
  });

  test('with salt m1 the engine seed is abc-m1; no thumbnail, no saved frame, but a freeze frame', () => {
    const { push, engine, timers } = setup('?seedsalt=m1');
    push({ seed: 'abc' });
    push({ seed: 'abc', captureFrame: 1, freezeFrame: 1 });
    expect(engine.calls.filter(([n]) => n === 'setSeed').map(([, a]) => a[0])).toEqual(['abc-m1', 'abc-m1']);
    expect(timers.some(([, ms]) => ms === 9000)).toBe(false);
    const caps = (window as unknown as { __calyvane_captures: Map<string, unknown> }).__calyvane_captures;
    expect(caps.has('save-frame')).toBe(false);
    expect(caps.has('freeze-frame')).toBe(true);
  });

  test.each([
    ['before', true],
    ['after', false],
  ])('a pause arriving %s the freeze request lets one frame through, then holds', (when) => {
    const { push, msg, engine, timers, sent } = setup();
    const paused = () => engine.calls.filter(([n]) => n === 'setPaused').map(([, a]) => a[0]);
    push({ seed: 'abc', freezeFrame: 1 });
    if (when === 'before') msg('__calyvane:pause');
    push({ seed: 'abc', freezeFrame: 2 });
    if (when === 'after') msg('__calyvane:pause');
    // Until the frame is taken the engine runs.
    expect(paused().at(-1) ?? false).toBe(false);
    const caps = (window as unknown as { __calyvane_captures: Map<string, (c: HTMLCanvasElement) => void> }).__calyvane_captures;
    const canvas = document.createElement('canvas');
    canvas.width = 4;
    canvas.height = 4;
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: () => {} } as unknown as RenderingContext);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/png;base64,AAAA');
    caps.get('freeze-frame')!(canvas);
    expect(sent).toContain('__calyvane:frozen-frame:data:image/png;base64,AAAA');
    expect(paused().at(-1)).toBe(true);
    // The give-up timer finds the frame taken and changes nothing.
    const before = paused().length;
    for (const [fn, ms] of timers) if (ms === 2000) fn();
    expect(paused().length).toBe(before);
  });

  test('a pause during a freeze request that gets no frame is applied when it gives up', () => {
    const { push, msg, engine, timers } = setup();
    push({ seed: 'abc', freezeFrame: 1 });
    push({ seed: 'abc', freezeFrame: 2 });
    msg('__calyvane:pause');
    expect(engine.calls.filter(([n]) => n === 'setPaused').length).toBe(0);
    for (const [fn, ms] of timers) if (ms === 2000) fn();
    expect(engine.calls.filter(([n]) => n === 'setPaused').map(([, a]) => a[0])).toEqual([true]);
  });

  test('a fly request with a reseed is carried across the reload', () => {
    const { push, engine } = setup();
    push({ seed: 'a', flyToHero: 1 });
    push({ seed: 'b', flyToHero: 2 });
    expect(localStorage.getItem('calyvane.lite.flyNext')).toBe('1');
    expect(count(engine.calls, 'flyHero')).toBe(0);
  });

  test.each([
    ['lite', '', null, 'lite'],
    ['mesh', '', 'engine=mesh', 'mesh'],
    ['auto', '', null, null],
    ['vulkan', '', null, null],
    ['vulkan', '?engine=mesh', '', null],
  ])('engine %s on %j reloads to %j and stores %j', (want, query, reloadQuery, stored) => {
    const { push, replaced } = setup(query);
    for (let i = 0; i < 15; i++) push({ engine: want });
    if (reloadQuery === null) expect(replaced).toEqual([]);
    else {
      expect(replaced.length).toBe(1);
      expect(new URL(replaced[0]).search).toBe(reloadQuery ? '?' + reloadQuery : '');
    }
    expect(localStorage.getItem('calyvane-engine')).toBe(stored);
  });

  test('text that is not JSON is ignored; cursor and gesture messages reach the engine', () => {
    const { msg, engine, sent } = setup();
    msg('{not json');
    msg('__calyvane:cursor:-0.5000:0.2500');
    msg('__calyvane:cursor:x:1');
    msg('__calyvane:gesture:ctrlwheel:0:0:120');
    msg('__calyvane:gesture:ctrldbl:0.5:-0.5');
    expect(engine.calls.filter(([n]) => n === 'setCursor').map(([, a]) => a)).toEqual([[-0.5, 0.25]]);
    expect(engine.calls.filter(([n]) => n === 'onGesture').map(([, a]) => a)).toEqual([
      ['ctrlwheel', 0, 0, 120],
      ['ctrldbl', 0.5, -0.5, 0],
    ]);
    expect(sent).toContain('__calyvane:log:[gesture] page received ctrlwheel 0 0 120');
    expect(sent[0]).toBe('wallpaper-ready');
  });

  test('the capture accessor gives the dispatcher only while something is armed', () => {
    setup();
    const w = window as unknown as { __calyvane_captureNextFrame: unknown };
    expect(w.__calyvane_captureNextFrame).toBeNull();
    let got: unknown = null;
    w.__calyvane_captureNextFrame = (c: unknown) => (got = c);
    w.__calyvane_captureNextFrame = 42;
    const fn = w.__calyvane_captureNextFrame as (c: unknown) => void;
    fn('canvas');
    expect(got).toBe('canvas');
    expect(w.__calyvane_captureNextFrame).toBeNull();
  });

  test('the lit rule samples every 10th pixel', () => {
    const px = new Uint8Array(4 * 100);
    expect(litShare(px)).toEqual({ lit: 0, total: 10 });
    px[0] = 30;
    expect(litShare(px).lit).toBe(1);
  });
});

describe('hostile snapshots', () => {
  const unconvertible = { toString: 5, valueOf: 5 };

  test('a field that cannot be converted is skipped alone: later fields and later pushes still apply', () => {
    const { push, engine, sent } = setup();
    for (let i = 0; i < 3; i++) push({ speed: unconvertible, comets: false, skyLock: 'nebula', seed: unconvertible, soundVolume: 1 });
    push({ speed: 2 });
    const names = engine.calls.map(([n]) => n);
    expect(count(engine.calls, 'setComets')).toBe(3);
    expect(count(engine.calls, 'setSkyLock')).toBe(3);
    expect(count(engine.calls, 'setSeed')).toBe(0); // an object is no seed
    expect(engine.calls.filter(([n]) => n === 'setSpeed').map(([, a]) => a[0])).toEqual([2]);
    expect(names.at(-3)).toBe('setSpeed');
    // reported once, not once per push
    expect(sent.filter((t) => t.startsWith('__calyvane:log:scene field speed not applied: '))).toHaveLength(1);
  });

  test('a setter that throws does not stop the snapshot', () => {
    const { push, engine } = setup();
    (engine as unknown as Record<string, unknown>).setFps = () => {
      throw new Error('gl lost');
    };
    push({ fps: 30, comets: true, captureFrame: 1 });
    push({ fps: 30, comets: true, captureFrame: 2 });
    expect(count(engine.calls, 'setComets')).toBe(2);
    expect([...(window as unknown as { __calyvane_captures: Map<string, unknown> }).__calyvane_captures.keys()]).toEqual(['save-frame']);
  });

  // [nonce values pushed in order, frames saved]
  test.each([
    [[1, 2, 2, 3], 2],
    [[[1], [1], [1], [1]], 0],
    [[{ n: 1 }, { n: 1 }, { n: 2 }], 0],
    [[1, [2], { n: 3 }, null, true, 1], 0],
    [['a', 'a', 'b'], 1],
    [[Number.NaN, Number.NaN], 0],
  ])('captureFrame %j saves %i frames', (values, saves) => {
    const { push } = setup();
    let armed = 0;
    const captures = (window as unknown as { __calyvane_captures: Map<string, unknown> }).__calyvane_captures;
    for (const captureFrame of values) {
      push({ captureFrame });
      if (captures.has('save-frame')) armed++;
      captures.clear();
    }
    expect(armed).toBe(saves);
  });

  test('seeds are normalised once: a lone surrogate or a huge seed survives the reload address unchanged', async () => {
    const { normalizeSeedText, SEED_MAX_LENGTH } = await import('../../../src/js/shared/seedText');
    for (const [query, stored] of [
      ['', 'ab\uD800cd'],
      ['?seedsalt=m1', 'x\uDFFF'],
      ['', 'nova-'.repeat(400_000)],
      ['?seedsalt=m2', '😀'.repeat(100)],
      ['', 12345],
    ] as [string, unknown][]) {
      const { push, engine } = setup(query);
      push({ seed: stored });
      const want = engine.calls.find(([n]) => n === 'setSeed')![1][0] as string;
      expect(want.length).toBeLessThanOrEqual(SEED_MAX_LENGTH + 3);
      // What the lite engine puts into the address, and what the reloaded page derives from it.
      const salt = new URL(window.location.href).searchParams.get('seedsalt');
      const bare = salt ? want.slice(0, -(salt.length + 1)) : want;
      const u = new URL(window.location.href);
      u.searchParams.set('seed', bare);
      const back = new URL(u.toString()).searchParams.get('seed');
      const derived = normalizeSeedText(back)! + (salt ? `-${salt}` : '');
      expect(derived).toBe(want);
      // Pushing the same store seed again hands the engine the same seed.
      push({ seed: stored });
      expect(engine.calls.filter(([n]) => n === 'setSeed').map(([, a]) => a[0])).toEqual([want, want]);
    }
    expect(normalizeSeedText('ab\uD800cd')).toBe('ab\uFFFDcd');
    expect(normalizeSeedText('😀'.repeat(100))).toBe('😀'.repeat(64));
    expect(normalizeSeedText('')).toBeNull();
    expect(normalizeSeedText({})).toBeNull();
  });
});

describe('transports and the page logger', () => {
  test('WebKitGTK handler: posts through the handler, receives through the global', () => {
    const got: string[] = [];
    const sent: unknown[] = [];
    const w = { webkit: { messageHandlers: { calyvane: { postMessage: (m: unknown) => sent.push(m) } } } } as unknown as Window;
    const t = detectTransport(w);
    expect(t.kind).toBe('webkit');
    t.listen((x) => got.push(x));
    t.post('hello');
    (w as unknown as { __calyvaneReceive: (x: unknown) => void }).__calyvaneReceive('__calyvane:pause');
    expect(sent).toEqual(['hello']);
    expect(got).toEqual(['__calyvane:pause']);
    expect(detectTransport({} as Window).kind).toBe('none');
  });

  test('outside the host the logger posts nothing and never throws', () => {
    expect(() => logger.child('SKY').warn('x', { a: 1 })).not.toThrow();
    const circ: Record<string, unknown> = {};
    circ.self = circ;
    expect(() => logger.error('M', 'y', circ)).not.toThrow();
  });
});
