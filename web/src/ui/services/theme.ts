// The page's theme: applied at once from local storage (the page itself set
// the attribute before any script ran), then reconciled with the native
// store in the background.
import { createSignal } from 'solid-js';
import { call } from '../bridge/settingsApi';

export type Theme = 'dark' | 'light';
export const THEME_STORAGE_KEY = 'calyvane-theme';

const [theme, setThemeSignal] = createSignal<Theme>('dark');
export { theme };

const isTheme = (value: unknown): value is Theme => value === 'dark' || value === 'light';

function readLocal(): Theme {
  try {
    return globalThis.localStorage?.getItem(THEME_STORAGE_KEY) === 'light' ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

function writeLocal(value: Theme): void {
  try {
    globalThis.localStorage?.setItem(THEME_STORAGE_KEY, value);
  } catch {
    // storage unavailable: the native store still has it
  }
}

function apply(value: Theme): void {
  setThemeSignal(value);
  globalThis.document?.documentElement.setAttribute('data-theme', value);
}

// A choice made while the native answer is still on its way wins over it.
let chosenSinceStart = false;

export function initTheme(): Promise<void> {
  chosenSinceStart = false;
  apply(readLocal());
  return call<unknown>('get_theme', undefined, null).then((stored) => {
    if (chosenSinceStart || !isTheme(stored) || stored === theme()) return;
    apply(stored);
    writeLocal(stored);
  });
}

/** Shows the theme, keeps it locally and tells the native side without waiting. */
export function setTheme(value: Theme): void {
  if (!isTheme(value)) return;
  chosenSinceStart = true;
  apply(value);
  writeLocal(value);
  void call('set_theme', { theme: value });
}
