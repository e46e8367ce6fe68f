import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const store = vi.hoisted(() => ({
  values: new Map<string, unknown>(),
  writes: [] as { key: string; value: unknown }[],
  failing: new Set<string>(),
  unreadable: new Set<string>(),
}));

vi.mock('../../../src/ui/bridge/settingsApi', async () => {
  const { bridgeMockOf } = await import('./fakeStore');
  return bridgeMockOf(store);
});

import {
  seedThumbCss,
  defaultScene,
  formatSeedTime,
  getPendingScene,
  levelPatch,
  loadScene,
  loadSeedHistory,
  loadSpaceRotation,
  makeSeed,
  matchLevel,
  normalizeScene,
  pushSeed,
  saveScene,
  setSpaceRotation,
  togglePin,
  type SeedEntry,
  cleanSeed,
  seedThumbFor,
  typedSeed,
} from '../../../src/ui/services/spaceSettings';
import { clearPersistError, lastPersistError } from '../../../src/ui/state/persistStatus';

beforeEach(() => {
  store.values.clear();
  store.writes.length = 0;
  store.failing.clear();
  store.unreadable.clear();
  clearPersistError();
});

const writesOf = (key: string) => store.writes.filter((w) => w.key === key);

describe('scene defaults and ranges', () => {
  test('an empty store gives exactly the defaults, level auto', async () => {
    store.values.set('sceneLevelMigrated2', true);
    const scene = await loadScene();
    expect(scene).toEqual({
      speed: 1, bloom: 0.35, fps: 60, quality: 'auto', engine: 'auto', paletteLock: null,
      comets: true, exotic: true, meteors: true, cinematics: true, parallax: false,
      speedDust: true, speedDustAmount: 0.5, volCloud: true, skySaturation: 1, backdropPresence: 1,
      skyLock: null, interactive: true, homeSeed: null, flyToHero: 0, forceType: null, seed: null,
      density: 0.5, gasGain: 1, flygas: 'periodic', captureFrame: 0, sound: false, soundVolume: 0.5,
      renderScale: 1, autoDegrade: true, pausePolicy: 'pause', unloadOnFullscreen: 'always',
    });
    expect(matchLevel(scene)).toBe('auto');
    expect(store.writes).toEqual([]);
  });

  // [field, stored value, value the page uses]
  test.each([
    ['speed', 9, 2.5],
    ['speed', -1, 0],
    ['speed', 1.35, 1.35],
    ['speed', '2', 1],
    ['speed', Number.NaN, 1],
    ['speed', null, 1],
    ['bloom', 3, 1],
    ['fps', 1, 5],
    ['fps', 500, 60],
    ['fps', 44.6, 45],
    ['fps', true, 60],
    ['speedDustAmount', 7, 2],
    ['skySaturation', -0.5, 0],
    ['backdropPresence', 4, 1.5],
    ['renderScale', 0.1, 0.5],
    ['soundVolume', 1.2, 1],
    ['density', 2, 1],
    ['gasGain', -3, 0],
    ['flyToHero', -4, 0],
    ['flyToHero', 'x', 0],
    ['captureFrame', 7, 7],
    ['comets', 'yes', true],
    ['parallax', 1, false],
    ['sound', true, true],
    ['quality', 'ultra', 'auto'],
    ['engine', 'demo', 'demo'],
    ['engine', 42, 'auto'],
    ['flygas', 'sometimes', 'periodic'],
    ['pausePolicy', 'keep', 'keep'],
    ['unloadOnFullscreen', 'maybe', 'always'],
    ['paletteLock', 'lava_ocean', 'lava_ocean'],
    ['paletteLock', 'rainbow', null],
    ['skyLock', 'veil', 'veil'],
    ['skyLock', 'swirl', null],
    ['forceType', 'pulsar', 'pulsar'],
    ['forceType', { kind: 'x' }, null],
    ['seed', 'vega-00000001', 'vega-00000001'],
    ['seed', '', null],
    ['seed', 17, null],
    ['homeSeed', ['a'], null],
  ])('%s stored as %j is read as %j', (field, stored, expected) => {
    expect(normalizeScene({ [field]: stored })[field]).toEqual(expected);
  });

  test('a stored null wins for nullable fields, unknown fields survive', () => {
    const scene = normalizeScene({ seed: null, freezeFrame: 3, userPaused: true, extra: { a: 1 } });
    expect(scene.seed).toBeNull();
    expect(scene.freezeFrame).toBe(3);
    expect(scene.userPaused).toBe(true);
    expect(scene.extra).toEqual({ a: 1 });
  });

  test.each([['a text'], [[1, 2]], [42], [true]])('a scene stored as %j gives the defaults', async (stored) => {
    store.values.set('scene', stored);
    store.values.set('sceneLevelMigrated2', true);
    expect(await loadScene()).toEqual(defaultScene());
  });
});

