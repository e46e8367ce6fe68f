// The settings page's side of the translations: a revision signal so every
// displayed text re-renders on a language change, the engine started with
// the bridge as its way to the native side, and error localisation.
import { createSignal } from 'solid-js';
import * as engine from '../../js/i18n';
import { call, isShellRuntime, onEvent, readSetting, setSetting } from '../bridge/settingsApi';
import { errorText } from '../bridge/errorText';
import { emit } from '../../shell-api';

export {
  SUPPORTED_LOCALES,
  LOCALE_OPTIONS,
  getLocale,
  getLocaleName,
  type Locale,
  type Vars,
} from '../../js/i18n';

const [revision, setRevision] = createSignal(0);

if (typeof globalThis.addEventListener === 'function') {
  globalThis.addEventListener(engine.PAGE_LANGUAGE_EVENT, () => setRevision((n) => n + 1));
}

/** Looks a text up and subscribes the caller to language changes. */
export function t(key: string, vars?: engine.Vars): string {
  revision();
  return engine.t(key, vars);
}

// A failed read of the stored language must reach the engine as a failure:
// read as "nothing stored" it looks like a first start, and the browser's
// language would be written over the user's choice.
async function readStored(key: string): Promise<unknown> {
  const result = await readSetting<unknown>(key, null);
  if (!result.ok) throw new Error(result.error);
  return result.value;
}

const bridgeHost: engine.I18nHost = {
  getSetting: readStored,
  setSetting: (key, value) => setSetting(key, value),
  syncTray: () => call('sync_tray_language'),
  onEvent: (name, callback) => onEvent(name, callback),
  emit: (name, payload) => (isShellRuntime ? emit(name, payload) : Promise.resolve()),
};

export function initI18n(): Promise<void> {
  return engine.initI18n(bridgeHost);
}

export function setLocale(code: string, options?: { persist?: boolean; broadcast?: boolean }): Promise<void> {
  return engine.setLocale(code, options);
}

const CODED_ERROR = /^\[(E_[A-Z0-9_]+)\]\s*([\s\S]*)$/;

/** Turns an error text of the native side into a message in the user's language. */
export function localizeError(error: unknown): string {
  revision();
  const text = errorText(error);
  const match = CODED_ERROR.exec(text);
  if (!match) return text;
  const [, code, detail] = match;
  const key = 'errors.' + code;
  const message = engine.t(key);
  if (message === key) return text;
  return detail !== '' ? `${message} (${detail})` : message;
}
