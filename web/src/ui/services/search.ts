// Video search for the Video panel: one backend search per query, merged in
// request order without duplicates, and the query helpers of the panel.
import { call, isShellRuntime } from '../bridge/settingsApi';
import { sampleSearchItems } from '../bridge/samples';
import { t } from '../i18n';

export type VideoSource = 'youtube' | 'rutube';

export type SearchItem = {
  videoId: string;
  title?: string;
  channelTitle?: string;
  thumbnail?: string;
  duration?: string | number | null;
};

export type SearchPage = { items: SearchItem[]; nextPageToken: string | null; error?: string };

type RawPage = { items?: unknown; nextPageToken?: unknown; error?: unknown } | null | undefined;

export type WallpaperCategory = { labelKey: string; youtube: string; rutube: string };

export const WALLPAPER_CATEGORIES: readonly WallpaperCategory[] = [
  { labelKey: 'yt.cat_space', youtube: 'space', rutube: 'космос' },
  { labelKey: 'yt.cat_nature', youtube: 'nature', rutube: 'природа' },
  { labelKey: 'yt.cat_abstract', youtube: 'abstract', rutube: 'абстракция' },
  { labelKey: 'yt.cat_city', youtube: 'city', rutube: 'город' },
  { labelKey: 'yt.cat_ocean', youtube: 'ocean', rutube: 'океан' },
  { labelKey: 'yt.cat_animals', youtube: 'animals', rutube: 'животные' },
  { labelKey: 'yt.cat_anime', youtube: 'anime', rutube: 'аниме' },
  { labelKey: 'yt.cat_minimal', youtube: 'minimal', rutube: 'минимализм' },
];

export const WALLPAPER_SUFFIXES: Readonly<Record<VideoSource, readonly string[]>> = {
  youtube: ['live wallpaper 4k', 'motion background'],
  rutube: ['живые обои', 'видеообои'],
};

let apiKeyKnown: Promise<boolean> | null = null;

/** Whether a YouTube API key is stored: asked once per page. */
function hasApiKey(): Promise<boolean> {
  if (!apiKeyKnown) apiKeyKnown = call<string>('youtube_get_api_key', undefined, '').then((key) => typeof key === 'string' && key !== '');
  return apiKeyKnown;
}

/** Forgets the remembered key presence (after a key was saved). */
export function resetApiKeyCache(): void {
  apiKeyKnown = null;
}

export async function searchOnce(query: string, source: VideoSource, pageToken?: string | null): Promise<RawPage> {
  if (source === 'rutube') {
    return call<RawPage>('rutube_search', { query, maxResults: 50 }, { items: [], error: 'rutube_search failed' });
  }
  if (await hasApiKey()) {
    return call<RawPage>('youtube_search', { query, pageToken: pageToken ?? null }, { items: [], error: 'youtube_search failed' });
  }
  return call<RawPage>('youtube_search_no_api', { query, maxResults: 50 }, { items: [], error: 'youtube_search_no_api failed' });
}

function normalizeItem(raw: unknown): SearchItem | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const id = typeof r.videoId === 'string' && r.videoId ? r.videoId : typeof r.id === 'string' && r.id ? r.id : null;
  if (!id) return null;
  const item: SearchItem = { videoId: id };
  if (typeof r.title === 'string') item.title = r.title;
  if (typeof r.channelTitle === 'string') item.channelTitle = r.channelTitle;
  if (typeof r.duration === 'string' || typeof r.duration === 'number' || r.duration === null) item.duration = r.duration;
  item.thumbnail = typeof r.thumbnail === 'string' && r.thumbnail ? r.thumbnail : `https://i.ytimg.com/vi/${id}/mqdefault.jpg`;
  return item;
}

/** Several queries searched at once and merged in query order, each video once. */
export async function searchVideos(queries: string | string[], source: VideoSource, pageToken?: string | null): Promise<SearchPage> {
  const list = (Array.isArray(queries) ? queries : [queries]).map((q) => (typeof q === 'string' ? q.trim() : '')).filter((q) => q !== '');
  if (list.length === 0) return { items: [], nextPageToken: null };
  if (!isShellRuntime) return { items: sampleSearchItems(12), nextPageToken: null };
  const results = pageToken ? [await searchOnce(list[0], source, pageToken)] : await Promise.all(list.map((q) => searchOnce(q, source)));
  const seen = new Set<string>();
  const items: SearchItem[] = [];
  for (const page of results) {
    if (!page || page.error || !Array.isArray(page.items)) continue;
    for (const raw of page.items) {
      const item = normalizeItem(raw);
      if (item && !seen.has(item.videoId)) {
        seen.add(item.videoId);
        items.push(item);
      }
    }
  }
  const first = results[0];
  if (items.length === 0) {
    const error = first && typeof first.error === 'string' && first.error ? first.error : t('gallery.nothing_found');
    return { items: [], nextPageToken: null, error };
  }
  const token = first && typeof first.nextPageToken === 'string' && first.nextPageToken ? first.nextPageToken : null;
  return { items, nextPageToken: token };
}

export function categoryQueries(category: WallpaperCategory, source: VideoSource): string[] {
  const word = category[source];
  return WALLPAPER_SUFFIXES[source].map((suffix) => `${word} ${suffix}`);
}

export function searchQueryVariants(text: string, source: VideoSource): string[] {
  const q = text.trim();
  if (!q) return [];
  return [q, ...WALLPAPER_SUFFIXES[source].map((suffix) => `${q} ${suffix}`)];
}

const STOP_WORDS = new Set(
  ('the a an and or but in on at to for of with by from is are was were be been being have has had do does did will ' +
    'would could should may might must shall can need this that these those i you he she it we they what which who whom ' +
    'how when where why 4k 8k hd uhd 1080p 720p 480p 360p 60fps 30fps fps full official video music relaxing hours hour ' +
    'minutes min live stream streaming film movie trailer teaser').split(' '),
);

/** Up to five telling words of a title, for the similar-videos search. */
export function relatedQueryFromTitle(title: string): string {
  return (title ?? '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, ' ')
    .split(/\s+/)
    .filter((w) => w.length > 2 && !STOP_WORDS.has(w))
    .slice(0, 5)
    .join(' ');
}

/** The existing list followed by the incoming items it does not hold yet. */
export function appendUnique<T>(existing: T[], incoming: T[], key: (item: T) => string): T[] {
  const seen = new Set(existing.map(key));
  const added: T[] = [];
  for (const item of incoming) {
    const k = key(item);
    if (seen.has(k)) continue;
    seen.add(k);
    added.push(item);
  }
  return added.length ? [...existing, ...added] : existing;
}