describe('level migration', () => {
  test.each([
    [{ quality: 'medium', engine: 'auto' }, { engine: 'lite', fps: 30, quality: 'medium' }],
    [{ quality: 'low', engine: 'auto', fps: 60 }, { engine: 'lite', fps: 24, quality: 'low' }],
    [{ quality: 'high', engine: 'demo', fps: 30 }, { engine: 'lite', fps: 60, quality: 'high' }],
    [{}, { engine: 'auto', fps: 60, quality: 'auto' }],
  ])('%j is rewritten once to %j', async (stored, expected) => {
    store.values.set('scene', { ...stored, speed: 2 });
    const scene = await loadScene();
    expect(scene).toMatchObject({ ...expected, speed: 2 });
    expect(writesOf('scene')).toHaveLength(1);
    expect(writesOf('scene')[0].value).toMatchObject(expected);
    expect(store.values.get('sceneLevelMigrated2')).toBe(true);
  });

  test('a second read does not write again and a later fps survives', async () => {
    store.values.set('scene', { quality: 'medium', engine: 'auto' });
    await loadScene();
    store.values.set('scene', { ...(store.values.get('scene') as object), fps: 45 });
    store.writes.length = 0;
    expect((await loadScene()).fps).toBe(45);
    expect((await loadScene()).fps).toBe(45);
    expect(store.writes).toEqual([]);
  });

  test('a failed migration write is reported and tried again on the next read', async () => {
    store.values.set('scene', { quality: 'low' });
    store.failing.add('scene');
    const scene = await loadScene();
    expect(scene).toMatchObject({ engine: 'lite', fps: 24 });
    expect(lastPersistError()).toBe('scene');
    expect(store.values.has('sceneLevelMigrated2')).toBe(false);

    store.failing.clear();
    await loadScene();
    expect(store.values.get('scene')).toMatchObject({ engine: 'lite', fps: 24, quality: 'low' });
    expect(store.values.get('sceneLevelMigrated2')).toBe(true);
  });
});

describe('debounced write', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('ten changes within 150 ms give one write carrying the last value', async () => {
    const base = defaultScene();
    for (let i = 1; i <= 10; i++) {
      saveScene({ ...base, speed: i / 10 });
      await vi.advanceTimersByTimeAsync(14);
    }
    expect(writesOf('scene')).toHaveLength(0);
    expect(getPendingScene(null)?.speed).toBe(1);
    await vi.advanceTimersByTimeAsync(149);
    expect(writesOf('scene')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writesOf('scene')).toEqual([{ key: 'scene', value: { ...base, speed: 1 } }]);
    expect(getPendingScene('none')).toBe('none');
  });

  test('each change restarts the wait', async () => {
    saveScene({ ...defaultScene(), bloom: 0.1 });
    await vi.advanceTimersByTimeAsync(140);
    saveScene({ ...defaultScene(), bloom: 0.2 });
    await vi.advanceTimersByTimeAsync(140);
    expect(writesOf('scene')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(writesOf('scene').map((w) => (w.value as { bloom: number }).bloom)).toEqual([0.2]);
  });

  test('a failed write is reported with the tag "scene" and does not throw', async () => {
    store.failing.add('scene');
    saveScene(defaultScene());
    await vi.advanceTimersByTimeAsync(150);
    expect(lastPersistError()).toBe('scene');
  });
});

describe('an unreadable store is not an empty one', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const users = { speed: 2, seed: 'lyra-00c0ffee', homeSeed: 'vega-00000001', quality: 'high', freezeFrame: 7, userPaused: true };

  test('a failed read of scene shows the defaults and writes nothing, even after an edit', async () => {
    store.values.set('scene', users);
    store.unreadable.add('scene');
    const scene = await loadScene();
    expect(scene).toEqual(defaultScene());
    saveScene({ ...scene, bloom: 0.9 });
    await vi.advanceTimersByTimeAsync(500);
    expect(store.writes).toEqual([]);
    expect(store.values.get('scene')).toEqual(users);
    expect(lastPersistError()).toBe('scene');
    // Once a read succeeds again, edits are written as before.
    store.unreadable.clear();
    const back = await loadScene();
    expect(back.seed).toBe('lyra-00c0ffee');
    saveScene({ ...back, bloom: 0.9 });
    await vi.advanceTimersByTimeAsync(150);
    expect(writesOf('scene').at(-1)?.value).toMatchObject({ ...users, bloom: 0.9 });
  });

  test('an unreadable migration mark does not migrate (and so does not write)', async () => {
    store.values.set('scene', { quality: 'medium', engine: 'auto' });
    store.unreadable.add('sceneLevelMigrated2');
    expect((await loadScene()).engine).toBe('auto');
    expect(store.writes).toEqual([]);
  });

  test('a failed history read never replaces the stored list', async () => {
    const stored = [{ seed: 'a', ts: 1, pinned: true }];
    store.values.set('sceneSeedHistory', stored);
    store.unreadable.add('sceneSeedHistory');
    const history = await loadSeedHistory();
    expect(history).toEqual([]);
    await pushSeed(history, 'b');
    expect(store.values.get('sceneSeedHistory')).toEqual(stored);
    expect(lastPersistError()).toBe('scene history');
    store.unreadable.clear();
    expect(await loadSeedHistory()).toEqual(stored);
  });
});

