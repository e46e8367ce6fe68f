// Video files dropped anywhere on the window go into the local library.
import { onDragDropEvent, type DragDropEvent } from '../../shell-api';
import { isShellRuntime, type Unsubscribe } from '../bridge/settingsApi';
import { toast } from '../design/components';
import { localizeError, t } from '../i18n';
import { addLocalFile, isVideoPath } from '../services/localLibrary';

/** Adds the dropped videos one by one; resolves to how many were added. */
export async function handleDroppedPaths(paths: readonly string[]): Promise<number> {
  let added = 0;
  for (const path of paths.filter((p) => typeof p === 'string' && isVideoPath(p))) {
    const result = await addLocalFile(path);
    if (result.added) {
      added++;
      toast(t('v2.local.video_added'));
    } else if (result.error !== undefined) {
      toast(t('v2.local.add_failed', { error: localizeError(result.error) }), 'err');
    }
  }
  return added;
}

/**
 * Listens to the web view's drag-and-drop for the whole window. Outside the
 * shell, or when the listener cannot be made, there is simply no drop target.
 */
export function installDropTarget(onAdded: (count: number) => void): Unsubscribe {
  if (!isShellRuntime) return () => {};
  let cancelled = false;
  let unlisten: (() => void) | undefined;
  const handler = (event: DragDropEvent) => {
    if (event.type !== 'drop' || !Array.isArray(event.paths)) return;
    void handleDroppedPaths(event.paths).then((count) => {
      if (count > 0) onAdded(count);
    });
  };
  onDragDropEvent(handler).then(
    (fn) => (cancelled ? fn() : (unlisten = fn)),
    () => {},
  );
  return () => {
    cancelled = true;
    unlisten?.();
  };
}
