import { beforeEach, describe, expect, test, vi } from 'vitest';
import { bridgeMockOf, createFakeStore } from '../ui/fakeStore';

const store = vi.hoisted(() => ({ current: null as ReturnType<typeof createFakeStore> | null }));
const native = vi.hoisted(() => ({ video: {} as Record<string, unknown>, videoWrites: 0, videoFails: false, calls: [] as string[] }));

vi.mock('../../../src/ui/bridge/settingsApi', async () => {
  const { createFakeStore: make, bridgeMockOf: mock } = await import('../ui/fakeStore');
  store.current = make();
  const bridge = mock(store.current);
  bridge.callResult = vi.fn(async (cmd: string) => {
    native.calls.push(cmd);
    if (cmd === 'get_video_settings') return { ok: true, value: structuredClone(native.video) };
    if (cmd === 'export_all_settings') return { ok: true, value: native.video };
    return { ok: true, value: null };
  }) as never;
  bridge.callOk = vi.fn(async (cmd: string, args?: { settings?: Record<string, unknown> }) => {
    native.calls.push(cmd);
    if (cmd === 'save_video_settings') {
      native.videoWrites++;
      if (native.videoFails) return false;
      native.video = structuredClone(args!.settings!);
    }
    return true;
  }) as never;
  return bridge;
});
void bridgeMockOf;

import {
  exportSettingsText,
  getAutoplayLast,
  parseSettingsImport,
  processGroupKey,
  savePref,
  saveApiKey,
  shortMpvVersion,
} from '../../../src/ui/services/appSettings';
import { writeOptimistic } from '../../../src/ui/services/optimistic';

beforeEach(() => {
  const s = store.current!;
  s.values.clear();
  s.writes.length = 0;
  s.failing.clear();
  native.video = { volume: 40, autoplayLast: true };
  native.videoWrites = 0;
  native.videoFails = false;
  native.calls.length = 0;
});

describe('savePref', () => {
  test('merges into skybox.app, keeps other fields, and mirrors the last-video switch into video', async () => {
    store.current!.values.set('skybox', { scene: { quality: 'high' }, app: { other: 1 } });
    expect(await savePref({ autoplayLastVideo: false })).toBe(true);
    expect(store.current!.values.get('skybox')).toEqual({ scene: { quality: 'high' }, app: { other: 1, autoplayLastVideo: false } });
    expect(native.video).toEqual({ volume: 40, autoplayLast: false });
    expect(await getAutoplayLast()).toBe(false);
  });

  test('a failed first write skips the mirror and reports false, so the switch reverts', async () => {
    store.current!.failing.add('skybox');
    const [get, set] = (() => {
      let v = true;
      return [() => v, (n: boolean) => (v = n)] as const;
    })();
    const ok = await writeOptimistic(get, set, false, (v) => savePref({ autoplayLastVideo: v }));
    expect(ok).toBe(false);
    expect(get()).toBe(true);
    expect(native.videoWrites).toBe(0);
  });

  test('a failed mirror write makes the whole save fail', async () => {
    native.videoFails = true;
    expect(await savePref({ autoplayLastVideo: false })).toBe(false);
  });

  test('racing saves run in order and keep both fields', async () => {
    await Promise.all([savePref({ a: 1 }), savePref({ b: 2 })]);
    expect(store.current!.values.get('skybox')).toEqual({ app: { a: 1, b: 2 } });
  });

  test('a missing preference means the last video plays', async () => {
    expect(await getAutoplayLast()).toBe(true);
  });
});

describe('writeOptimistic', () => {
  test.each([
    ['lands', async () => true, 'new', true],
    ['fails', async () => false, 'old', false],
    ['throws', async () => Promise.reject(new Error('x')), 'old', false],
  ])('a save that %s', async (_name, save, shown, result) => {
    let value = 'old';
    const seen: string[] = [];
    const ok = await writeOptimistic(
      () => value,
      (v) => {
        value = v;
        seen.push(v);
      },
      'new',
      save as () => Promise<boolean>,
    );
    expect(ok).toBe(result);
    expect(value).toBe(shown);
    expect(seen[0]).toBe('new');
  });
});

describe('import and export', () => {
  test.each([
    ['{"a":1}', { a: 1 }],
    ['{}', {}],
    ['[1,2]', null],
    ['null', null],
    ['"text"', null],
    ['{broken', null],
  ])('import of %s', (text, expected) => {
    expect(parseSettingsImport(text)).toEqual(expected);
  });

  test('export is indented JSON; an empty object is never offered', async () => {
    native.video = { theme: 'dark' };
    expect(await exportSettingsText()).toBe('{\n  "theme": "dark"\n}');
    native.video = {};
    expect(await exportSettingsText()).toBeNull();
  });
});

test('a key of blanks is not sent', async () => {
  expect(await saveApiKey('   ')).toBe(false);
  expect(native.calls).not.toContain('youtube_set_api_key');
  expect(await saveApiKey('  AIza-key ')).toBe(true);
});

test.each([
  ['Calyvane.exe', 'appsettings.res_group_app'],
  ['msedgewebview2.exe', 'appsettings.res_group_render'],
  ['MPV.EXE', 'appsettings.res_group_video'],
  ['ffmpeg', null],
])('process group of %s', (name, key) => {
  expect(processGroupKey(name)).toBe(key);
});

test.each([
  ['mpv 0.35.1 Copyright © 2000-2023 mpv/MPlayer/mplayer2 projects', 'mpv 0.35.1'],
  ['  mpv v0.37.0  ', 'mpv v0.37.0'],
  ['', null],
  [null, null],
])('mpv version %s', (text, short) => {
  expect(shortMpvVersion(text)).toBe(short);
});
