import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// A fake native side: records every command in order, answers from a table
// of handlers (which may hold an answer back), and delivers events.
const native = vi.hoisted(() => ({
  log: [] as string[],
  handlers: {} as Record<string, (args: Record<string, unknown> | undefined) => unknown>,
  listeners: new Map<string, ((payload: unknown) => void)[]>(),
  video: { volume: 50, loopEnabled: true } as Record<string, unknown>,
}));

vi.mock('../../../src/ui/bridge/settingsApi', () => {
  const run = async (cmd: string, args?: Record<string, unknown>) => {
    native.log.push(cmd + (args && cmd !== 'set_last_video' ? ' ' + JSON.stringify(args) : ''));
    const handler = native.handlers[cmd];
    return handler ? await handler(args) : undefined;
  };
  return {
    isShellRuntime: true,
    call: vi.fn(async (cmd: string, args?: Record<string, unknown>, fallback?: unknown) => {
      try {
        const value = await run(cmd, args);
        return value === undefined ? fallback : value;
      } catch {
        return fallback;
      }
    }),
    callOk: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      try {
        await run(cmd, args);
        return true;
      } catch {
        return false;
      }
    }),
    callResult: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      try {
        return { ok: true, value: await run(cmd, args) };
      } catch (e) {
        return { ok: false, error: String(e) };
      }
    }),
    setSetting: vi.fn(async (key: string) => {
      native.log.push('set_setting ' + key);
      return true;
    }),
    onEvent: vi.fn((name: string, cb: (payload: unknown) => void) => {
      native.listeners.set(name, [...(native.listeners.get(name) ?? []), cb]);
      return () => {};
    }),
  };
});

type Store = typeof import('../../../src/ui/state/playerStore');
let store: Store;

const emit = (name: string) => native.listeners.get(name)?.forEach((cb) => cb(null));
const playing = (over: Record<string, unknown> = {}) => ({ running: true, paused: false, position: 30, duration: 200, ended: false, ...over });
const item = (n: number) => ({ videoId: `vid000000${n}`.slice(0, 11), title: `Video ${n}` });
const LIST = [item(1), item(2), item(3)];
const launches = () => native.log.filter((l) => l.startsWith('mpv_launch') || l.startsWith('catalog_play_stream'));

beforeEach(async () => {
  native.log.length = 0;
  native.listeners.clear();
  native.video = { volume: 50, loopEnabled: true };
  native.handlers = {
    get_app_mode: () => 'space',
    get_video_settings: () => structuredClone(native.video),
    save_video_settings: (args) => {
      native.video = structuredClone(args!.settings as Record<string, unknown>);
    },
    mpv_get_playback: () => playing(),
  };
  // A fresh store per test; Solid marks the global on load and would warn
  // about the second copy a module reset brings.
  vi.resetModules();
  delete (globalThis as Record<string, unknown>).Solid$$;
  store = await import('../../../src/ui/state/playerStore');
});

afterEach(() => vi.useRealTimers());

/** A store that has started, in video mode, playing LIST[index] from a playlist. */
async function playingFromPlaylist(index: number, autoAdvance: boolean) {
  native.video.autoAdvance = autoAdvance;
  native.handlers.get_app_mode = () => 'video';
  store.initPlayerStore();
  await vi.waitFor(() => expect(store.appMode()).toBe('video'));
  await vi.waitFor(() => expect(store.playerStore.autoAdvance()).toBe(autoAdvance));
  await store.loadItem(LIST[index], { context: 'playlist', list: LIST, index });
  native.log.length = 0;
}

