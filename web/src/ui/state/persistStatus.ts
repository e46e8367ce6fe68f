// The last store write that failed, as a short tag ("scene", "scene history",
// "space rotation", "playlists"). The tag is only for debugging: the shell
// turns every report into the same generic error toast and clears it, so the
// next failure toasts again.
import { createSignal } from 'solid-js';

const [lastPersistError, setLastPersistError] = createSignal<string | null>(null, { equals: false });

export { lastPersistError };

export function reportPersistFailure(tag: string): void {
  setLastPersistError(tag);
}

export function clearPersistError(): void {
  setLastPersistError(null);
}