describe('typed seeds and their captures', () => {
  // [typed text, seed applied]
  test.each([
    ['  nova-1a2b3c4d ', 'nova-1a2b3c4d'],
    ['my universe', 'my_universe'],
    ['a:b', 'a_b'],
    ['вега 7', '_____7'],
    ['x'.repeat(70), 'x'.repeat(64)],
    ['   ', null],
  ])('typed %j applies %j', (text, seed) => expect(typedSeed(text)).toBe(seed));

  test('a capture is found under the name the host gave it, and cleaned seeds never share one', () => {
    const thumbs = { my_universe: 'asset://a', 'a_b': 'asset://b' };
    expect(seedThumbFor(thumbs, typedSeed('my universe'))).toBe('asset://a');
    expect(seedThumbFor(thumbs, 'a:b')).toBe('asset://b');
    expect(seedThumbFor(thumbs, 'constructor')).toBeUndefined();
    expect(seedThumbFor(thumbs, null)).toBeUndefined();
    // A seed the page applies is its own file name, so two different seeds in use never share a capture.
    for (const t of ['a b', 'a:b', 'вега 7', 'nova-1a2b3c4d']) {
      const seed = typedSeed(t)!;
      expect(cleanSeed(seed)).toBe(seed);
    }
  });
});

describe('seeds', () => {
  test('makeSeed: a word, a hyphen and eight hex digits', () => {
    expect(makeSeed(() => 0)).toBe('nebula-00000000');
    expect(makeSeed(() => 0.9999999999)).toMatch(/^draco-fffffff[ef]$/);
    for (let i = 0; i < 50; i++) expect(makeSeed()).toMatch(/^[a-z]+-[0-9a-f]{8}$/);
  });

  const entry = (seed: string, pinned = false, ts = 1): SeedEntry => ({ seed, ts, pinned });

  test('a pinned entry survives any number of newer seeds; the eleventh unpinned one is dropped', async () => {
    let history: SeedEntry[] = [entry('home', true)];
    for (let i = 0; i < 25; i++) history = await pushSeed(history, `s-${i}`, 1000 + i);
    expect(history.filter((e) => e.pinned).map((e) => e.seed)).toEqual(['home']);
    expect(history.filter((e) => !e.pinned).map((e) => e.seed)).toEqual(
      Array.from({ length: 10 }, (_, i) => `s-${24 - i}`),
    );
    expect(history.at(-1)?.seed).toBe('home');
    expect(store.values.get('sceneSeedHistory')).toEqual(history);
  });

  test('pushing a pinned seed again moves it to the front, still pinned, once', async () => {
    const history = [entry('a'), entry('b', true), entry('c')];
    const next = await pushSeed(history, 'b', 500);
    expect(next).toEqual([entry('b', true, 500), entry('a'), entry('c')]);
  });

  test('togglePin flips and writes; a failed write is reported as "scene history"', async () => {
    const next = await togglePin([entry('a'), entry('b')], 'b');
    expect(next).toEqual([entry('a'), entry('b', true)]);
    expect(store.values.get('sceneSeedHistory')).toEqual(next);
    store.failing.add('sceneSeedHistory');
    await togglePin(next, 'a');
    expect(lastPersistError()).toBe('scene history');
  });

  test('loadSeedHistory keeps only objects with a text seed', async () => {
    store.values.set('sceneSeedHistory', [entry('a', true, 5), { seed: 3 }, 'x', null, { seed: 'b', ts: 'old' }]);
    expect(await loadSeedHistory()).toEqual([entry('a', true, 5), entry('b', false, 0)]);
    store.values.set('sceneSeedHistory', { seed: 'a' });
    expect(await loadSeedHistory()).toEqual([]);
  });

  test('formatSeedTime counts calendar days, not 24-hour spans', () => {
    const now = new Date(2026, 2, 12, 0, 30).getTime();
    expect(formatSeedTime(new Date(2026, 2, 11, 23, 59).getTime(), now)).toBe('вчера, 23:59');
    expect(formatSeedTime(new Date(2026, 2, 12, 0, 5).getTime(), now)).toBe('сегодня, 00:05');
    expect(formatSeedTime(new Date(2026, 2, 9, 8, 0).getTime(), now)).toMatch(/^9 марта$/);
    expect(formatSeedTime(0, now)).toBe('');
    expect(formatSeedTime(undefined, now)).toBe('');
  });
});

