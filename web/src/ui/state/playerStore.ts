// The page's model of what the desktop shows: the application mode (space
// wallpaper or video) that the sidebar switches, and the player's volume.
import { createSignal } from 'solid-js';
import { call, callOk } from '../bridge/settingsApi';
import { getVideoSettings, patchVideoSettings, setVolume as sendVolume } from '../services/player';

export type AppMode = 'space' | 'video' | 'local' | 'gif';

const [appMode, setAppMode] = createSignal<AppMode>('space');
export { appMode };

// The volume shown starts from the stored video settings as soon as they
// arrive (not from a fixed value), unless the user moved it meanwhile.
const [volume, setVolumeSignal] = createSignal(100);
export { volume };
export const VOLUME_DEBOUNCE_MS = 120;
let volumeTouched = false;
let volumeTimer: ReturnType<typeof setTimeout> | undefined;
let pendingVolume: number | null = null;

let started = false;

/** Once per page; later calls do nothing. */
export function initPlayerStore(): void {
  if (started) return;
  started = true;
  void call<AppMode>('get_app_mode', undefined, 'space').then((mode) => {
    if (typeof mode === 'string') setAppMode(mode);
  });
  void getVideoSettings().then((settings) => {
    const v = settings?.volume;
    if (!volumeTouched && typeof v === 'number' && Number.isFinite(v)) setVolumeSignal(Math.min(100, Math.max(0, v)));
  });
}

/**
 * Moves the volume: shown at once; 120 ms after the last move the player
 * gets the value and the settings store keeps it, so one drag gives one
 * command and one write.
 */
export function setVolume(value: number): void {
  const v = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  volumeTouched = true;
  setVolumeSignal(v);
  pendingVolume = v;
  if (volumeTimer !== undefined) clearTimeout(volumeTimer);
  volumeTimer = setTimeout(() => {
    volumeTimer = undefined;
    const send = pendingVolume;
    pendingVolume = null;
    if (send === null) return;
    void sendVolume(send);
    void patchVideoSettings({ volume: Math.round(send) });
  }, VOLUME_DEBOUNCE_MS);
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
