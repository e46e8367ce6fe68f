// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { I18nHost } from '../../../src/js/i18n';

type Engine = typeof import('../../../src/js/i18n');

async function freshEngine(): Promise<Engine> {
  vi.resetModules();
  return import('../../../src/js/i18n');
}

function setBrowserLanguage(lang: string) {
  Object.defineProperty(navigator, 'language', { value: lang, configurable: true });
}

class FakeHost implements I18nHost {
  store = new Map<string, unknown>();
  writes: [string, unknown][] = [];
  emitted: [string, unknown][] = [];
  traySyncs = 0;
  listeners = new Map<string, (payload: unknown) => void>();
  failReads = false;
  async getSetting(key: string) {
    if (this.failReads) throw new Error('store unavailable');
    return this.store.get(key) ?? null;
  }
  async setSetting(key: string, value: unknown) {
    this.writes.push([key, value]);
    this.store.set(key, value);
    return true;
  }
  async syncTray() {
    this.traySyncs++;
  }
  onEvent(name: string, callback: (payload: unknown) => void) {
    this.listeners.set(name, callback);
    return () => this.listeners.delete(name);
  }
  async emit(name: string, payload: unknown) {
    this.emitted.push([name, payload]);
  }
}

beforeEach(() => {
  localStorage.clear();
  setBrowserLanguage('en-US');
});

describe('lookup', () => {
  test('falls back to Russian, then to the key; fills placeholders', async () => {
    const i18n = await freshEngine();
    await i18n.setLocale('en');
    expect(i18n.t('v2.space.frame_saved', { path: 'C:/x.png' })).toBe('Frame saved: C:/x.png');
    expect(i18n.t('logsd.stats', { total: 5, errors: 0, kb: 12 })).toBe('Total: 5 | Errors: 0 | File: 12 KB');
    expect(i18n.t('v2.space.frame_saved')).toBe('Frame saved: {path}');
    expect(i18n.t('v2.space.frame_saved', { other: 1, path: undefined })).toBe('Frame saved: {path}');
    expect(i18n.t('no.such.key')).toBe('no.such.key');
    expect(i18n.t('v2.space')).toBe('v2.space'); // a group is not a text
    expect(i18n.t(42 as unknown as string)).toBe('');
    // a key only Russian has is shown in Russian
    (i18n.DICTIONARIES.en as Record<string, unknown>).common = { ...(i18n.DICTIONARIES.en.common as object) };
    delete (i18n.DICTIONARIES.en.common as Record<string, unknown>).retry;
    expect(i18n.t('common.retry')).toBe('Повторить');
  });

  test('locale names and options', async () => {
    const i18n = await freshEngine();
    expect(i18n.LOCALE_OPTIONS).toEqual([
      { value: 'ru', label: 'Русский' },
      { value: 'en', label: 'English' },
      { value: 'zh-CN', label: '中文' },
    ]);
    expect(i18n.getLocaleName('de')).toBe('de');
  });
});

describe('initial language', () => {
  test.each([
    ['en', 'ru-RU', 'en'],
    ['zh-CN', 'en', 'zh-CN'],
    [null, 'ru-RU', 'ru'],
    [null, 'RU', 'ru'],
    [null, 'zh-TW', 'zh-CN'],
    [null, 'de-DE', 'en'],
    ['xx', '', 'en'],
    [undefined, undefined, 'en'],
  ])('saved %s, browser %s -> %s', async (saved, browser, expected) => {
    const i18n = await freshEngine();
    expect(i18n.resolveInitialLocale(saved as string | null, browser as string)).toBe(expected);
  });
});

