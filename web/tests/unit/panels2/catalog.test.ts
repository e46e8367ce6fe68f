import { beforeEach, describe, expect, test, vi } from 'vitest';

const native = vi.hoisted(() => ({
  calls: [] as { cmd: string; args?: Record<string, unknown> }[],
  thumbAnswers: [] as ({ ok: true; value: string } | { ok: false; error: string })[],
  search: { items: [{ id: '1', source: 'motionbgs' }], nextPage: 2 } as Record<string, unknown>,
}));

vi.mock('../../../src/ui/bridge/settingsApi', () => ({
  isShellRuntime: true,
  call: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    native.calls.push({ cmd, args });
    if (cmd === 'catalog_search') return structuredClone(native.search);
    return undefined;
  }),
  callOk: vi.fn(async () => true),
  callResult: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    native.calls.push({ cmd, args });
    if (cmd === 'cache_thumbnail') return native.thumbAnswers.shift() ?? { ok: false, error: '[E_HTTP] none' };
    return { ok: true, value: null };
  }),
  onEvent: vi.fn(() => () => {}),
}));

import {
  cachedThumbUrl,
  clearCatalogCaches,
  downloadWallpaper,
  loadsDirectly,
  safeUrl,
  searchCatalog,
  searchKey,
} from '../../../src/ui/services/catalog';

beforeEach(() => {
  native.calls.length = 0;
  native.thumbAnswers.length = 0;
  native.search = { items: [{ id: '1', source: 'motionbgs' }], nextPage: 2 };
  clearCatalogCaches();
});

test.each([
  ['https://a.test/x.jpg', 'https://a.test/x.jpg'],
  ['HTTP://a.test/x.jpg', 'HTTP://a.test/x.jpg'],
  ['javascript:alert(1)', ''],
  ['file:///etc/passwd', ''],
  ['//a.test/x.jpg', ''],
  [null, ''],
])('safeUrl(%s)', (input, out) => {
  expect(safeUrl(input)).toBe(out);
});

test.each([
  ['', true],
  ['data:image/png;base64,AA', true],
  ['https://i.ytimg.com/vi/x/hq.jpg', true],
  ['https://img.youtube.com/vi/x/0.jpg', true],
  ['http://i.ytimg.com/vi/x/hq.jpg', false],
  ['https://i.ytimg.com.evil.test/x.jpg', false],
  ['https://cdn.catalog.test/x.jpg', false],
])('loadsDirectly(%s) → %s', (url, direct) => {
  expect(loadsDirectly(url)).toBe(direct);
});

describe('cachedThumbUrl', () => {
  const noWait = vi.fn(async () => {});
  beforeEach(() => noWait.mockClear());

  test('a cached path becomes an asset address, and a second ask is answered from memory', async () => {
    native.thumbAnswers.push({ ok: true, value: '/data/thumbs/a.jpg' });
    const first = await cachedThumbUrl('https://cdn.catalog.test/a.jpg', noWait);
    expect(first).toBe('asset://localhost/' + encodeURIComponent('/data/thumbs/a.jpg'));
    expect(await cachedThumbUrl('https://cdn.catalog.test/a.jpg', noWait)).toBe(first);
    expect(native.calls.filter((c) => c.cmd === 'cache_thumbnail')).toHaveLength(1);
  });

  test('a failed first try waits 4 s and tries once more', async () => {
    native.thumbAnswers.push({ ok: false, error: '[E_HTTP] 503' }, { ok: true, value: '/data/thumbs/b.jpg' });
    expect(await cachedThumbUrl('https://cdn.catalog.test/b.jpg', noWait)).toContain('asset://localhost/');
    expect(noWait).toHaveBeenCalledWith(4000);
  });

  test('two failures give "" and cache nothing, so a later mount asks again', async () => {
    expect(await cachedThumbUrl('https://cdn.catalog.test/c.jpg', noWait)).toBe('');
    expect(native.calls.filter((c) => c.cmd === 'cache_thumbnail')).toHaveLength(2);
    native.thumbAnswers.push({ ok: true, value: '/data/thumbs/c.jpg' });
    expect(await cachedThumbUrl('https://cdn.catalog.test/c.jpg', noWait)).not.toBe('');
  });

  test('an address of another scheme never reaches the native side', async () => {
    expect(await cachedThumbUrl('javascript:alert(1)', noWait)).toBe('');
    expect(native.calls).toEqual([]);
  });
});

describe('searchCatalog', () => {
  test('the same search twice asks once; a failed answer is not cached', async () => {
    await searchCatalog('all', 'koi', null, null);
    await searchCatalog('all', 'koi', null, null);
    expect(native.calls.filter((c) => c.cmd === 'catalog_search')).toHaveLength(1);
    expect(native.calls[0].args).toEqual({ source: 'all', query: 'koi', page: null, resolution: null });
    native.search = { items: [], error: '[E_SRC_REJECTED] 403' };
    await searchCatalog('motionbgs', 'koi', 2, '3840x2160');
    await searchCatalog('motionbgs', 'koi', 2, '3840x2160');
    expect(native.calls.filter((c) => c.cmd === 'catalog_search')).toHaveLength(3);
  });

  test('cache keys', () => {
    expect(searchKey('all', 'koi', null, null)).toBe('all|koi||1');
    expect(searchKey('motionbgs', '', 3, '1920x1080')).toBe('motionbgs||1920x1080|3');
  });
});

test('a download that answers without a value counts as failed', async () => {
  expect(await downloadWallpaper('motionbgs', 'x')).toEqual({ error: 'download failed' });
});
