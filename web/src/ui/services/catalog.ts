// The online wallpaper catalogs as the page reads them: sources, searches
// (cached for the page's life), featured lists, streaming, downloads, and
// remote thumbnails through the native cache (the page's policy admits no
// other remote image hosts than YouTube's).
import { call, callResult, isShellRuntime, onEvent, type CallResult, type Unsubscribe } from '../bridge/settingsApi';
import { sampleCatalogItems, sampleCatalogSources } from '../bridge/samples';
import { ASSET_ORIGIN } from '../../shell-api';
import { toAssetUrl, type LocalVideo } from './localLibrary';
import { markPlaybackGuard } from './playbackGuard';

export type CatalogSource = { id: string; name: string; baseUrl?: string; available?: boolean; description?: string };
export type CatalogItem = { id: string; source: string; title?: string; thumbnail?: string; resolution?: string; [other: string]: unknown };
export type CatalogPage = { items: CatalogItem[]; nextPage: number | null; total?: number; error?: string };
export type DownloadProgress = { source: string; id: string; title?: string; progress: number; downloaded?: number; total?: number; phase?: string };
export type DownloadComplete = { source: string; catalogId: string; video?: LocalVideo; error?: string };

export const SOURCE_LABELS: Readonly<Record<string, string>> = { mylivewallpapers: 'MyLiveWallpapers', motionbgs: 'MotionBGs' };
export const RESOLUTION_OPTIONS: readonly { value: string; label: string | null }[] = [
  { value: '', label: null },
  { value: '3840x2160', label: '4K' },
  { value: '2560x1440', label: '2K' },
  { value: '1920x1080', label: 'Full HD' },
];
export const THUMB_RETRY_MS = 4000;
export const PROGRESS_EVENT = 'catalog:download-progress';
export const COMPLETE_EVENT = 'catalog:download-complete';
/** The two image hosts the page's content security policy admits. */
export const DIRECT_IMAGE_HOSTS: readonly string[] = ['i.ytimg.com', 'img.youtube.com'];

/** Only http and https survive; scraped values may hold any scheme. */
export function safeUrl(value: unknown): string {
  return typeof value === 'string' && /^https?:\/\//i.test(value) ? value : '';
}

export const progressKey = (source: string, id: string) => `${source}:${id}`;

export function searchKey(source: string, query: string, page: number | null | undefined, resolution: string | null | undefined): string {
  return `${source}|${query}|${resolution ?? ''}|${page ?? 1}`;
}

const searchCache = new Map<string, CatalogPage>();
const thumbCache = new Map<string, string>();

/** Forgets both page-lifetime caches (tests). */
export function clearCatalogCaches(): void {
  searchCache.clear();
  thumbCache.clear();
}

export async function listSources(): Promise<CatalogSource[]> {
  if (!isShellRuntime) return sampleCatalogSources();
  const list = await call<CatalogSource[]>('catalog_list_sources', undefined, []);
  return Array.isArray(list) ? list.filter((s) => s && typeof s.id === 'string') : [];
}

export async function searchCatalog(source: string, query: string, page: number | null, resolution: string | null): Promise<CatalogPage> {
  if (!isShellRuntime) return { items: sampleCatalogItems(), nextPage: null, total: 24 };
  const key = searchKey(source, query, page, resolution);
  const cached = searchCache.get(key);
  if (cached) return cached;
  const answer = await call<CatalogPage>('catalog_search', { source, query, page, resolution }, { items: [], nextPage: null, error: 'catalog_search failed' });
  const result: CatalogPage = {
    items: Array.isArray(answer?.items) ? answer.items : [],
    nextPage: typeof answer?.nextPage === 'number' ? answer.nextPage : null,
    total: answer?.total,
    error: answer?.error || undefined,
  };
  if (!result.error) searchCache.set(key, result);
  return result;
}

export async function getFeatured(source: string): Promise<CatalogItem[]> {
  const list = await call<CatalogItem[]>('catalog_get_featured', { source }, []);
  return Array.isArray(list) ? list : [];
}

export async function downloadWallpaper(source: string, id: string): Promise<LocalVideo | { error: string }> {
  const result = await callResult<LocalVideo | null>('catalog_download_wallpaper', { source, id });
  if (!result.ok) return { error: result.error };
  return result.value ?? { error: 'download failed' };
}

export async function playStream(source: string, id: string): Promise<CallResult<unknown>> {
  await markPlaybackGuard();
  return callResult<unknown>('catalog_play_stream', { source, id });
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * A remote thumbnail as a local address from the native cache. Two tries,
 * 4 s apart (a cold image server may be slow the first time); two failures
 * give "" and cache nothing, so a later mount asks again.
 */
export async function cachedThumbUrl(url: string, wait: (ms: number) => Promise<void> = sleep): Promise<string> {
  if (!isShellRuntime) return url;
  const safe = safeUrl(url);
  if (safe === '') return '';
  const known = thumbCache.get(safe);
  if (known) return known;
  for (let attempt = 0; attempt < 2; attempt++) {
    if (attempt > 0) await wait(THUMB_RETRY_MS);
    const result = await callResult<string>('cache_thumbnail', { url: safe });
    if (result.ok && typeof result.value === 'string' && result.value !== '') {
      const address = toAssetUrl(result.value);
      if (address !== '') {
        thumbCache.set(safe, address);
        return address;
      }
    }
  }
  return '';
}

/** Whether an address may load as it is (no native cache needed). */
export function loadsDirectly(url: string): boolean {
  // Local files reach the page through the asset scheme.
  if (url === '' || url.startsWith('data:') || url.startsWith('asset:') || url.startsWith(ASSET_ORIGIN)) return true;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' && DIRECT_IMAGE_HOSTS.includes(u.hostname);
  } catch {
    return false;
  }
}

export const onDownloadProgress = (cb: (p: DownloadProgress) => void): Unsubscribe => onEvent<DownloadProgress>(PROGRESS_EVENT, cb);
export const onDownloadComplete = (cb: (c: DownloadComplete) => void): Unsubscribe => onEvent<DownloadComplete>(COMPLETE_EVENT, cb);

export function sourceLabel(id: string, sources: readonly CatalogSource[] = []): string {
  return SOURCE_LABELS[id] ?? sources.find((s) => s.id === id)?.name ?? id;
}