describe('rotation', () => {
  test.each([
    [0, { enabled: false, hours: 0 }],
    [6, { enabled: true, hours: 6 }],
  ])('setSpaceRotation(%i) writes %j', async (hours, expected) => {
    await setSpaceRotation(hours);
    expect(store.values.get('spaceRotation')).toEqual(expected);
    expect(await loadSpaceRotation()).toEqual(expected);
  });

  test('a missing or damaged value reads as off', async () => {
    expect(await loadSpaceRotation()).toEqual({ enabled: false, hours: 0 });
    store.values.set('spaceRotation', 'x');
    expect(await loadSpaceRotation()).toEqual({ enabled: false, hours: 0 });
  });
});

test('levelPatch of an unknown level is that of auto', () => {
  expect(levelPatch('turbo')).toEqual({ engine: 'auto', fps: 60, quality: 'auto' });
  expect(levelPatch('balanced')).toEqual({ engine: 'lite', fps: 30, quality: 'medium' });
});

describe('procedural seed tiles', () => {
  // Hues and positions worked out by hand from the FNV-1a hash of each seed
  // (the hash, then |h >> shift| mod m for each parameter).
  test.each([
    ['nebula-00000000', { hue1: 222, hue2: 219, hue3: 247, x1: 41, y1: 53, x2: 49, y2: 43, star1: [64, 86], star5: [15, 47] }],
    ['void-0b1acef0', { hue1: 234, hue2: 299, hue3: 260, x1: 27, y1: 46, x2: 72, y2: 57, star1: [22, 37], star5: [22, 8] }],
    ['Орион 7', { hue1: 300, hue2: 294, hue3: 335, x1: 40, y1: 63, x2: 50, y2: 38, star1: [71, 26], star5: [8, 47] }],
  ])('%s', (seed, g) => {
    const css = seedThumbCss(seed);
    const layers = css.split(/, (?=radial-gradient|#)/);
    expect(layers).toHaveLength(13);
    expect(layers[0]).toBe('radial-gradient(140% 120% at 50% 45%, transparent 55%, rgba(3, 5, 10, 0.75) 100%)');
    expect(layers[1]).toBe(`radial-gradient(1.5px at ${g.star1[0]}% ${g.star1[1]}%, rgba(255, 255, 255, 0.9), transparent 55%)`);
    expect(layers[5]).toBe(`radial-gradient(1px at ${g.star5[0]}% ${g.star5[1]}%, rgba(255, 255, 255, 0.7), transparent 55%)`);
    expect(layers[6]).toBe(`radial-gradient(46px 26px at ${g.x1 + 12}% ${g.y1 + 14}%, rgba(4, 6, 12, 0.85), transparent 75%)`);
    expect(layers[7]).toBe(`radial-gradient(26px 18px at ${g.x1 + 4}% ${g.y1 - 4}%, hsla(${g.hue3}, 60%, 82%, 0.9), transparent 72%)`);
    expect(layers[8]).toBe(`radial-gradient(85px 55px at ${g.x1}% ${g.y1}%, hsla(${g.hue1}, 78%, 55%, 0.85), transparent 70%)`);
    expect(layers[9]).toBe(`radial-gradient(70px 40px at ${g.x1 + 24}% ${g.y1 + 10}%, hsla(${g.hue1 + 18}, 70%, 42%, 0.6), transparent 74%)`);
    expect(layers[10]).toBe(`radial-gradient(110px 65px at ${g.x2}% ${g.y2}%, hsla(${g.hue2}, 68%, 50%, 0.7), transparent 72%)`);
    expect(layers[11]).toBe(
      `radial-gradient(150px 24px at ${(g.x1 + g.x2) / 2}% ${(g.y1 + g.y2) / 2}%, hsla(${g.hue3}, 65%, 60%, 0.35), transparent 78%)`,
    );
    expect(layers[12]).toBe('#05070d');
  });

  test('the whole background of a few seeds stays as recorded', async () => {
    const seeds = ['nebula-00000000', 'void-0b1acef0', 'Орион 7', '', 'x'.repeat(64)];
    await expect(seeds.map((s) => `${s}\n${seedThumbCss(s)}\n`).join('\n')).toMatchFileSnapshot('./__golden__/seed-thumbs.txt');
  });
});
