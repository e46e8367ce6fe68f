// The library, catalog, settings and logs sections' panels; the frame falls
// back to a placeholder for a section missing here.
import type { Component } from 'solid-js';
import { AppSettingsPanel } from '../panels/AppSettingsPanel';
import { CatalogPanel } from '../panels/CatalogPanel';
import { LocalPanel } from '../panels/LocalPanel';
import { LogsPanel } from '../panels/LogsPanel';
import type { ModeId } from './modes';

export const BUILT_PANELS: Partial<Record<ModeId, Component>> = {
  local: LocalPanel,
  catalog: CatalogPanel,
  appsettings: AppSettingsPanel,
  logs: LogsPanel,
};
