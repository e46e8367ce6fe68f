// The local library: which dropped files count as videos, adding one, and
// the library as the Local panel reads and changes it.
import { ASSET_ORIGIN, convertFileSrc, mediaServerBase, openDialog } from '../../shell-api';
import { call, callOk, callResult, isShellRuntime, onEvent, setSetting, type Unsubscribe } from '../bridge/settingsApi';
import { sampleLocalVideos } from '../bridge/samples';

export const VIDEO_EXTENSIONS: readonly string[] = ['mp4', 'mkv', 'avi', 'mov', 'webm', 'wmv', 'flv', 'm4v', 'gif'];

/** The text after the last ".", lower-cased ("" when there is none). */
export function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function isVideoPath(path: string): boolean {
  return VIDEO_EXTENSIONS.includes(extensionOf(path));
}

export type AddResult = { added: true } | { added: false; error?: string };

export async function addLocalFile(filePath: string): Promise<AddResult> {
  const result = await callResult<unknown>('add_local_file', { filePath });
  return result.ok ? { added: true } : { added: false, error: result.error };
}

/** The library entry as the page knows it when it plays one. */
export type LocalEntry = {
  id: string;
  filePath?: string;
  localPath?: string;
  fileName?: string;
  title?: string;
  thumbnail?: string | null;
};

export const LAST_LOCAL_VIDEO_KEY = 'lastLocalVideo';

/** What the native start-up restore replays: {id, localPath, fileName, title}. */
export function setLastLocalVideo(entry: LocalEntry): Promise<boolean> {
  return setSetting(LAST_LOCAL_VIDEO_KEY, {
    id: entry.id,
    localPath: entry.filePath ?? entry.localPath ?? '',
    fileName: entry.fileName ?? '',
    title: entry.title ?? entry.fileName ?? '',
  });
}

// ---- the library as the Local panel shows it ----

export type LocalVideo = {
  id: string;
  filePath?: string;
  fileName?: string;
  title?: string;
  duration?: number;
  width?: number;
  height?: number;
  fileSize?: number;
  thumbnail?: string | null;
  isFavorite?: boolean;
  playCount?: number;
  lastPlayed?: number | null;
  addedAt?: number;
  format?: string;
  // names older stores still hold
  localPath?: string;
  favorite?: boolean;
  lastPlayedAt?: number;
  savedAt?: number;
  createdAt?: number;
  isClip?: boolean;
};

export type LocalFilter = 'all' | 'favorites' | 'recent' | 'gif';

export const RECENT_MS = 604_800_000;
export const FILE_CHANGED_EVENT = 'localvideos:file-changed';

/** `filePath`, else `localPath`, else empty. */
export function pathOf(v: LocalVideo): string {
  return v.filePath || v.localPath || '';
}

/** Seconds or milliseconds since the epoch, as milliseconds (below 10^10 counts as seconds). */
export function toMillis(value: unknown): number {
  const n = Number(value);
  if (!Number.isFinite(n)) return NaN;
  return n < 10_000_000_000 ? n * 1000 : n;
}

export function sortNewestFirst(list: readonly LocalVideo[]): LocalVideo[] {
  const time = (v: LocalVideo) => {
    const n = Number(v.addedAt ?? v.savedAt ?? 0);
    return Number.isFinite(n) ? n : 0;
  };
  return [...list].sort((a, b) => time(b) - time(a));
}

export function isRecent(v: LocalVideo, now: number = Date.now()): boolean {
  const raw = [v.lastPlayedAt, v.lastPlayed, v.savedAt, v.addedAt, v.createdAt].find((x) => x !== undefined && x !== null && Number(x) !== 0);
  if (raw === undefined || raw === null) return false;
  const ms = toMillis(raw);
  if (!Number.isFinite(ms) || ms <= 0) return false;
  return now - ms <= RECENT_MS;
}

export const isFavoriteVideo = (v: LocalVideo) => v.isFavorite === true || v.favorite === true;

export const isGifVideo = (v: LocalVideo) => (v.localPath || v.fileName || '').toLowerCase().endsWith('.gif');