describe('start', () => {
  test('first start with an English browser writes en to both places', async () => {
    const i18n = await freshEngine();
    const host = new FakeHost();
    await i18n.initI18n(host);
    expect(i18n.getLocale()).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(host.writes).toEqual([['ui_language', 'en']]);
    expect(localStorage.getItem('calyvane_language')).toBe('en');
  });

  test('the store wins over local storage after the first paint', async () => {
    localStorage.setItem('calyvane_language', 'ru');
    const i18n = await freshEngine();
    const host = new FakeHost();
    host.store.set('ui_language', 'zh-CN');
    const seen: string[] = [];
    window.addEventListener('calyvane:languagechange', (e) => seen.push((e as CustomEvent).detail.locale));
    const started = i18n.initI18n(host);
    expect(i18n.getLocale()).toBe('ru'); // applied synchronously, before any await
    await started;
    expect(i18n.getLocale()).toBe('zh-CN');
    expect(seen).toEqual(['ru', 'zh-CN']);
    expect(localStorage.getItem('calyvane_language')).toBe('zh-CN');
    expect(host.writes).toEqual([]);
  });

  test('an unsupported stored value with a local choice writes nothing', async () => {
    localStorage.setItem('calyvane_language', 'en');
    const i18n = await freshEngine();
    const host = new FakeHost();
    host.store.set('ui_language', 'fr');
    await i18n.initI18n(host);
    expect(i18n.getLocale()).toBe('en');
    expect(host.writes).toEqual([]);
  });

  test('an unreadable store keeps the first choice', async () => {
    setBrowserLanguage('ru');
    const i18n = await freshEngine();
    const host = new FakeHost();
    host.failReads = true;
    await i18n.initI18n(host);
    expect(i18n.getLocale()).toBe('ru');
  });

  test('another window switching the language switches this one', async () => {
    const i18n = await freshEngine();
    const host = new FakeHost();
    await i18n.initI18n(host);
    host.listeners.get('calyvane:language-changed')!('zh-CN');
    expect(i18n.getLocale()).toBe('zh-CN');
    expect(localStorage.getItem('calyvane_language')).toBe('zh-CN');
    host.listeners.get('calyvane:language-changed')!('klingon');
    expect(i18n.getLocale()).toBe('zh-CN');
  });
});

describe('switching', () => {
  test('persists, rebuilds the tray and tells the other windows; the current language is a no-op', async () => {
    const i18n = await freshEngine();
    const host = new FakeHost();
    await i18n.initI18n(host);
    host.writes.length = 0;
    await i18n.setLocale('ru');
    expect(host.writes).toEqual([['ui_language', 'ru']]);
    expect(host.traySyncs).toBe(1);
    expect(host.emitted).toEqual([['calyvane:language-changed', 'ru']]);
    await i18n.setLocale('ru');
    await i18n.setLocale('de');
    expect(host.writes).toHaveLength(1);
    expect(host.traySyncs).toBe(1);
    expect(host.emitted).toHaveLength(1);
  });

  test('a failing store write still rebuilds the tray and keeps the local choice', async () => {
    const i18n = await freshEngine();
    const host = new FakeHost();
    await i18n.initI18n(host);
    host.setSetting = async () => {
      throw new Error('disk full');
    };
    await i18n.setLocale('zh-CN');
    expect(i18n.getLocale()).toBe('zh-CN');
    expect(localStorage.getItem('calyvane_language')).toBe('zh-CN');
    expect(host.traySyncs).toBe(1);
  });

  test('translates static markup as text, never as markup', async () => {
    document.body.innerHTML =
      '<p data-i18n="common.retry"></p><input data-i18n-placeholder="v2.space.seed_placeholder"><b data-i18n-aria-label="player.mute" data-i18n-title="player.volume"></b>';
    const i18n = await freshEngine();
    await i18n.setLocale('en');
    expect(document.querySelector('p')!.textContent).toBe('Retry');
    expect(document.querySelector('input')!.getAttribute('placeholder')).toBe('Enter a seed');
    expect(document.querySelector('b')!.getAttribute('aria-label')).toBe('Mute');
    expect(document.querySelector('b')!.getAttribute('title')).toBe('Volume');
    document.body.innerHTML = '';
  });
});
