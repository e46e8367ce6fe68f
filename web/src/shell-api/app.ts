// Facts about the application and the shell-side plug-ins the settings page
// uses directly: version, file pickers, the opener and autostart.
import { invoke } from './transport';

export const getVersion = () => invoke<string>('plugin:app|version');

export type OpenDialogOptions = {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: { name: string; extensions: string[] }[];
  defaultPath?: string;
};

/** The dialog plug-in's picker: a path, a list of paths, or null when cancelled. */
export const openDialog = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>('plugin:dialog|open', { options });

export const openUrl = (url: string) => invoke<void>('plugin:opener|open_url', { url });
export const openPath = (path: string) => invoke<void>('plugin:opener|open_path', { path });

export const autostartIsEnabled = () => invoke<boolean>('plugin:autostart|is_enabled');
export const autostartEnable = () => invoke<void>('plugin:autostart|enable');
export const autostartDisable = () => invoke<void>('plugin:autostart|disable');
