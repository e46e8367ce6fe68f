// Saving sections of videos into the library: the clip and GIF commands with
// their progress events, the time and size helpers both panels share, and the
// page-wide download queue that also follows catalog downloads.
import { createSignal } from 'solid-js';
import { getVideoInfo as nativeVideoInfo, type VideoInfo } from '../bindings/video.gen';
import { call, callResult, isShellRuntime, onEvent, type CallResult, type Unsubscribe } from '../bridge/settingsApi';
import { sampleVideoInfo } from '../bridge/samples';
import { COMPLETE_EVENT, PROGRESS_EVENT, type DownloadComplete, type DownloadProgress } from './catalog';
import type { LocalVideo } from './localLibrary';

export type { VideoInfo };

export const DURATION_PRESETS: readonly { seconds: number; label: string }[] = [
  { seconds: 30, label: 'v2.dl.preset_30s' },
  { seconds: 60, label: 'v2.dl.preset_1m' },
  { seconds: 300, label: 'v2.dl.preset_5m' },
  { seconds: 600, label: 'v2.dl.preset_10m' },
];
export const DEFAULT_DURATION = 300;
export const QUALITY_OPTIONS: readonly { value: string; label: string }[] = [
  { value: '2160', label: '4K' },
  { value: '1080', label: '1080p' },
  { value: '720', label: '720p' },
];
export const GIF_WIDTH_OPTIONS: readonly number[] = [480, 720, 1080];
export const GIF_FPS_OPTIONS: readonly number[] = [5, 10, 15, 24];
/** Megabits per second of a clip by its quality; the native side estimates with the same table. */
export const MBPS: Readonly<Record<string, number>> = { '2160': 18, '1440': 12, '1080': 8, '720': 5 };
export const DEFAULT_MBPS = 8;
export const QUEUE_MAX_COMPLETED = 5;
export const STALL_HINT_MS = 12_000;
export const GIF_LONG_SECONDS = 300;
export const GIF_BIG_MB = 50;
export const SAVE_PROGRESS_EVENT = 'local-video:save-progress';
export const GIF_PROGRESS_EVENT = 'local-video:gif-progress';

export type SaveProgress = { progress: number; videoId?: string; phase?: string; eta?: string };
export type SaveClipResult = { ok: true; video: LocalVideo } | { ok: false; error: string };

// ---- times ----

/** "SS", "M:SS", "H:MM:SS" (fractions too) as seconds; anything unreadable is 0. */
export function timeToSeconds(text: string): number {
  const trimmed = text.trim();
  if (trimmed === '') return 0;
  const parts = trimmed.split(':').map((p) => (p.trim() === '' ? NaN : Number(p)));
  if (parts.some((n) => !Number.isFinite(n))) return 0;
  return parts.reduceRight((sum, n, i) => sum + n * 60 ** (parts.length - 1 - i), 0);
}

