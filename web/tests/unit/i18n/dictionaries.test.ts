import { describe, expect, test } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { DICTIONARIES, SUPPORTED_LOCALES, hasKey, type Dictionary } from '../../../src/js/i18n';

function leaves(dict: Dictionary, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(dict)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of leaves(value, key)) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const flat = Object.fromEntries(SUPPORTED_LOCALES.map((code) => [code, leaves(DICTIONARIES[code])]));
const ruKeys = [...flat.ru.keys()].sort();

describe('dictionaries', () => {
  test.each(['en', 'zh-CN'] as const)('%s has exactly the Russian keys', (code) => {
    expect([...flat[code].keys()].sort()).toEqual(ruKeys);
  });

  test.each(['en', 'zh-CN'] as const)('%s uses the same placeholders per key', (code) => {
    const mismatched = ruKeys.filter(
      (key) => placeholders(flat.ru.get(key)!).join() !== placeholders(flat[code].get(key)!).join(),
    );
    expect(mismatched).toEqual([]);
  });

  test('no text is empty', () => {
    for (const code of SUPPORTED_LOCALES) {
      const empty = [...flat[code]].filter(([, text]) => text.trim() === '').map(([key]) => key);
      expect(empty, code).toEqual([]);
    }
  });

  test('every group has the size of the vocabulary', () => {
    const count = (prefix: string) => ruKeys.filter((k) => k.startsWith(prefix + '.')).length;
    const sizes: [string, number][] = [
      ['common', 16], ['errors', 74], ['language', 2], ['titlebar', 9], ['sidebar', 12], ['userMenu', 23],
      ['search', 4], ['sc', 6], ['gif', 7], ['skybox', 12], ['appsettings', 57], ['vs', 18], ['clip', 6],
      ['yt', 12], ['logsd', 3], ['player', 19], ['space', 5], ['logs', 18], ['apihelp', 23], ['gallery', 4],
      ['v2.video', 19], ['v2.space', 102], ['v2.local', 23], ['v2.catalog', 14], ['v2.dl', 29], ['v2.gif', 15],
    ];
    for (const [prefix, n] of sizes) expect(count(prefix), prefix).toBe(n);
  });

  test('native codes that used to be shown raw have messages', () => {
    for (const code of ['E_DOWNLOAD_CANCELLED', 'E_DOWNLOAD_IN_PROGRESS', 'E_SETTING_VALUE_INVALID', 'E_NOT_IMPLEMENTED']) {
      expect(hasKey('errors.' + code), code).toBe(true);
    }
  });

  test('given texts are kept exactly', () => {
    expect(flat.en.get('v2.space.fps_mismatch')).toBe(
      'does not match the "{level}" level - switching levels will apply their own setting',
    );
    expect(flat.ru.get('locald.delete_failed_msg')).toBe('Не удалось удалить видео:\n{msg}');
    expect(flat.en.get('dialogs.added_to_local')).toBe('"{title}" added to Local');
    expect(flat.en.get('common.wallpaper_failed')).toBe(
      'The wallpaper stopped after repeated failures — click "Attach to desktop" in the tray',
    );
  });
});

// Every key the page's code looks up with a literal exists in some language.
describe('keys used by the code', () => {
  const src = join(import.meta.dirname, '../../../src');
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.(ts|tsx)$/.test(name) && !full.includes('/i18n/locales/')) files.push(full);
    }
  };
  walk(src);
  const used = new Set<string>();
  const patterns = [
    /\bt\(\s*['"`]([\w.-]+)['"`]/g,
    /\b(?:label|title|titleKey|labelKey|hintKey|noteKey|feeKey|key)\s*:\s*['"]((?:common|errors|language|titlebar|sidebar|userMenu|search|content|mode|hero|playlists|sc|gif|local|catalog|skybox|appsettings|vs|dialogs|catalogd|locald|clip|yt|logsd|player|vstatus|space|modal|logs|apihelp|gallery|v2)\.[\w.]+)['"]/g,
  ];
  for (const file of files) {
    const text = readFileSync(file, 'utf8');
    for (const re of patterns) for (const m of text.matchAll(re)) used.add(m[1]);
  }

  test('exist in the dictionaries', () => {
    expect([...used].filter((key) => !hasKey(key))).toEqual([]);
  });
});
