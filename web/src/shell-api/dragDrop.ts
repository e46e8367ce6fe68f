// The web view's drag-and-drop of files from the desktop, as the shell
// reports it (the page never sees the files' contents, only their paths).
import { listen, type UnlistenFn } from './event';

export const DRAG_DROP_EVENT = 'calyvane://drag-drop';

export type DragDropEvent =
  | { type: 'enter' | 'over'; paths?: string[] }
  | { type: 'drop'; paths: string[] }
  | { type: 'leave' };

export function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen<DragDropEvent>(DRAG_DROP_EVENT, (e) => handler(e.payload));
}
