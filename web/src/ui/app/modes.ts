// The sections of the settings page and the sidebar rows drawn from data.
export type ModeId = 'space' | 'video' | 'local' | 'catalog' | 'saveclip' | 'gif' | 'appsettings' | 'logs';

export type ModeRow = { id: ModeId; icon: string; label: string };

export const MODE_IDS: readonly ModeId[] = ['space', 'video', 'local', 'catalog', 'saveclip', 'gif', 'appsettings', 'logs'];

export const MODES: readonly ModeRow[] = [
  { id: 'space', icon: 'rocket_launch', label: 'sidebar.space' },
  { id: 'video', icon: 'play_circle', label: 'sidebar.video' },
  { id: 'local', icon: 'folder', label: 'sidebar.local' },
  { id: 'catalog', icon: 'wallpaper', label: 'sidebar.catalog' },
  { id: 'saveclip', icon: 'download', label: 'sidebar.downloads' },
  { id: 'gif', icon: 'gif_box', label: 'sidebar.gif' },
];

/** The two sections reached by fixed buttons below the spacer. */
export const FIXED_MODES: readonly ModeRow[] = [
  { id: 'appsettings', icon: 'settings', label: 'sidebar.settings' },
  { id: 'logs', icon: 'terminal', label: 'sidebar.logs' },
];
