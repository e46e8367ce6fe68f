// The one form a seed takes on the wallpaper page. The seed travels through
// the page address when the page reloads itself for a new universe, so it
// must survive that trip unchanged: a lone surrogate would come back as
// U+FFFD and a text of millions of characters would not fit an address at
// all. Both the seed the engine is given and the seed the bridge compares
// with are made by this function, so a reloaded page derives exactly the
// seed it compares with.

/** The longest seed, in UTF-16 code units (typed seeds are at most 64). */
export const SEED_MAX_LENGTH = 128;

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/**
 * A seed text from a stored or addressed value: texts and finite numbers
 * count, anything else (and the empty text) is no seed. Lone surrogates
 * become U+FFFD and the text is cut to SEED_MAX_LENGTH without splitting a
 * surrogate pair.
 */
export function normalizeSeedText(value: unknown): string | null {
  let text: string;
  if (typeof value === 'string') text = value;
  else if (typeof value === 'number' && Number.isFinite(value)) text = String(value);
  else return null;
  let out = '';
  for (let i = 0; i < text.length && out.length < SEED_MAX_LENGTH; i++) {
    const c = text.charCodeAt(i);
    if (isHigh(c) && i + 1 < text.length && isLow(text.charCodeAt(i + 1))) {
      if (out.length + 2 > SEED_MAX_LENGTH) break;
      out += text[i] + text[i + 1];
      i++;
    } else if (isHigh(c) || isLow(c)) {
      out += '\uFFFD';
    } else {
      out += text[i];
    }
  }
  return out === '' ? null : out;
}