describe('loads', { timeout: 20_000 }, () => {
  test('the playback guard precedes every launch', async () => {
    native.handlers.catalog_play_stream = () => null;
    await store.loadItem(item(1), { context: 'search', list: [item(1)], index: 0 });
    await store.loadLocalItem({ id: 'a', filePath: '/v/clip.gif', fileName: 'clip.gif' });
    await store.loadCatalogItem({ source: 'moewalls', id: '7', title: 'Seven', thumbnail: '' });
    native.handlers.mpv_launch = () => {
      throw new Error('[E_MPV] gone');
    };
    await store.loadItem(item(2));
    await store.togglePause(); // the retry after the failure
    const order = native.log.filter((l) => /^(settings_window_mark_playback_guard|mpv_launch|catalog_play_stream)/.test(l));
    expect(order.length).toBe(10);
    for (let i = 0; i < order.length; i += 2) {
      expect(order[i]).toBe('settings_window_mark_playback_guard {"durationMs":2500}');
      expect(order[i + 1]).toMatch(/^(mpv_launch|catalog_play_stream)/);
    }
    expect(native.log).toContain('set_app_mode {"mode":"gif"}');
  });

  test('a failed online load restores the previous video and its context, in error', async () => {
    await store.loadItem(item(1), { context: 'search', list: LIST, index: 0 });
    expect(store.playerStore.playback()).toBe('playing');
    expect(native.log.filter((l) => l === 'set_last_video')).toHaveLength(1);
    native.handlers.mpv_launch = () => {
      throw new Error('[E_YTDLP_FAILED]');
    };
    await store.loadItem(item(2), { context: 'playlist', list: [item(2)], index: 0 });
    expect(store.playerStore.current()?.videoId).toBe(item(1).videoId);
    expect(store.playerStore.navContext()).toMatchObject({ context: 'search', index: 0, total: 3 });
    expect(store.playerStore.playback()).toBe('error');
    expect(native.log.filter((l) => l === 'set_last_video')).toHaveLength(1);
  });

  test('spinner after 300 ms, stalled after 10 s of loading', async () => {
    vi.useFakeTimers();
    native.handlers.mpv_launch = () => new Promise(() => {});
    void store.loadItem(item(1));
    await vi.advanceTimersByTimeAsync(299);
    expect(store.playerStore.showSpinner()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.playerStore.showSpinner()).toBe(true);
    await vi.advanceTimersByTimeAsync(10_000 - 301);
    expect(store.playerStore.playback()).toBe('loading');
    await vi.advanceTimersByTimeAsync(1);
    expect(store.playerStore.playback()).toBe('stalled');
    expect(store.playerStore.showSpinner()).toBe(false);
  });

  test('auto-advance turns looping off for a playlist item only', async () => {
    await playingFromPlaylist(0, true);
    await store.loadItem(LIST[1], { context: 'playlist', list: LIST, index: 1 });
    expect(native.log).toContain('mpv_set_loop {"loopEnabled":false}');
    native.log.length = 0;
    await store.loadItem(LIST[1], { context: 'search', list: LIST, index: 1 });
    expect(native.log.some((l) => l.startsWith('mpv_set_loop'))).toBe(false);
    expect(native.video.loopEnabled).toBe(true);
  });

  test('the play button: nothing loaded does nothing; a saved video in space mode switches to video and loads it', async () => {
    await store.togglePause();
    expect(native.log).toEqual([]);
    native.handlers.get_last_video = () => ({ id: 'abcdefghijk', url: 'https://www.youtube.com/watch?v=abcdefghijk', title: 'Saved', thumbnail: '' });
    store.initPlayerStore();
    await vi.waitFor(() => expect(store.playerStore.current()?.title).toBe('Saved'));
    native.log.length = 0;
    await store.togglePause();
    expect(launches()).toEqual(['mpv_launch {"videoPath":"https://www.youtube.com/watch?v=abcdefghijk"}']);
    expect(native.log.indexOf('set_app_mode {"mode":"video"}')).toBeLessThan(native.log.indexOf(launches()[0]));
    expect(store.playerStore.playback()).toBe('playing');
    expect(store.appMode()).toBe('video');
  });
});

describe('poll', { timeout: 20_000 }, () => {
  test.each([
    ['space mode', 'space', 'playing'],
    ['loading', 'video', 'loading'],
    ['stalled', 'video', 'stalled'],
    ['error', 'video', 'error'],
  ] as const)('skips the tick in %s', async (_name, mode, state) => {
    native.handlers.get_app_mode = () => mode;
    store.initPlayerStore();
    await vi.waitFor(() => expect(store.appMode()).toBe(mode));
    store.setPlayback(state);
    native.log.length = 0;
    await store.pollTick();
    expect(native.log).toEqual([]);
    expect(store.playerStore.playback()).toBe(state);
  });

  test('no timer runs while there is nothing to poll; the video mode brings the poll back', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    store.initPlayerStore();
    // The stored settings are read after the mode.
    await vi.waitFor(() => expect(store.volume()).toBe(50));
    expect(store.appMode()).toBe('space');
    expect(vi.getTimerCount()).toBe(0);

    await store.switchAppMode('video');
    native.log.length = 0;
    await vi.advanceTimersByTimeAsync(store.POLL_MS);
    expect(native.log).toEqual(['mpv_get_playback']);

    store.setPlayback('error');
    expect(vi.getTimerCount()).toBe(0);
    store.setPlayback('ready');
    await vi.advanceTimersByTimeAsync(store.POLL_MS);
    expect(native.log.filter((l) => l === 'mpv_get_playback')).toHaveLength(2);
  });

  test('a read that raced a new load does not overwrite it', async () => {
    await playingFromPlaylist(0, true);
    let answer!: (v: unknown) => void;
    native.handlers.mpv_get_playback = () => new Promise((r) => (answer = r));
    const tick = store.pollTick();
    await vi.waitFor(() => expect(native.log).toContain('mpv_get_playback'));
    const load = store.loadItem(LIST[2], { context: 'playlist', list: LIST, index: 2 });
    await load;
    answer(playing({ running: false, ended: true }));
    await tick;
    expect(store.playerStore.playback()).toBe('playing');
    expect(store.playerStore.current()?.videoId).toBe(LIST[2].videoId);
    expect(launches()).toHaveLength(1);
  });

  test.each([
    ['the next item', 0, true, LIST[1].videoId, 'playing'],
    ['item 0 after the last', 2, true, LIST[0].videoId, 'playing'],
    ['nothing with auto-advance off', 2, false, LIST[2].videoId, 'ready'],
  ] as const)('an ended file plays %s', async (_name, index, auto, expected, state) => {
    await playingFromPlaylist(index, auto);
    native.handlers.mpv_get_playback = () => playing({ ended: true });
    await store.pollTick();
    await vi.waitFor(() => expect(store.playerStore.playback()).toBe(state));
    expect(store.playerStore.current()?.videoId).toBe(expected);
    expect(store.playerStore.position()).toBe(null);
    expect(launches()).toHaveLength(auto ? 1 : 0);
  });

  test('a seek holds the slider for 1.5 s against older poll answers', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
    await playingFromPlaylist(0, false);
    store.seekTo(120);
    expect(native.log).toContain('mpv_seek {"seconds":120}');
    await store.pollTick();
    expect(store.playerStore.position()).toBe(120);
    expect(store.playerStore.duration()).toBe(200);
    await vi.advanceTimersByTimeAsync(1499);
    await store.pollTick();
    expect(store.playerStore.position()).toBe(120);
    await vi.advanceTimersByTimeAsync(1);
    await store.pollTick();
    expect(store.playerStore.position()).toBe(30);
  });
});

