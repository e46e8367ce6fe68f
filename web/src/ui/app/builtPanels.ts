// The library, catalog, downloads, GIF, settings and logs sections' panels; the frame falls
// back to a placeholder for a section missing here.
import type { Component } from 'solid-js';
import { AppSettingsPanel } from '../panels/AppSettingsPanel';
import { CatalogPanel } from '../panels/CatalogPanel';
import { DownloadsPanel } from '../panels/DownloadsPanel';
import { GifPanel } from '../panels/GifPanel';
import { LocalPanel } from '../panels/LocalPanel';
import { LogsPanel } from '../panels/LogsPanel';
import type { ModeId } from './modes';

export const BUILT_PANELS: Partial<Record<ModeId, Component>> = {
  local: LocalPanel,
  catalog: CatalogPanel,
  saveclip: DownloadsPanel,
  gif: GifPanel,
  appsettings: AppSettingsPanel,
  logs: LogsPanel,
};