export function filterVideos(list: readonly LocalVideo[], filter: LocalFilter, query: string, now: number = Date.now()): LocalVideo[] {
  let out = list as LocalVideo[];
  if (filter === 'recent') out = out.filter((v) => isRecent(v, now));
  else if (filter === 'favorites') out = out.filter(isFavoriteVideo);
  else if (filter === 'gif') out = out.filter(isGifVideo);
  const q = query.trim().toLowerCase();
  if (q === '') return out === list ? [...list] : out;
  return out.filter((v) => {
    const title = (v.title ?? '').toLowerCase();
    const path = (v.filePath || v.localPath || v.fileName || '').toLowerCase();
    return title.includes(q) || path.includes(q);
  });
}

/** m:ss, or empty for a missing or zero length (a card shows nothing rather than 0:00). */
export function formatDuration(seconds: unknown): string {
  const s = Number(seconds);
  if (!Number.isFinite(s) || s <= 0) return '';
  const whole = Math.floor(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The size with its unit key: gigabytes with one decimal from 1 GiB, else whole megabytes. */
export function formatSize(bytes: unknown, t: (key: string) => string): string {
  const b = Number(bytes);
  if (!Number.isFinite(b) || b <= 0) return '';
  if (b >= 1024 ** 3) return `${(b / 1024 ** 3).toFixed(1)} ${t('v2.local.gb')}`;
  return `${Math.round(b / 1024 ** 2)} ${t('v2.local.mb')}`;
}

/** A local path as an address the page may load; remote and ready addresses pass unchanged. */
export function toAssetUrl(path: unknown, inShell: boolean = isShellRuntime): string {
  const p = typeof path === 'string' ? path.trim() : '';
  if (p === '') return '';
  if (p.startsWith(ASSET_ORIGIN) || /^(asset|https?|data):/i.test(p)) return p;
  if (!inShell) return p;
  try {
    return convertFileSrc(p);
  } catch {
    return '';
  }
}

/**
 * A local video as an address the page's media player can play: under the
 * shell's loopback media server when it runs, else as `toAssetUrl` gives it.
 */
export function toMediaUrl(path: unknown, inShell: boolean = isShellRuntime, base: string = mediaServerBase()): string {
  const p = typeof path === 'string' ? path.trim() : '';
  if (!inShell || base === '' || p === '' || /^(asset|https?|data):/i.test(p)) return toAssetUrl(path, inShell);
  return base + encodeURIComponent(p);
}

export async function loadLibrary(): Promise<LocalVideo[]> {
  if (!isShellRuntime) return sampleLocalVideos();
  const map = await call<Record<string, LocalVideo> | null>('get_all_local_videos', undefined, {});
  if (!map || typeof map !== 'object') return [];
  const list = Object.entries(map)
    .filter(([, v]) => v && typeof v === 'object')
    .map(([id, v]) => ({ ...v, id: v.id || id }));
  return sortNewestFirst(list);
}

export const rescanLibrary = () => callResult<unknown>('scan_local_videos_folder');
export const toggleFavorite = (id: string) => callResult<unknown>('toggle_local_video_favorite', { id });
export const deleteVideo = (id: string, deleteFromDisk: boolean) => callResult<unknown>('delete_local_video', { id, deleteFromDisk });
export const openLibraryFolder = () => call('open_local_videos_folder');
export const showInExplorer = (path: string) => call('show_in_explorer', { path });
/** The system picker, then an import (a file from elsewhere is copied into the library). */
export async function pickAndAddFile(title: string): Promise<AddResult> {
  if (!isShellRuntime) return { added: false };
  let picked: string | string[] | null;
  try {
    picked = await openDialog({ title, multiple: false, directory: false, filters: [{ name: 'Video', extensions: [...VIDEO_EXTENSIONS] }] });
  } catch {
    return { added: false };
  }
  const filePath = Array.isArray(picked) ? picked[0] : picked;
  if (typeof filePath !== 'string' || filePath === '') return { added: false };
  const result = await callResult<unknown>('import_local_file', { filePath });
  return result.ok ? { added: true } : { added: false, error: result.error };
}

/** Any change in the library folder means the index is stale, whatever the file. */
export function onLibraryFolderChanged(callback: () => void): Unsubscribe {
  return onEvent<unknown>(FILE_CHANGED_EVENT, () => callback());
}
