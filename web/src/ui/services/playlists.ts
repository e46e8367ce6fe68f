// Playlists and favourites: one store key, `playlists`, a map from id to
// playlist. Every change is a read-modify-write of the whole map, run one
// after another in a page-wide queue, so two quick stars (or a star during
// a rename) each apply to a fresh read and neither loses the other's change.
import { readSetting, setSetting } from '../bridge/settingsApi';
import { reportPersistFailure } from '../state/persistStatus';
import { t } from '../i18n';

export type PlaylistVideo = {
  videoId: string;
  title?: string;
  channelTitle?: string;
  thumbnail?: string;
  duration?: string | number | null;
};

export type Playlist = { id: string; name: string; videos: PlaylistVideo[]; createdAt: string };
export type PlaylistMap = Record<string, Playlist>;

export const PLAYLISTS_KEY = 'playlists';
/** The stored name of the favourites list, whatever the page's language (stored files rely on it). */
export const FAVORITES_NAME = 'Избранное';

const isFavorites = (p: Playlist | undefined) => !!p && p.name === FAVORITES_NAME;

/** The name shown for a playlist: the favourites list in the page's language, others as stored. */
export function playlistLabel(p: Playlist): string {
  return isFavorites(p) ? t('local.filter_favorites') : p.name;
}

// Pure operations: map in, map out; an unknown id leaves the map unchanged.
export function newPlaylist(name: string, now: number): Playlist {
  return { id: `playlist_${now}`, name, videos: [], createdAt: new Date(now).toISOString() };
}

export function withVideo(map: PlaylistMap, id: string, video: PlaylistVideo): PlaylistMap {
  const p = map[id];
  return p ? { ...map, [id]: { ...p, videos: [...p.videos, video] } } : map;
}

export function withoutVideo(map: PlaylistMap, id: string, videoId: string): PlaylistMap {
  const p = map[id];
  if (!p) return map;
  const videos = p.videos.filter((v) => v.videoId !== videoId);
  return videos.length === p.videos.length ? map : { ...map, [id]: { ...p, videos } };
}

export function renamed(map: PlaylistMap, id: string, name: string): PlaylistMap {
  const p = map[id];
  const next = (name ?? '').trim();
  if (!p || !next || next === p.name || isFavorites(p) || next === FAVORITES_NAME) return map;
  return { ...map, [id]: { ...p, name: next } };
}

export function findByName(map: PlaylistMap, name: string): Playlist | undefined {
  return Object.values(map).find((p) => p.name === name);
}

export function isFavorited(map: PlaylistMap, videoId: string): boolean {
  return !!findByName(map, FAVORITES_NAME)?.videos.some((v) => v.videoId === videoId);
}

export function pickablePlaylists(map: PlaylistMap): Playlist[] {
  return Object.values(map).filter((p) => !isFavorites(p));
}

export function shuffledStart(length: number, random: () => number = Math.random): number | null {
  return length >= 1 ? Math.min(length - 1, Math.floor(random() * length)) : null;
}

function readMap(value: unknown): PlaylistMap {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: PlaylistMap = {};
  for (const [id, p] of Object.entries(value as Record<string, unknown>)) {
    if (!p || typeof p !== 'object') continue;
    const r = p as Record<string, unknown>;
    out[id] = {
      ...(r as object),
      id: typeof r.id === 'string' ? r.id : id,
      name: typeof r.name === 'string' ? r.name : '',
      videos: Array.isArray(r.videos) ? (r.videos.filter((v) => v && typeof v === 'object' && typeof v.videoId === 'string') as PlaylistVideo[]) : [],
      createdAt: typeof r.createdAt === 'string' ? r.createdAt : '',
    } as Playlist;
  }
  return out;
}

/** The stored map; an unreadable store reads as empty here (nothing is written from it). */
export async function loadPlaylists(): Promise<PlaylistMap> {
  const read = await readSetting<unknown>(PLAYLISTS_KEY, {});
  return read.ok ? readMap(read.value) : {};
}

