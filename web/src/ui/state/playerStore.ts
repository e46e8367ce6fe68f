// The page's model of what the desktop shows. For now only the application
// mode (space wallpaper or video) that the sidebar switches.
import { createSignal } from 'solid-js';
import { call, callOk } from '../bridge/settingsApi';

export type AppMode = 'space' | 'video' | 'local' | 'gif';

const [appMode, setAppMode] = createSignal<AppMode>('space');
export { appMode };

let started = false;

/** Once per page; later calls do nothing. */
export function initPlayerStore(): void {
  if (started) return;
  started = true;
  void call<AppMode>('get_app_mode', undefined, 'space').then((mode) => {
    if (typeof mode === 'string') setAppMode(mode);
  });
}

/** Shows the new mode at once and puts the old one back when the switch fails. */
export async function switchAppMode(mode: AppMode): Promise<boolean> {
  const previous = appMode();
  setAppMode(mode);
  const ok = await callOk('set_app_mode', { mode });
  if (!ok) {
    setAppMode(previous);
    console.warn('[playerstore] set_app_mode failed; reverting appMode to', previous);
  }
  return ok;
}