/** Whole seconds as "m:ss", or "h:mm:ss" from one hour. */
export function secondsToTime(seconds: number): string {
  const s = Math.floor(Math.max(0, Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** The native side reads only "M:SS" or "H:MM:SS". */
export const toBackendTime = (text: string): string => secondsToTime(timeToSeconds(text));

export const isValidRange = (start: number, end: number): boolean =>
  Number.isFinite(start) && Number.isFinite(end) && start >= 0 && start < end;

// ---- estimates ----

export const clipSizeMb = (seconds: number, quality: string): number => Math.max(0, (seconds * (MBPS[quality] ?? DEFAULT_MBPS)) / 8);

export function formatMb(mb: number, t: (key: string) => string): string {
  if (!(mb > 0)) return '';
  if (mb >= 1024) return `${(mb / 1024).toFixed(1)} ${t('v2.dl.unit_gb')}`;
  return `${Math.round(mb)} ${t('v2.dl.unit_mb')}`;
}

export const gifSizeMb = (seconds: number, width: number, fps: number): number => (seconds * (width / 480) * fps) / 10;

export type GifWarning = { key: string; vars: Record<string, string | number> } | null;

/** Why a GIF export wants a confirmation first, or null. */
export function bigGifWarning(seconds: number, width: number, fps: number): GifWarning {
  if (seconds > GIF_LONG_SECONDS) return { key: 'v2.dl.gif_long', vars: { dur: secondsToTime(seconds) } };
  if (gifSizeMb(seconds, width, fps) > GIF_BIG_MB) return { key: 'v2.dl.gif_big', vars: { mb: GIF_BIG_MB } };
  return null;
}

const YOUTUBE_DOMAINS = ['youtube.com', 'youtu.be', 'youtube-nocookie.com'];

export function isYouTubeUrl(url: string): boolean {
  try {
    const host = new URL(url).hostname.toLowerCase();
    return YOUTUBE_DOMAINS.some((d) => host === d || host.endsWith('.' + d));
  } catch {
    return false;
  }
}

/** A high quality was asked of YouTube and the saved clip came out at most 1080 rows high. */
export function hdHintNeeded(quality: string, isYouTube: boolean, height: unknown): boolean {
  const high = ['2160', '4k', '1440', '2k', 'best'].includes(quality.toLowerCase());
  return high && isYouTube && typeof height === 'number' && height > 0 && height <= 1080;
}

// ---- commands ----

/** The video's details, or null when yt-dlp could not tell. */
export async function getVideoInfo(url: string): Promise<VideoInfo | null> {
  if (!isShellRuntime) return sampleVideoInfo(url);
  try {
    return await nativeVideoInfo(url);
  } catch {
    return null;
  }
}

const SAVE_FAILED: SaveClipResult = { ok: false, error: 'save failed' };

function toSaveResult(result: CallResult<LocalVideo | null>): SaveClipResult {
  if (!result.ok) return { ok: false, error: result.error };
  return result.value && typeof result.value === 'object' ? { ok: true, video: result.value } : SAVE_FAILED;
}

export async function saveClip(
  url: string,
  startTime: string,
  endTime: string,
  title: string,
  quality: string,
  downloadId?: string,
): Promise<SaveClipResult> {
  if (!isShellRuntime) return SAVE_FAILED;
  return toSaveResult(await callResult<LocalVideo | null>('save_local_clip', { url, startTime, endTime, title, quality, downloadId }));
}

export async function saveClipGif(
  url: string,
  startTime: string,
  endTime: string,
  title: string,
  width: number,
  fps: number,
  downloadId?: string,
): Promise<SaveClipResult> {
  if (!isShellRuntime) return SAVE_FAILED;
  return toSaveResult(
    await callResult<LocalVideo | null>('save_local_clip_gif', { url, startTime, endTime, title, width, fps, downloadId }),
  );
}

/** True when a job was running under that id. */
export async function cancelLocalDownload(downloadId: string): Promise<boolean> {
  return (await call<boolean>('cancel_local_download', { downloadId }, false)) === true;
}

export const onSaveProgress = (cb: (p: SaveProgress) => void): Unsubscribe => onEvent<SaveProgress>(SAVE_PROGRESS_EVENT, cb);
export const onGifProgress = (cb: (p: SaveProgress) => void): Unsubscribe => onEvent<SaveProgress>(GIF_PROGRESS_EVENT, cb);

/** The text a row shows for a progress event: the remaining time when known. */
export const phaseOf = (p: SaveProgress): string => (p.eta ? p.eta : (p.phase ?? ''));

// ---- the queue ----

export type QueueStatus = 'downloading' | 'complete' | 'error';

export type QueueItem = {
  id: string;
  title: string;
  thumbnail?: string;
  status: QueueStatus;
  progress: number;
  phase?: string;
  isCatalog?: boolean;
  video?: LocalVideo;
  error?: string;
};

export type NewQueueItem = Omit<QueueItem, 'status' | 'progress'> & { progress?: number };

export const catalogRowId = (source: string, catalogId: string) => `catalog_${source}_${catalogId}`;

/**
 * The rows of the download queue in the order they were added, with the
 * operations the panels use. `cancel` is what removing a running clip row
 * asks of the native side.
 */
export function createDownloadQueue(cancel: (id: string) => unknown = (id) => void cancelLocalDownload(id)) {
  const [rows, setRows] = createSignal<QueueItem[]>([]);
  // Order of finishing, so the oldest finished row can go first.
  const finishedAt = new Map<string, number>();
  let finishSeq = 0;
  const dismissed = new Set<string>();

  const add = (item: NewQueueItem) => {
    const row: QueueItem = { ...item, status: 'downloading', progress: item.progress ?? 0 };
    finishedAt.delete(item.id);
    setRows((list) => (list.some((r) => r.id === item.id) ? list.map((r) => (r.id === item.id ? row : r)) : [...list, row]));
  };

  const update = (id: string, patch: Partial<QueueItem>) =>
    setRows((list) => (list.some((r) => r.id === id) ? list.map((r) => (r.id === id ? { ...r, ...patch } : r)) : list));

  const complete = (id: string, outcome: { video?: LocalVideo; error?: string }) => {
    if (!rows().some((r) => r.id === id)) return;
    finishedAt.set(id, ++finishSeq);
    setRows((list) => {
      let next = list.map((r) =>
        r.id !== id
          ? r
          : outcome.error !== undefined
            ? { ...r, status: 'error' as const, error: outcome.error }
            : { ...r, status: 'complete' as const, progress: 100, video: outcome.video },
      );
      for (;;) {
        const finished = next.filter((r) => r.status !== 'downloading');
        if (finished.length <= QUEUE_MAX_COMPLETED) break;
        const oldest = finished.reduce((a, b) => ((finishedAt.get(a.id) ?? 0) <= (finishedAt.get(b.id) ?? 0) ? a : b));
        finishedAt.delete(oldest.id);
        next = next.filter((r) => r !== oldest);
      }
      return next;
    });
  };

  const remove = (id: string) => {
    const row = rows().find((r) => r.id === id);
    if (!row) return;
    // Catalog downloads cannot be stopped and go on reporting: remember the
    // row as dismissed so their progress does not bring it back.
    if (row.isCatalog) dismissed.add(id);
    else if (row.status === 'downloading') void cancel(id);
    finishedAt.delete(id);
    setRows((list) => list.filter((r) => r.id !== id));
  };

  const clearFinished = () => {
    for (const r of rows()) if (r.status !== 'downloading') finishedAt.delete(r.id);
    setRows((list) => list.filter((r) => r.status === 'downloading'));
  };

  /** Running rows first, then complete ones, then failed ones; each group as added. */
  const ordered = () => {
    const rank = (s: QueueStatus) => (s === 'downloading' ? 0 : s === 'complete' ? 1 : 2);
    return rows()
      .map((r, i) => [r, i] as const)
      .sort((a, b) => rank(a[0].status) - rank(b[0].status) || a[1] - b[1])
      .map(([r]) => r);
  };

  const has = (id: string) => rows().some((r) => r.id === id);

  const catalogProgress = (p: DownloadProgress, fallbackTitle: string) => {
    if (!p || typeof p.source !== 'string' || typeof p.id !== 'string') return;
    const id = catalogRowId(p.source, p.id);
    const progress = Number(p.progress) || 0;
    if (has(id)) update(id, { progress });
    else if (!dismissed.has(id)) add({ id, title: p.title || fallbackTitle, isCatalog: true, progress });
  };

  const catalogComplete = (c: DownloadComplete) => {
    if (!c || typeof c.source !== 'string' || typeof c.catalogId !== 'string') return;
    const id = catalogRowId(c.source, c.catalogId);
    dismissed.delete(id);
    if (has(id)) complete(id, c.error ? { error: c.error } : { video: c.video });
  };

  const reset = () => {
    setRows([]);
    finishedAt.clear();
    dismissed.clear();
  };

  return { rows, ordered, add, update, complete, remove, clearFinished, has, catalogProgress, catalogComplete, reset };
}

export type DownloadQueue = ReturnType<typeof createDownloadQueue>;

/** The page's one queue: it outlives the panels. */
export const downloadQueue: DownloadQueue = createDownloadQueue();

let catalogWired = false;

/** Follows catalog downloads into the queue, once for the page's life. */
export function wireCatalogQueue(fallbackTitle: () => string, queue: DownloadQueue = downloadQueue): void {
  if (catalogWired) return;
  catalogWired = true;
  onEvent<DownloadProgress>(PROGRESS_EVENT, (p) => queue.catalogProgress(p, fallbackTitle()));
  onEvent<DownloadComplete>(COMPLETE_EVENT, (c) => queue.catalogComplete(c));
}

let rowCounter = 0;

/** A clip row's id: the parsed input and a page-wide counter, so two jobs on one video are two rows. */
export const nextClipRowId = (videoInput: string): string => `${videoInput}#${++rowCounter}`;
