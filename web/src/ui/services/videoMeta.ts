// Pure helpers that classify what the user typed and what a search found.

const YT_ID = /^[A-Za-z0-9_-]{11}$/;
const YT_FORMS = [
  /[?&]v=([^&?#\r\n]+)/, // watch page
  /youtu\.be\/([^&?#/\r\n]+)/, // short link
  /\/embed\/([^&?#/\r\n]+)/, // embedded player
  /\/v\/([^&?#/\r\n]+)/, // old player form
];

/** The YouTube video id in a link or a bare 11-character id; else null. */
export function extractYouTubeVideoId(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  if (/youtube\.com\/watch/.test(text) || /youtube\.com\//.test(text) || /youtu\.be\//.test(text)) {
    for (const form of YT_FORMS) {
      const m = form.exec(text);
      if (m) return m[1];
    }
  }
  return YT_ID.test(text) ? text : null;
}

/** A video to play (a YouTube id or a page address), or null when the text is a search query. */
export function parseVideoInput(text: unknown): string | null {
  if (typeof text !== 'string' || text === '') return null;
  const id = extractYouTubeVideoId(text);
  if (id) return id;
  if (/rutube\.ru\/video\//i.test(text)) return text;
  if (/^https?:\/\//i.test(text)) return text;
  return null;
}

export function toLoadableUrl(videoId: string): string {
  return videoId.startsWith('http') ? videoId : `https://www.youtube.com/watch?v=${videoId}`;
}

/** Seconds as an ISO 8601 duration (59 → PT59S, 3661 → PT1H1M1S); a text passes unchanged. */
export function secondsToIsoDuration(value: unknown): string | null {
  if (!value) return null;
  if (typeof value === 'string') return value;
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const total = Math.floor(value);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  let out = 'PT';
  if (h > 0) out += `${h}H`;
  if (m > 0) out += `${m}M`;
  if (s > 0 || (h === 0 && m === 0)) out += `${s}S`;
  return out;
}

// "<digit>k" standing alone: the digit at the start or after a character that
// is neither a Latin letter nor a digit, at most one blank, a Latin k or a
// Cyrillic к not followed by a Latin or Cyrillic letter.
const resolution = (digit: string) => new RegExp(`(?:^|[^a-z0-9])${digit}\\s?[kк](?![a-zа-яё])`, 'u');
const EIGHT_K = resolution('8');
const FOUR_K = resolution('4');
const TWO_K = resolution('2');

export type TitleQuality = '8K' | '4K' | '2K';

/** The resolution a title announces; no "HD" badge is derived from titles. */
export function detectQualityFromTitle(title: unknown): TitleQuality | null {
  if (typeof title !== 'string') return null;
  const t = title.toLowerCase();
  if (EIGHT_K.test(t) || t.includes('4320p')) return '8K';
  if (FOUR_K.test(t) || t.includes('2160p') || /ultra\s?hd/.test(t) || /(?:^|[^a-z0-9])uhd(?![a-z0-9])/.test(t)) return '4K';
  if (TWO_K.test(t) || t.includes('1440p') || /(?:^|[^a-z0-9])qhd(?![a-z0-9])/.test(t)) return '2K';
  return null;
}