let queue: Promise<unknown> = Promise.resolve();

/**
 * Runs one read-modify-write after the earlier ones. A map that could not be
 * read is not an empty map: the step then writes nothing (the user's lists
 * stay as stored) and the failure is reported.
 */
function mutate<R>(step: (map: PlaylistMap) => { map: PlaylistMap; result: R }, fallback: R): Promise<R> {
  const run = async (): Promise<R> => {
    const read = await readSetting<unknown>(PLAYLISTS_KEY, {});
    if (!read.ok) {
      reportPersistFailure('playlists');
      return fallback;
    }
    const before = readMap(read.value);
    const { map, result } = step(before);
    if (map !== before && !(await setSetting(PLAYLISTS_KEY, map))) reportPersistFailure('playlists');
    return result;
  };
  const next = queue.then(run, run);
  queue = next.catch(() => undefined);
  return next;
}

export function createPlaylist(name: string, now: number = Date.now()): Promise<Playlist | null> {
  return mutate((map) => {
    const p = newPlaylist(name, now);
    return { map: { ...map, [p.id]: p }, result: p as Playlist | null };
  }, null);
}

export function deletePlaylist(id: string): Promise<void> {
  return mutate((map) => {
    if (!(id in map)) return { map, result: undefined };
    const next = { ...map };
    delete next[id];
    return { map: next, result: undefined };
  }, undefined);
}

export function addVideoToPlaylist(id: string, video: PlaylistVideo): Promise<void> {
  return mutate((map) => ({ map: withVideo(map, id, video), result: undefined }), undefined);
}

export function removeVideoFromPlaylist(id: string, videoId: string): Promise<void> {
  return mutate((map) => ({ map: withoutVideo(map, id, videoId), result: undefined }), undefined);
}

export function renamePlaylist(id: string, name: string): Promise<void> {
  return mutate((map) => ({ map: renamed(map, id, name), result: undefined }), undefined);
}

/** Stars or unstars a video; true when it is now in the favourites list. */
export function toggleFavorite(video: PlaylistVideo, now: number = Date.now()): Promise<boolean> {
  return mutate((map) => {
    let next = map;
    let fav = findByName(next, FAVORITES_NAME);
    if (!fav) {
      fav = newPlaylist(FAVORITES_NAME, now);
      next = { ...next, [fav.id]: fav };
    }
    if (fav.videos.some((v) => v.videoId === video.videoId)) {
      return { map: withoutVideo(next, fav.id, video.videoId), result: false };
    }
    return { map: withVideo(next, fav.id, video), result: true };
  }, false);
}

/** The video ids to highlight: starred (favourites) and bookmarked (any other list). */
export function highlightSets(map: PlaylistMap): { stars: Set<string>; bookmarks: Set<string> } {
  const stars = new Set<string>();
  const bookmarks = new Set<string>();
  for (const p of Object.values(map)) for (const v of p.videos) (isFavorites(p) ? stars : bookmarks).add(v.videoId);
  return { stars, bookmarks };
}

// Navigation within the list a video was played from.
export type PlaybackNav = { context: 'search' | 'playlist' | null; index: number; total: number };
export type NavState = { canPrev: boolean; canNext: boolean; context: PlaybackNav['context']; total: number; current: number };

export function navState(nav: PlaybackNav): NavState {
  if (nav.context && nav.total > 0) {
    return { canPrev: nav.index > 0, canNext: nav.index < nav.total - 1, context: nav.context, total: nav.total, current: nav.index + 1 };
  }
  return { canPrev: false, canNext: false, context: null, total: 0, current: 0 };
}

export function navNextIndex(nav: PlaybackNav): number | null {
  if (!nav.context || nav.total <= 0) return null;
  return nav.index + 1 < nav.total ? nav.index + 1 : null;
}

export function navPrevIndex(nav: PlaybackNav): number | null {
  return nav.index - 1 >= 0 ? nav.index - 1 : null;
}
