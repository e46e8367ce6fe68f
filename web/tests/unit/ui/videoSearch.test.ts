import { beforeEach, describe, expect, test, vi } from 'vitest';

const shell = vi.hoisted(() => ({
  key: '' as string,
  pages: new Map<string, unknown>(),
  calls: [] as { cmd: string; args?: Record<string, unknown> }[],
  delays: new Map<string, number>(),
}));

vi.mock('../../../src/ui/bridge/settingsApi', () => ({
  isShellRuntime: true,
  call: vi.fn(async (cmd: string, args?: Record<string, unknown>, fallback?: unknown) => {
    shell.calls.push({ cmd, args });
    if (cmd === 'youtube_get_api_key') return shell.key;
    const q = String(args?.query ?? '');
    const delay = shell.delays.get(q);
    if (delay) await new Promise((r) => setTimeout(r, delay));
    return shell.pages.has(`${cmd}:${q}`) ? shell.pages.get(`${cmd}:${q}`) : fallback;
  }),
}));

import {
  appendUnique,
  categoryQueries,
  relatedQueryFromTitle,
  resetApiKeyCache,
  searchQueryVariants,
  searchVideos,
  WALLPAPER_CATEGORIES,
} from '../../../src/ui/services/search';
import {
  detectQualityFromTitle,
  extractYouTubeVideoId,
  parseVideoInput,
  secondsToIsoDuration,
  toLoadableUrl,
} from '../../../src/ui/services/videoMeta';
import { pageOutcome } from '../../../src/ui/services/pageOutcome';
import { RequestSequence } from '../../../src/ui/services/requestSequence';

beforeEach(() => {
  shell.key = '';
  shell.pages.clear();
  shell.calls.length = 0;
  shell.delays.clear();
  resetApiKeyCache();
});

describe('inputs', () => {
  test.each([
    ['https://www.youtube.com/watch?v=Cv7x0Q2aB9k&t=10', 'Cv7x0Q2aB9k'],
    ['https://youtu.be/Cv7x0Q2aB9k?si=x', 'Cv7x0Q2aB9k'],
    ['https://www.youtube.com/embed/Cv7x0Q2aB9k', 'Cv7x0Q2aB9k'],
    ['https://www.youtube.com/v/Cv7x0Q2aB9k', 'Cv7x0Q2aB9k'],
    ['Cv7x0Q2aB9k', 'Cv7x0Q2aB9k'],
    ['https://rutube.ru/video/0123456789abcdef/', 'https://rutube.ru/video/0123456789abcdef/'],
    ['https://example.com/clip.mp4', 'https://example.com/clip.mp4'],
    ['ocean', null],
    ['ocean waves', null],
    ['', null],
    ['dQw4w9WgXc', null],
  ])('parseVideoInput(%j) is %j', (text, want) => expect(parseVideoInput(text)).toBe(want));

  test('ids, loadable addresses and durations', () => {
    expect(extractYouTubeVideoId(42)).toBeNull();
    expect(toLoadableUrl('Cv7x0Q2aB9k')).toBe('https://www.youtube.com/watch?v=Cv7x0Q2aB9k');
    expect(toLoadableUrl('https://rutube.ru/video/x/')).toBe('https://rutube.ru/video/x/');
    expect([59, 60, 3661, 0, null, 'PT5M', 3600].map(secondsToIsoDuration)).toEqual(['PT59S', 'PT1M', 'PT1H1M1S', null, null, 'PT5M', 'PT1H']);
  });

  test.each([
    ['Earth from space 8K HDR', '8K'],
    ['Night city 8 к', '8K'],
    ['Forest 4320p', '8K'],
    ['Ocean 4K 60fps', '4K'],
    ['Космос 4к', '4K'],
    ['Rain 2160p', '4K'],
    ['Ultra HD aquarium', '4K'],
    ['UltraHD aquarium', '4K'],
    ['uhd loop', '4K'],
    ['Sunset 2K', '2K'],
    ['Lake 1440p', '2K'],
    ['QHD fireplace', '2K'],
    ['14k gold', null],
    ['4kids show', null],
    ['Abstract 4kb', null],
    ['Lofi HD 1080p', null],
    ['duhd', null],
  ])('detectQualityFromTitle(%j) is %j', (title, want) => expect(detectQualityFromTitle(title)).toBe(want));
});

