// Calls on the page's own window. The shell knows which window asked, so
// none of them names one; it refuses anything its permission table does not
// grant to that window.
import { invoke } from './transport';

/** Attribute that marks an element as the handle for moving the window. */
export const DRAG_REGION_ATTRIBUTE = 'data-calyvane-drag-region';

export const hideWindow = () => invoke<void>('plugin:window|hide');
export const showWindow = () => invoke<void>('plugin:window|show');
export const minimizeWindow = () => invoke<void>('plugin:window|minimize');
export const toggleMaximizeWindow = () => invoke<void>('plugin:window|toggle_maximize');
export const startDragging = () => invoke<void>('plugin:window|start_dragging');
