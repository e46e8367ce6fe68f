// The pages' side of the desktop shell.
export { isShell, invoke } from './transport';
export { listen, emit, type Event, type UnlistenFn } from './event';
export {
  DRAG_REGION_ATTRIBUTE,
  hideWindow,
  showWindow,
  minimizeWindow,
  toggleMaximizeWindow,
  startDragging,
} from './window';
export {
  getVersion,
  openDialog,
  openUrl,
  openPath,
  autostartIsEnabled,
  autostartEnable,
  autostartDisable,
  type OpenDialogOptions,
} from './app';
export { ASSET_ORIGIN, convertFileSrc, mediaServerBase } from './asset';
export { DRAG_DROP_EVENT, onDragDropEvent, type DragDropEvent } from './dragDrop';