describe('merged search', () => {
  test('a typed word searches alone and with each suffix, merged in request order without duplicates', async () => {
    const qs = searchQueryVariants(' ocean ', 'youtube');
    expect(qs).toEqual(['ocean', 'ocean live wallpaper 4k', 'ocean motion background']);
    // The second query answers first: the merge still follows the request order.
    shell.delays.set('ocean', 30);
    shell.pages.set('youtube_search_no_api:ocean', { items: [{ videoId: 'a' }, { id: 'b', title: 'B' }, { title: 'no id' }] });
    shell.pages.set('youtube_search_no_api:ocean live wallpaper 4k', { items: [{ videoId: 'b' }, { videoId: 'c', thumbnail: 't.jpg' }] });
    shell.pages.set('youtube_search_no_api:ocean motion background', { items: [], error: 'yt-dlp failed' });
    const page = await searchVideos(qs, 'youtube');
    expect(page.items.map((i) => i.videoId)).toEqual(['a', 'b', 'c']);
    expect(page.items[0].thumbnail).toBe('https://i.ytimg.com/vi/a/mqdefault.jpg');
    expect(page.items[2].thumbnail).toBe('t.jpg');
    expect(page.nextPageToken).toBeNull();
    expect(shell.calls.filter((c) => c.cmd === 'youtube_search_no_api').map((c) => c.args)).toEqual(
      qs.map((query) => ({ query, maxResults: 50 })),
    );
  });

  test('with an API key: the key search, its page token, and paging searches the first query only', async () => {
    shell.key = 'k';
    shell.pages.set('youtube_search:space live wallpaper 4k', { items: [{ videoId: 'x' }], nextPageToken: 'P2' });
    const queries = categoryQueries(WALLPAPER_CATEGORIES[0], 'youtube');
    expect(queries).toEqual(['space live wallpaper 4k', 'space motion background']);
    expect(await searchVideos(queries, 'youtube')).toEqual({ items: [expect.objectContaining({ videoId: 'x' })], nextPageToken: 'P2' });
    shell.calls.length = 0;
    await searchVideos(queries, 'youtube', 'P2');
    expect(shell.calls.filter((c) => c.cmd === 'youtube_search').map((c) => c.args)).toEqual([
      { query: 'space live wallpaper 4k', pageToken: 'P2' },
    ]);
    expect(shell.calls.filter((c) => c.cmd === 'youtube_get_api_key')).toHaveLength(0); // asked once per page
  });

  test('nothing found carries the first error, else the nothing-found text; RuTube uses its own words', async () => {
    const failed = await searchVideos(['a', 'b'], 'rutube');
    expect(failed).toEqual({ items: [], nextPageToken: null, error: 'rutube_search failed' });
    expect(pageOutcome(failed, false)).toBe('failed');
    expect(pageOutcome(failed, true)).toBe('ok');
    shell.pages.set('rutube_search:a', { items: [] });
    const empty = await searchVideos(['a'], 'rutube');
    expect(empty.error).not.toBe('rutube_search failed');
    expect(await searchVideos(['  ', ''], 'rutube')).toEqual({ items: [], nextPageToken: null });
    expect(searchQueryVariants('море', 'rutube')).toEqual(['море', 'море живые обои', 'море видеообои']);
    expect(pageOutcome(null, false)).toBe('empty');
    expect(pageOutcome({ items: [], error: '' }, false)).toBe('empty');
  });
});

test('relatedQueryFromTitle keeps five telling words in any script', () => {
  expect(relatedQueryFromTitle('The BEST 4K Ocean-Waves relaxing video for sleep, calm (official) Tahiti beach')).toBe(
    'best ocean waves sleep calm',
  );
  expect(relatedQueryFromTitle('Живые обои: ночной город и неон')).toBe('живые обои ночной город неон');
  expect(relatedQueryFromTitle('a 4k HD of it')).toBe('');
});

test('appendUnique adds only new items and keeps the list itself when nothing is new', () => {
  const key = (i: { id: string }) => i.id;
  const list = [{ id: 'a' }, { id: 'b' }];
  expect(appendUnique(list, [{ id: 'b' }, { id: 'c' }, { id: 'c' }], key).map(key)).toEqual(['a', 'b', 'c']);
  expect(appendUnique(list, [{ id: 'a' }], key)).toBe(list);
});

test('RequestSequence: a slow first search is stale once a second starts; paging joins without staling', () => {
  const seq = new RequestSequence();
  const first = seq.start();
  const second = seq.start();
  expect([first(), second()]).toEqual([true, false]);
  const page = seq.join();
  expect([second(), page()]).toEqual([false, false]);
  seq.start();
  expect([second(), page()]).toEqual([true, true]);
});
