// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@solidjs/testing-library';

// A native side whose searches can be held back, to let answers arrive out of order.
const native = vi.hoisted(() => ({
  calls: [] as { cmd: string; args?: Record<string, unknown> }[],
  apiKey: '',
  held: new Map<string, (value: unknown) => void>(),
  holdQueries: new Set<string>(),
  pages: {} as Record<string, { items: unknown[]; nextPageToken?: string }>,
}));

vi.mock('../../../src/ui/bridge/settingsApi', async () => {
  const { bridgeMockOf } = await import('./fakeStore');
  const bridge = bridgeMockOf({ values: new Map(), writes: [], failing: new Set() });
  bridge.call.mockImplementation(async (cmd: string, args?: unknown, fallback?: unknown) => {
    const a = (args ?? {}) as Record<string, unknown>;
    native.calls.push({ cmd, args: a });
    if (cmd === 'youtube_get_api_key') return native.apiKey;
    if (cmd === 'youtube_search' || cmd === 'youtube_search_no_api') {
      const key = `${a.query}|${a.pageToken ?? ''}`;
      const page = native.pages[key] ?? { items: [] };
      if (native.holdQueries.has(String(a.query))) return new Promise((r) => native.held.set(String(a.query), () => r(page)));
      return page;
    }
    return fallback;
  });
  return bridge;
});

import { VideoPanel } from '../../../src/ui/panels/VideoPanel';
import { setLocale } from '../../../src/ui/i18n';
import { resetApiKeyCache } from '../../../src/ui/services/search';

const item = (id: string, title = `clip ${id}`) => ({ videoId: id.padEnd(11, '0'), title, thumbnail: 'data:,' });
const ids = (root: HTMLElement) => [...root.querySelectorAll('.video-card')].map((el) => (el as HTMLElement).dataset.videoId!.replace(/0+$/, ''));

beforeAll(async () => {
  await setLocale('en', { persist: false, broadcast: false });
  // jsdom has no layout observers; the grid measures a fixed width.
  class Observer {
    observe() {}
    disconnect() {}
  }
  Object.assign(globalThis, { ResizeObserver: Observer, IntersectionObserver: Observer });
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 900 });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: 2000 });
});

beforeEach(() => {
  native.calls.length = 0;
  native.apiKey = '';
  resetApiKeyCache();
  native.held.clear();
  native.holdQueries.clear();
  native.pages = {
    'space live wallpaper 4k|': { items: [item('s1'), item('s2')] },
    'space motion background|': { items: [item('s2'), item('s3')] },
  };
});

afterEach(cleanup);

async function mount() {
  const view = render(() => <VideoPanel />);
  return view;
}

const typeAndSearch = (view: ReturnType<typeof render>, text: string) => {
  const input = view.container.querySelector('.search-bar input') as HTMLInputElement;
  fireEvent.input(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: 'Enter' });
};

describe('video panel', { timeout: 30_000 }, () => {
  test('the first category is searched on mount and merged in query order', async () => {
    const view = await mount();
    await vi.waitFor(() => expect(ids(view.container)).toEqual(['s1', 's2', 's3']));
    expect(view.container.querySelector('.cat-chip[aria-pressed="true"]')!.textContent).toBe('Space');
  });

  test('a slow first search that answers after a second one does not replace it', async () => {
    native.holdQueries.add('space live wallpaper 4k');
    native.pages['ocean|'] = { items: [item('o1')] };
    const view = await mount();
    await vi.waitFor(() => expect(native.held.size).toBe(1));
    typeAndSearch(view, 'ocean');
    await vi.waitFor(() => expect(ids(view.container)).toEqual(['o1']));
    native.held.get('space live wallpaper 4k')!(null);
    await new Promise((r) => setTimeout(r, 20));
    expect(ids(view.container)).toEqual(['o1']);
    expect(view.container.querySelector('.cat-chip[aria-pressed="true"]')).toBeNull();
  });

  test('a next page adds only new items, a page of repeats leaves the list, a failed page ends paging', async () => {
    native.apiKey = 'k';
    native.pages = {
      'space live wallpaper 4k|': { items: [item('a'), item('b')], nextPageToken: 'T2' },
      'space motion background|': { items: [item('c')] },
      'space live wallpaper 4k|T2': { items: [item('b'), item('d')], nextPageToken: 'T3' },
      'space live wallpaper 4k|T3': { items: [item('a')], nextPageToken: 'T4' },
    };
    const view = await mount();
    await vi.waitFor(() => expect(ids(view.container)).toEqual(['a', 'b', 'c']));
    const more = () => fireEvent.click(view.getByText('Show more'));
    more();
    await vi.waitFor(() => expect(ids(view.container)).toEqual(['a', 'b', 'c', 'd']));
    more();
    await vi.waitFor(() => expect(native.calls.filter((c) => c.args?.pageToken === 'T3')).toHaveLength(1));
    await vi.waitFor(() => expect(view.queryByText('Loading more…')).toBeNull());
    expect(ids(view.container)).toEqual(['a', 'b', 'c', 'd']);
    // A page that fails ends paging and keeps the results.
    more();
    await vi.waitFor(() => expect(view.queryByText('Show more')).toBeNull());
    expect(ids(view.container)).toEqual(['a', 'b', 'c', 'd']);
  });

  test('a similar search for a title of stop words and short words searches nothing', async () => {
    native.pages['space live wallpaper 4k|'] = { items: [item('s1', 'The 4K video of it'), item('s2')] };
    const view = await mount();
    await vi.waitFor(() => expect(ids(view.container).length).toBeGreaterThan(0));
    const before = native.calls.length;
    fireEvent.click(view.container.querySelector('[data-video-id^="s1"] [data-action="similar"]')!);
    await vi.waitFor(() => expect(view.getByText('No similar videos found')).toBeTruthy());
    expect(native.calls.slice(before)).toEqual([]);
    fireEvent.click(view.getByText('Back'));
    expect(view.container.querySelector('[data-similar]')).toBeNull();
  });

  test('switching to RuTube re-runs a typed query with the RuTube words', async () => {
    const view = await mount();
    await vi.waitFor(() => expect(ids(view.container).length).toBe(3));
    typeAndSearch(view, 'ocean');
    await vi.waitFor(() => expect(native.calls.some((c) => c.args?.query === 'ocean motion background')).toBe(true));
    native.calls.length = 0;
    fireEvent.click(view.getByText('RuTube'));
    await vi.waitFor(() => expect(native.calls.filter((c) => c.cmd === 'rutube_search')).toHaveLength(3));
    expect(native.calls.filter((c) => c.cmd === 'rutube_search').map((c) => c.args?.query)).toEqual([
      'ocean',
      'ocean живые обои',
      'ocean видеообои',
    ]);
  });
});
