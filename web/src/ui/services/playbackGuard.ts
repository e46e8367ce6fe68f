// Keeps the compact popup open while a player window appears: the new window
// takes the focus, and the popup hides on focus loss unless this is armed.
import { call, isShellRuntime } from '../bridge/settingsApi';

export const PLAYBACK_GUARD_MS = 2500;

export async function markPlaybackGuard(durationMs: number = PLAYBACK_GUARD_MS): Promise<void> {
  if (!isShellRuntime) return;
  await call('settings_window_mark_playback_guard', { durationMs });
}
