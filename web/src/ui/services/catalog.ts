// The wallpaper catalogs' side used by the other panels: streaming one
// catalog item into the player, and remote thumbnails through the native cache.
import { callResult, isShellRuntime, type CallResult } from '../bridge/settingsApi';
import { convertFileSrc } from '../../shell-api';
import { markPlaybackGuard } from './playbackGuard';

/** The playback guard first: the player's window takes the focus. */
export async function playStream(source: string, id: string): Promise<CallResult<unknown>> {
  await markPlaybackGuard();
  return callResult<unknown>('catalog_play_stream', { source, id });
}

/** Scraped values may hold any scheme: only http(s) addresses are kept. */
export function safeUrl(url: unknown): string {
  return typeof url === 'string' && /^https?:\/\//i.test(url) ? url : '';
}

export const THUMB_RETRY_MS = 4000;
const thumbCache = new Map<string, string>();

/**
 * A remote picture the page's policy would refuse, fetched by the native
 * thumbnail cache and shown from disk. Two failures give "" and cache
 * nothing, so a later mount tries again.
 */
export async function cachedThumbUrl(url: string): Promise<string> {
  if (!isShellRuntime) return url;
  const safe = safeUrl(url);
  if (!safe) return '';
  const hit = thumbCache.get(safe);
  if (hit) return hit;
  for (let attempt = 0; attempt < 2; attempt++) {
    if (attempt > 0) await new Promise((r) => setTimeout(r, THUMB_RETRY_MS));
    const result = await callResult<string>('cache_thumbnail', { url: safe });
    if (result.ok && typeof result.value === 'string' && result.value) {
      const address = convertFileSrc(result.value);
      thumbCache.set(safe, address);
      return address;
    }
  }
  return '';
}
