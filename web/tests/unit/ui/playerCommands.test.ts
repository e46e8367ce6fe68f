import { beforeEach, describe, expect, test, vi } from 'vitest';

// A native side that records every command in order and keeps the `video`
// settings, yielding between a read and the write after it.
const native = vi.hoisted(() => ({
  log: [] as string[],
  video: { volume: 50, loopEnabled: true, ytdlpCookiesSource: 'off' } as Record<string, unknown> | null,
  readFails: false,
}));

vi.mock('../../../src/ui/bridge/settingsApi', () => {
  const tick = () => new Promise((r) => setTimeout(r, 3));
  return {
    isShellRuntime: true,
    call: vi.fn(async (cmd: string, args?: unknown, fallback?: unknown) => {
      native.log.push(cmd + (args ? ' ' + JSON.stringify(args) : ''));
      return fallback;
    }),
    callOk: vi.fn(async (cmd: string, args?: { settings?: Record<string, unknown> }) => {
      native.log.push(cmd);
      await tick();
      if (cmd === 'save_video_settings') native.video = structuredClone(args!.settings!);
      return true;
    }),
    callResult: vi.fn(async (cmd: string) => {
      native.log.push(cmd);
      await tick();
      if (native.readFails) return { ok: false, error: '[E_STORE_PARSE] video' };
      return { ok: true, value: structuredClone(native.video) };
    }),
  };
});

import { loadVideo, patchVideoSettings, setVolume } from '../../../src/ui/services/player';
import { navNextIndex, navPrevIndex, navState } from '../../../src/ui/services/playlists';

beforeEach(() => {
  native.log.length = 0;
  native.video = { volume: 50, loopEnabled: true, ytdlpCookiesSource: 'off' };
  native.readFails = false;
});

describe('player commands', () => {
  test('the playback guard precedes every launch', async () => {
    await loadVideo('video', 'https://www.youtube.com/watch?v=Cv7x0Q2aB9k');
    await loadVideo('local', '/v/a.mp4');
    expect(native.log).toEqual([
      'settings_window_mark_playback_guard {"durationMs":2500}',
      'mpv_launch',
      'settings_window_mark_playback_guard {"durationMs":2500}',
      'mpv_launch',
    ]);
  });

  test('volume is sent as an integer', async () => {
    await setVolume(41.6);
    expect(native.log).toEqual(['mpv_set_volume {"volume":42}']);
  });

  test('racing patches keep both fields; a failed read writes nothing', async () => {
    const [a, b] = await Promise.all([patchVideoSettings({ volume: 30 }), patchVideoSettings({ autoAdvance: true })]);
    expect([a, b]).toEqual([true, true]);
    expect(native.video).toEqual({ volume: 30, loopEnabled: true, ytdlpCookiesSource: 'off', autoAdvance: true });
    native.readFails = true;
    native.log.length = 0;
    expect(await patchVideoSettings({ loopEnabled: false })).toBe(false);
    expect(native.log).toEqual(['get_video_settings']);
    expect(native.video).toMatchObject({ loopEnabled: true, volume: 30 });
  });
});

test.each([
  [{ context: 'playlist', index: 0, total: 3 }, { canPrev: false, canNext: true, current: 1 }, 1, null],
  [{ context: 'playlist', index: 2, total: 3 }, { canPrev: true, canNext: false, current: 3 }, null, 1],
  [{ context: 'search', index: 1, total: 3 }, { canPrev: true, canNext: true, current: 2 }, 2, 0],
  [{ context: null, index: 1, total: 3 }, { canPrev: false, canNext: false, current: 0 }, null, 0],
  [{ context: 'playlist', index: 0, total: 0 }, { canPrev: false, canNext: false, current: 0 }, null, null],
] as const)('navigation of %j', (nav, state, next, prev) => {
  expect(navState(nav)).toMatchObject(state);
  expect(navNextIndex(nav)).toBe(next);
  expect(navPrevIndex(nav)).toBe(prev);
});
