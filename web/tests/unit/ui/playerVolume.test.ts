import { afterEach, expect, test, vi } from 'vitest';

const native = vi.hoisted(() => ({ log: [] as string[], stored: { volume: 35, loopEnabled: false } as Record<string, unknown> }));

vi.mock('../../../src/ui/bridge/settingsApi', () => ({
  isShellRuntime: true,
  call: vi.fn(async (cmd: string, args?: unknown, fallback?: unknown) => {
    native.log.push(cmd + (args ? ' ' + JSON.stringify(args) : ''));
    if (cmd === 'get_video_settings') return structuredClone(native.stored);
    return fallback;
  }),
  callOk: vi.fn(async (cmd: string, args?: { settings?: Record<string, unknown> }) => {
    native.log.push(cmd);
    if (cmd === 'save_video_settings') native.stored = structuredClone(args!.settings!);
    return true;
  }),
  callResult: vi.fn(async (cmd: string) => {
    native.log.push(cmd);
    return { ok: true, value: structuredClone(native.stored) };
  }),
  onEvent: vi.fn(() => () => {}),
}));

import { initPlayerStore, setVolume, volume, VOLUME_DEBOUNCE_MS } from '../../../src/ui/state/playerStore';

afterEach(() => vi.useRealTimers());

test('the volume starts from the stored settings; one drag gives one player call and one save', async () => {
  expect(volume()).toBe(100);
  initPlayerStore();
  await vi.waitFor(() => expect(volume()).toBe(35));
  vi.useFakeTimers();
  native.log.length = 0;
  for (let v = 40; v <= 80; v += 5) {
    setVolume(v + 0.4);
    await vi.advanceTimersByTimeAsync(30);
  }
  expect(volume()).toBeCloseTo(80.4);
  expect(native.log).toEqual([]);
  await vi.advanceTimersByTimeAsync(VOLUME_DEBOUNCE_MS);
  await vi.runAllTimersAsync();
  expect(native.log.filter((l) => l.startsWith('mpv_set_volume'))).toEqual(['mpv_set_volume {"volume":80}']);
  expect(native.log.filter((l) => l === 'save_video_settings')).toHaveLength(1);
  expect(native.stored).toEqual({ volume: 80, loopEnabled: false });
});
