import { beforeEach, describe, expect, test, vi } from 'vitest';

const store = vi.hoisted(() => ({
  values: new Map<string, unknown>(),
  writes: [] as { key: string; value: unknown }[],
  failing: new Set<string>(),
  unreadable: new Set<string>(),
}));

vi.mock('../../../src/ui/bridge/settingsApi', async () => {
  const { bridgeMockOf } = await import('./fakeStore');
  const bridge = bridgeMockOf(store);
  // A store that yields between a read and the write after it, as the real one does.
  const read = bridge.readSetting.getMockImplementation()!;
  bridge.readSetting.mockImplementation(async (key: string, fallback: unknown) => {
    const value = await read(key, fallback);
    await new Promise((r) => setTimeout(r, 5));
    return value;
  });
  return bridge;
});

import {
  FAVORITES_NAME,
  addVideoToPlaylist,
  createPlaylist,
  highlightSets,
  isFavorited,
  loadPlaylists,
  pickablePlaylists,
  playlistLabel,
  removeVideoFromPlaylist,
  renamePlaylist,
  shuffledStart,
  toggleFavorite,
  type PlaylistMap,
} from '../../../src/ui/services/playlists';
import { clearPersistError, lastPersistError } from '../../../src/ui/state/persistStatus';
import { setLocale } from '../../../src/ui/i18n';

beforeEach(() => {
  store.values.clear();
  store.writes.length = 0;
  store.failing.clear();
  store.unreadable.clear();
  clearPersistError();
});

const stored = () => store.values.get('playlists') as PlaylistMap;

describe('favourites', () => {
  test('the first star creates "Избранное"; a second star on the same video empties it', async () => {
    expect(await toggleFavorite({ videoId: 'a' }, 1000)).toBe(true);
    expect(Object.values(stored())).toEqual([
      { id: 'playlist_1000', name: FAVORITES_NAME, videos: [{ videoId: 'a' }], createdAt: new Date(1000).toISOString() },
    ]);
    expect(await toggleFavorite({ videoId: 'a' }, 2000)).toBe(false);
    expect(Object.values(stored())).toEqual([expect.objectContaining({ name: FAVORITES_NAME, videos: [] })]);
  });

  test('two queued stars against a store that yields between read and write keep both', async () => {
    const [a, b] = await Promise.all([toggleFavorite({ videoId: 'a' }, 1), toggleFavorite({ videoId: 'b' }, 2)]);
    expect([a, b]).toEqual([true, true]);
    const map = await loadPlaylists();
    expect(Object.keys(map)).toHaveLength(1);
    expect(isFavorited(map, 'a') && isFavorited(map, 'b')).toBe(true);
  });

  test('the favourites list is shown in the page\'s language and stored under its fixed name', async () => {
    await toggleFavorite({ videoId: 'a' }, 1);
    const fav = Object.values(stored())[0];
    await setLocale('en', { persist: false, broadcast: false });
    expect(playlistLabel(fav)).toBe('Favorites');
    await setLocale('zh-CN', { persist: false, broadcast: false });
    expect(playlistLabel(fav)).toBe('收藏');
    expect(fav.name).toBe('Избранное');
    expect(playlistLabel({ ...fav, name: 'Mine' })).toBe('Mine');
  });
});

describe('playlists', () => {
  test('rename rules: trimmed, never to or of the favourites list', async () => {
    await toggleFavorite({ videoId: 'a' }, 1);
    const mine = (await createPlaylist('Mine', 5))!;
    await renamePlaylist(mine.id, '  Night  ');
    expect(stored()[mine.id].name).toBe('Night');
    const writes = store.writes.length;
    await renamePlaylist(mine.id, FAVORITES_NAME);
    await renamePlaylist('playlist_1', 'Other');
    await renamePlaylist(mine.id, '   ');
    await renamePlaylist('nope', 'x');
    expect(store.writes.length).toBe(writes); // nothing changed, nothing written
    expect(pickablePlaylists(stored()).map((p) => p.name)).toEqual(['Night']);
  });

  test('a video added twice is stored twice and removed at once; highlights split stars from bookmarks', async () => {
    const p = (await createPlaylist('Loop', 7))!;
    await addVideoToPlaylist(p.id, { videoId: 'v' });
    await addVideoToPlaylist(p.id, { videoId: 'v' });
    await toggleFavorite({ videoId: 'w' }, 8);
    expect(stored()[p.id].videos).toHaveLength(2);
    const { stars, bookmarks } = highlightSets(stored());
    expect([...stars]).toEqual(['w']);
    expect([...bookmarks]).toEqual(['v']);
    await removeVideoFromPlaylist(p.id, 'v');
    expect(stored()[p.id].videos).toEqual([]);
  });

  test('an unreadable store is never replaced; a failed step does not block the next', async () => {
    store.values.set('playlists', { playlist_1: { id: 'playlist_1', name: 'Kept', videos: [{ videoId: 'k' }], createdAt: '' } });
    store.unreadable.add('playlists');
    expect(await toggleFavorite({ videoId: 'a' }, 3)).toBe(false);
    expect(store.writes).toEqual([]);
    expect(lastPersistError()).toBe('playlists');
    store.unreadable.clear();
    store.failing.add('playlists');
    clearPersistError();
    await addVideoToPlaylist('playlist_1', { videoId: 'x' });
    expect(lastPersistError()).toBe('playlists');
    store.failing.clear();
    await addVideoToPlaylist('playlist_1', { videoId: 'y' });
    expect(stored().playlist_1.videos.map((v) => v.videoId)).toEqual(['k', 'y']);
  });

  test('shuffled start: one video plays it, an empty list nothing', () => {
    expect(shuffledStart(1, () => 0.99)).toBe(0);
    expect(shuffledStart(0)).toBeNull();
    expect(shuffledStart(4, () => 0.5)).toBe(2);
  });
});
