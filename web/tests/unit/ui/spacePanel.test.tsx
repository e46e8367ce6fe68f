// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@solidjs/testing-library';

const store = vi.hoisted(() => ({
  values: new Map<string, unknown>(),
  writes: [] as { key: string; value: unknown }[],
  failing: new Set<string>(),
  calls: [] as string[],
  thumbs: {} as Record<string, string>,
  frame: null as null | { path: string; mtime_ms: number },
}));

vi.mock('../../../src/ui/bridge/settingsApi', async () => {
  const { bridgeMockOf } = await import('./fakeStore');
  const bridge = bridgeMockOf(store);
  bridge.call.mockImplementation(async (cmd: string, _args?: unknown, fallback?: unknown) => {
    store.calls.push(cmd);
    if (cmd === 'list_seed_thumbs') return structuredClone(store.thumbs);
    if (cmd === 'latest_saved_frame') return store.frame;
    return fallback;
  });
  return bridge;
});

import { SpacePanel } from '../../../src/ui/panels/SpacePanel';
import { Toasts, dismissToast, toasts } from '../../../src/ui/design/components';
import { setLocale } from '../../../src/ui/i18n';

await setLocale('en', { persist: false, broadcast: false });

const SEED = 'nebula-00c0ffee';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  store.values.clear();
  store.writes.length = 0;
  store.calls.length = 0;
  store.thumbs = {};
  store.frame = null;
  store.values.set('sceneLevelMigrated2', true);
  store.values.set('scene', { seed: SEED, quality: 'high', engine: 'lite', fps: 60, homeSeed: SEED });
  store.values.set('sceneSeedHistory', [{ seed: SEED, ts: 1, pinned: false }]);
  for (const t of toasts()) dismissToast(t.id);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function mount() {
  const view = render(() => (
    <>
      <SpacePanel />
      <Toasts />
    </>
  ));
  await vi.waitFor(() => expect(view.container.querySelector('.space-hero')).not.toBeNull());
  return view;
}

const sceneWrites = () => store.writes.filter((w) => w.key === 'scene').map((w) => w.value as Record<string, unknown>);
const lastScene = () => sceneWrites().at(-1)!;
const flushWrite = () => vi.advanceTimersByTimeAsync(200);
const reads = (cmd: string) => store.calls.filter((c) => c === cmd).length;

// Rendering the whole panel in jsdom takes seconds on a loaded machine; the
// clocks inside are fake, so a longer limit changes no timing the tests check.
describe('space panel', { timeout: 30_000 }, () => {
  test('home on the current universe only bumps flyToHero; a typed seed of 80 characters applies its first 64', async () => {
    const view = await mount();
    fireEvent.click(view.getByTitle('Home'));
    await flushWrite();
    expect(lastScene()).toMatchObject({ seed: SEED, flyToHero: 1, forceType: null });
    expect(store.writes.some((w) => w.key === 'sceneSeedHistory')).toBe(false);

    const typed = 'a'.repeat(60) + ' b:c' + 'z'.repeat(16);
    const field = view.getByLabelText('Seed') as HTMLInputElement;
    fireEvent.input(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await flushWrite();
    const applied = 'a'.repeat(60) + '_b_c';
    expect(lastScene()).toMatchObject({ seed: applied, forceType: null });
    expect((store.values.get('sceneSeedHistory') as { seed: string }[])[0].seed).toBe(applied);
    expect(view.container.querySelector('.reseed-overlay')).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1500);
    expect(view.container.querySelector('.reseed-overlay')).toBeNull();
    // Applying the same text again does nothing.
    expect((view.getByTitle('Apply') as HTMLButtonElement).disabled).toBe(true);
  });

  test('a frame rate off its level shows the note and keeps the level; another level writes its own rate', async () => {
    const view = await mount();
    const fps = view.getByLabelText('FPS') as HTMLInputElement;
    fireEvent.input(fps, { target: { value: '45' } });
    await flushWrite();
    expect(lastScene()).toMatchObject({ fps: 45, quality: 'high' });
    expect(view.container.querySelector('.fps-mismatch')).not.toBeNull();
    const pressed = () => view.container.querySelector('.segmented button[aria-pressed="true"]')!.textContent;
    expect(pressed()).toBe('Maximum');
    fireEvent.click([...view.container.querySelectorAll('.segmented button')].find((b) => b.textContent === 'Balanced')!);
    await flushWrite();
    expect(lastScene()).toMatchObject({ fps: 30, quality: 'medium', engine: 'lite' });
    expect(view.container.querySelector('.fps-mismatch')).toBeNull();
    expect(pressed()).toBe('Balanced');
  });

  test('a new universe watches for its capture at 10, 13, 16 and 19 s, then stops', async () => {
    const view = await mount();
    const before = reads('list_seed_thumbs');
    fireEvent.click(view.getByText('Random universe'));
    for (const [at, expected] of [[9_999, 0], [1, 1], [3_000, 2], [3_000, 3], [3_000, 4], [10_000, 4]] as const) {
      await vi.advanceTimersByTimeAsync(at);
      expect(reads('list_seed_thumbs') - before).toBe(expected);
    }
  });

  test('a capture that appears ends the watch and shows over the tile', async () => {
    const view = await mount();
    const before = reads('list_seed_thumbs');
    fireEvent.click(view.getByText('Random universe'));
    await flushWrite();
    const seed = lastScene().seed as string;
    await vi.advanceTimersByTimeAsync(10_000);
    store.thumbs = { [seed]: `/data/local/seed_thumbs/${seed}.jpg` };
    await vi.advanceTimersByTimeAsync(3_000);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(reads('list_seed_thumbs') - before).toBe(2);
    const img = view.container.querySelector(`[data-seed="${seed}"] img`) as HTMLImageElement;
    expect(img.src).toContain(encodeURIComponent(`${seed}.jpg`));
    expect(img.dataset.ready).toBeUndefined();
    fireEvent.load(img);
    expect(img.dataset.ready).toBe('1');
  });

  test('save frame: an earlier picture newer than the start minus 2 s is reported on the first read', async () => {
    store.frame = { path: '/p/frame.png', mtime_ms: Date.now() - 1500 };
    const view = await mount();
    fireEvent.click(view.getByText('Save frame'));
    await flushWrite();
    expect(lastScene().captureFrame).toBe(1);
    expect(view.getByText('Saving the frame…')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1000);
    expect(reads('latest_saved_frame')).toBe(1);
    expect(toasts().map((t) => [t.kind, t.text])).toEqual([['ok', 'Frame saved: /p/frame.png']]);
    toasts()[0].action!.run();
    expect(store.calls).toContain('open_frames_folder');
  });

  test('save frame: fifteen reads without a new picture fail once; leaving the panel cancels the poll', async () => {
    store.frame = { path: '/p/old.png', mtime_ms: Date.now() - 60_000 };
    let view = await mount();
    fireEvent.click(view.getByText('Save frame'));
    fireEvent.click(view.getByText('Saving the frame…')); // ignored while in flight
    await vi.advanceTimersByTimeAsync(1200 + 14 * 1000);
    expect(reads('latest_saved_frame')).toBe(15);
    expect(toasts().map((t) => [t.kind, t.text])).toEqual([['err', 'Could not save the frame']]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(reads('latest_saved_frame')).toBe(15);

    cleanup();
    for (const t of toasts()) dismissToast(t.id);
    view = await mount();
    fireEvent.click(view.getByText('Save frame'));
    await vi.advanceTimersByTimeAsync(1200);
    cleanup();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(reads('latest_saved_frame')).toBe(16);
    expect(toasts()).toEqual([]);
  });
});
