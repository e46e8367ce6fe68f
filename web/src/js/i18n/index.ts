// Translation engine shared by the pages: dictionaries, lookup with
// placeholders, the choice of the first language, persistence in local
// storage and in the settings store, and the switch across windows.
import ru from './locales/ru';
import en from './locales/en';
import zhCN from './locales/zh-CN';

export type Dictionary = { [name: string]: string | Dictionary };
export type Locale = 'ru' | 'en' | 'zh-CN';
export type Vars = Record<string, unknown>;

export const SUPPORTED_LOCALES: readonly Locale[] = ['ru', 'en', 'zh-CN'];
export const DICTIONARIES: Record<Locale, Dictionary> = { ru, en, 'zh-CN': zhCN };
const LOCALE_NAMES: Record<Locale, string> = { ru: 'Русский', en: 'English', 'zh-CN': '中文' };

export const LOCAL_STORAGE_KEY = 'calyvane_language';
export const STORE_KEY = 'ui_language';
export const LANGUAGE_CHANGED_EVENT = 'calyvane:language-changed';
export const PAGE_LANGUAGE_EVENT = 'calyvane:languagechange';

/** What the engine needs of the native side; every member may fail. */
export interface I18nHost {
  getSetting(key: string): Promise<unknown>;
  setSetting(key: string, value: unknown): Promise<boolean>;
  syncTray(): Promise<unknown>;
  onEvent(name: string, callback: (payload: unknown) => void): () => void;
  emit(name: string, payload: unknown): Promise<unknown>;
}

let current: Locale = 'ru';
let host: I18nHost | undefined;

export function isSupportedLocale(code: unknown): code is Locale {
  return typeof code === 'string' && (SUPPORTED_LOCALES as readonly string[]).includes(code);
}

export function getLocale(): Locale {
  return current;
}

export function getLocaleName(code: string): string {
  return isSupportedLocale(code) ? LOCALE_NAMES[code] : code;
}

export const LOCALE_OPTIONS = SUPPORTED_LOCALES.map((value) => ({ value, label: LOCALE_NAMES[value] }));

function walk(dict: Dictionary, key: string): string | undefined {
  let node: string | Dictionary | undefined = dict;
  for (const name of key.split('.')) {
    if (!node || typeof node !== 'object' || !Object.prototype.hasOwnProperty.call(node, name)) return undefined;
    node = node[name];
  }
  return typeof node === 'string' ? node : undefined;
}

export function fill(text: string, vars?: Vars): string {
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    const value = vars[name];
    return value === undefined ? whole : String(value);
  });
}

/** The text of `key` in the current language, then Russian, then the key. */
export function t(key: string, vars?: Vars): string {
  if (typeof key !== 'string') return '';
  const text = walk(DICTIONARIES[current], key) ?? walk(DICTIONARIES.ru, key) ?? key;
  return fill(text, vars);
}

/** Whether any language has a text for `key`. */
export function hasKey(key: string): boolean {
  return SUPPORTED_LOCALES.some((code) => walk(DICTIONARIES[code], key) !== undefined);
}

export function resolveInitialLocale(saved: string | null | undefined, browserLanguage: string | null | undefined): Locale {
  if (isSupportedLocale(saved)) return saved;
  const lang = (browserLanguage ?? '').toLowerCase();
  if (lang.startsWith('ru')) return 'ru';
  if (lang.startsWith('zh')) return 'zh-CN';
  return 'en';
}

function browserLanguage(): string {
  const nav = (globalThis as { navigator?: Navigator }).navigator;
  if (!nav) return '';
  return nav.language || (nav.languages && nav.languages[0]) || '';
}

function readLocal(): string | null {
  try {
    return globalThis.localStorage?.getItem(LOCAL_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeLocal(code: Locale): void {
  try {
    globalThis.localStorage?.setItem(LOCAL_STORAGE_KEY, code);
  } catch {
    // storage unavailable: the settings store still keeps the choice
  }
}

/** Translates static markup carrying data-i18n attributes, as plain text. */
export function translateDocument(root: ParentNode | undefined = globalThis.document): void {
  if (!root) return;
  const doc = globalThis.document;
  if (doc?.documentElement) doc.documentElement.lang = current;
  root.querySelectorAll<HTMLElement>('[data-i18n]').forEach((el) => {
    el.textContent = t(el.dataset.i18n ?? '');
  });
  const attrs: [string, string][] = [
    ['data-i18n-title', 'title'],
    ['data-i18n-placeholder', 'placeholder'],
    ['data-i18n-aria-label', 'aria-label'],
  ];
  for (const [source, target] of attrs) {
    root.querySelectorAll<HTMLElement>(`[${source}]`).forEach((el) => {
      el.setAttribute(target, t(el.getAttribute(source) ?? ''));
    });
  }
}

function applyLocale(code: string): void {
  if (!isSupportedLocale(code)) return;
  current = code;
  translateDocument();
  const target = globalThis as { dispatchEvent?: (e: Event) => boolean };
  if (typeof target.dispatchEvent === 'function' && typeof CustomEvent === 'function') {
    target.dispatchEvent(new CustomEvent(PAGE_LANGUAGE_EVENT, { detail: { locale: code } }));
  }
}

/** Starts the engine; the language is applied before the first await. */
export async function initI18n(shellHost?: I18nHost): Promise<void> {
  host = shellHost;
  const saved = readLocal();
  applyLocale(resolveInitialLocale(saved, browserLanguage()));
  if (!host) return;
  const h = host;
  try {
    const stored = await h.getSetting(STORE_KEY);
    if (isSupportedLocale(stored)) {
      if (stored !== current) applyLocale(stored);
      writeLocal(stored);
    } else if (!isSupportedLocale(saved)) {
      const initial = current;
      await h.setSetting(STORE_KEY, initial);
      writeLocal(initial);
    }
  } catch {
    // keep the language chosen above
  }
  try {
    h.onEvent(LANGUAGE_CHANGED_EVENT, (payload) => {
      if (isSupportedLocale(payload) && payload !== current) {
        applyLocale(payload);
        writeLocal(payload);
      }
    });
  } catch {
    // no live switching from other windows
  }
}

export async function setLocale(code: string, options: { persist?: boolean; broadcast?: boolean } = {}): Promise<void> {
  const { persist = true, broadcast = true } = options;
  if (!isSupportedLocale(code) || code === current) return;
  applyLocale(code);
  writeLocal(code);
  const h = host;
  if (!h) return;
  if (persist) {
    try {
      await h.setSetting(STORE_KEY, code);
    } catch {
      // local storage keeps the choice
    }
    h.syncTray().catch(() => {});
  }
  if (broadcast) {
    try {
      await h.emit(LANGUAGE_CHANGED_EVENT, code);
    } catch {
      // outside the shell there is nobody to tell
    }
  }
}
