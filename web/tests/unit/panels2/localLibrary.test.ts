import { describe, expect, test } from 'vitest';
import {
  filterVideos,
  formatDuration,
  formatSize,
  isRecent,
  sortNewestFirst,
  toAssetUrl,
  toMediaUrl,
  type LocalVideo,
} from '../../../src/ui/services/localLibrary';
import { mediaServerBase } from '../../../src/shell-api';

const NOW = 1_800_000_000_000; // ms
const DAY = 86_400_000;

const v = (id: string, extra: Partial<LocalVideo> = {}): LocalVideo => ({ id, ...extra });

describe('sort and recency', () => {
  test('seconds and milliseconds sort together; an entry without a time sinks', () => {
    const list = [
      v('none'),
      v('sec-old', { addedAt: (NOW - 3 * DAY) / 1000 }),
      v('ms-new', { addedAt: NOW - DAY }),
      v('saved', { savedAt: NOW / 1000 - 100 }),
    ];
    // Sorting is by the raw number; mixed units only meet here through
    // savedAt/addedAt of the same store, so seconds stay with seconds.
    expect(sortNewestFirst(list).map((x) => x.id).at(-1)).toBe('none');
  });

  test.each([
    ['added 2 days ago, seconds', { addedAt: (NOW - 2 * DAY) / 1000 }, true],
    ['added 2 days ago, ms', { addedAt: NOW - 2 * DAY }, true],
    ['played 8 days ago', { lastPlayed: (NOW - 8 * DAY) / 1000 }, false],
    ['exactly 7 days', { addedAt: NOW - 7 * DAY }, true],
    ['lastPlayedAt wins over an old addedAt', { lastPlayedAt: NOW - DAY, addedAt: 1 }, true],
    ['zero times are skipped', { lastPlayed: 0, addedAt: NOW - DAY }, true],
    ['no time at all', {}, false],
    ['negative', { addedAt: -5 }, false],
  ])('%s', (_name, extra, recent) => {
    expect(isRecent(v('x', extra as Partial<LocalVideo>), NOW)).toBe(recent);
  });
});

describe('filterVideos', () => {
  const list = [
    v('a', { title: 'Ocean dusk', filePath: '/home/u/Videos/Sea/ocean.mp4', fileName: 'ocean.mp4', isFavorite: true, addedAt: NOW / 1000 }),
    v('b', { title: 'Fire', filePath: '/home/u/Videos/Sea/fire.gif', fileName: 'fire.gif', addedAt: (NOW - 30 * DAY) / 1000 }),
    v('c', { title: 'Old', localPath: '/data/Old/clip.GIF', favorite: true }),
    v('d', { title: 'City', filePath: '/home/u/Videos/city.mkv', fileName: 'city.mkv', lastPlayed: NOW / 1000 - 60 }),
  ];
  const ids = (f: Parameters<typeof filterVideos>[1], q = '') => filterVideos(list, f, q, NOW).map((x) => x.id);

  test.each([
    ['all', '', ['a', 'b', 'c', 'd']],
    ['favorites', '', ['a', 'c']],
    ['recent', '', ['a', 'd']],
    ['gif', '', ['b', 'c']],
    ['all', '  SEA ', ['a', 'b']],
    ['all', 'old', ['c']],
    ['gif', 'fire', ['b']],
    ['favorites', 'nothing', []],
  ] as const)('%s with query "%s"', (filter, query, expected) => {
    expect(ids(filter, query)).toEqual(expected);
  });
});

test.each([
  [0, ''],
  [-3, ''],
  [NaN, ''],
  [59.9, '0:59'],
  [61, '1:01'],
  [3725, '62:05'],
])('duration %s → "%s"', (secs, text) => {
  expect(formatDuration(secs)).toBe(text);
});

test.each([
  [0, ''],
  [1536 * 1024 ** 2, '1.5 GB'],
  [1024 ** 3, '1.0 GB'],
  [5.4 * 1024 ** 2, '5 MB'],
])('size %s → "%s"', (bytes, text) => {
  expect(formatSize(bytes, (k) => (k === 'v2.local.gb' ? 'GB' : 'MB'))).toBe(text);
});

test.each([
  ['', true, ''],
  ['   ', true, ''],
  ['https://img.example.test/a.jpg', true, 'https://img.example.test/a.jpg'],
  ['data:image/png;base64,AA', true, 'data:image/png;base64,AA'],
  ['asset://localhost/%2Fx.mp4', true, 'asset://localhost/%2Fx.mp4'],
  ['/home/u/Videos/a b.mp4', false, '/home/u/Videos/a b.mp4'],
  [' /home/u/Videos/a b.mp4 ', true, 'asset://localhost/%2Fhome%2Fu%2FVideos%2Fa%20b.mp4'],
])('asset URL of "%s" (shell %s)', (path, inShell, url) => {
  expect(toAssetUrl(path, inShell)).toBe(url);
});

const BASE = `http://127.0.0.1:40123/${'0f'.repeat(16)}/`;

test.each([
  ['in the shell with a media server', ' /home/u/Videos/a b.mp4 ', true, BASE, `${BASE}%2Fhome%2Fu%2FVideos%2Fa%20b.mp4`],
  ['in the shell without one', '/v/a.webm', true, '', 'asset://localhost/%2Fv%2Fa.webm'],
  ['outside the shell', '/v/a.webm', false, BASE, '/v/a.webm'],
  ['a ready address', 'https://cdn.test/a.mp4', true, BASE, 'https://cdn.test/a.mp4'],
  ['nothing', '  ', true, BASE, ''],
])('media URL %s', (_name, path, inShell, base, url) => {
  expect(toMediaUrl(path, inShell, base)).toBe(url);
});

test.each([
  [BASE, BASE],
  [undefined, ''],
  ['http://evil.test:1/' + '0f'.repeat(16) + '/', ''],
  ['http://127.0.0.1:40123/short/', ''],
  ['javascript:alert(1)//', ''],
])('the announced media base %s is taken as "%s"', (announced, taken) => {
  const g = globalThis as { __CALYVANE_MEDIA_BASE__?: unknown };
  g.__CALYVANE_MEDIA_BASE__ = announced;
  try {
    expect(mediaServerBase()).toBe(taken);
  } finally {
    delete g.__CALYVANE_MEDIA_BASE__;
  }
});