describe('full screen and controls', { timeout: 20_000 }, () => {
  test('a user pause survives a full-screen application; an automatic one is undone', async () => {
    await playingFromPlaylist(0, false);
    emit('enter-fullscreen-external');
    expect(store.playerStore.playback()).toBe('paused');
    emit('leave-fullscreen-external');
    expect(store.playerStore.playback()).toBe('playing');

    await store.togglePause();
    expect(native.log).toContain('mpv_pause');
    emit('enter-fullscreen-external');
    emit('leave-fullscreen-external');
    expect(store.playerStore.playback()).toBe('paused');
  });

  test('one volume call and one save per drag, starting from the stored volume', async () => {
    native.video.volume = 35;
    store.initPlayerStore();
    await vi.waitFor(() => expect(store.volume()).toBe(35));
    vi.useFakeTimers();
    native.log.length = 0;
    for (let v = 0; v <= 100; v += 10) {
      store.setVolume(v);
      await vi.advanceTimersByTimeAsync(40);
    }
    // The position poll runs on its own clock and may land during the drag.
    expect(native.log.filter((l) => !l.startsWith('mpv_get_playback'))).toEqual([]);
    await vi.advanceTimersByTimeAsync(store.VOLUME_DEBOUNCE_MS);
    await vi.runOnlyPendingTimersAsync();
    expect(native.log.filter((l) => l.startsWith('mpv_set_volume'))).toEqual(['mpv_set_volume {"volume":100}']);
    expect(native.log.filter((l) => l.startsWith('save_video_settings'))).toHaveLength(1);
    expect(native.video.volume).toBe(100);
  });

  test('loop and auto-advance toggles patch their own field; mute is not stored', async () => {
    await Promise.all([store.toggleLoop(), store.toggleAutoAdvance()]);
    expect(native.video).toEqual({ volume: 50, loopEnabled: false, autoAdvance: true });
    expect(native.log).toContain('mpv_set_loop {"loopEnabled":false}');
    native.log.length = 0;
    store.toggleMute();
    expect(store.playerStore.muted()).toBe(true);
    expect(native.log).toEqual(['mpv_set_mute {"muted":true}']);
  });

  test('next and previous follow the list; a failed mode switch rolls back', async () => {
    await playingFromPlaylist(1, false);
    await store.playNext();
    expect(store.playerStore.current()?.videoId).toBe(LIST[2].videoId);
    expect(store.playerStore.nav()).toMatchObject({ canNext: false, canPrev: true, current: 3 });
    await store.playPrev();
    expect(store.playerStore.current()?.videoId).toBe(LIST[1].videoId);
    native.handlers.set_app_mode = () => {
      throw new Error('[E_STORE_SERIALIZE]');
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await store.switchAppMode('space')).toBe(false);
    expect(store.appMode()).toBe('video');
    expect(warn).toHaveBeenCalledWith('[playerstore] set_app_mode failed; reverting appMode to', 'video');
    warn.mockRestore();
  });
});
