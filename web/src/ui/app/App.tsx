// The settings page's frame: title bar, sidebar, the panel of the chosen
// section, the footer slot and the page-wide toasts.
import { type Component, For, Show, createEffect, createMemo, createSignal, on, onCleanup, onMount, untrack } from 'solid-js';
import { callResult, onEvent } from '../bridge/settingsApi';
import { Icon, Toasts, toast } from '../design/components';
import { t } from '../i18n';
import { PlaceholderPanel } from '../panels/PlaceholderPanel';
import { ShowcasePanel } from '../panels/ShowcasePanel';
import { SpacePanel } from '../panels/SpacePanel';
import { VideoPanel } from '../panels/VideoPanel';
import { BUILT_PANELS } from './builtPanels';
import { watchPendingUpdate } from '../services/updater';
import { clearPersistError, lastPersistError } from '../state/persistStatus';
import { initPlayerStore, switchAppMode } from '../state/playerStore';
import { setUiMode, uiMode } from '../state/uiStore';
import { startBackdropDrift } from './backdrop';
import { installDropTarget } from './dropTarget';
import { FIXED_MODES, MODES, type ModeId, type ModeRow } from './modes';
import { PlayerFooter } from './PlayerFooter';
import { TitleBar } from './TitleBar';
import { UserMenu } from './UserMenu';

const placeholder = (row: ModeRow): Component => () => <PlaceholderPanel icon={row.icon} label={row.label} />;

const BUILT: Partial<Record<ModeId, Component>> = { space: SpacePanel, video: VideoPanel };

/** One panel per section; sections whose panel is not built yet show a placeholder. */
export const PANELS: Record<ModeId, Component> = Object.fromEntries(
  [...MODES, ...FIXED_MODES].map((row) => [row.id, BUILT[row.id] ?? BUILT_PANELS[row.id] ?? placeholder(row)]),
) as Record<ModeId, Component>;

export function chooseSection(id: ModeId): void {
  setUiMode(id);
  // Only the space row changes what the desktop shows: it brings the space
  // wallpaper back. Every other row just switches the panel.
  if (id === 'space') void switchAppMode('space');
}

function NavRow(props: { row: ModeRow }) {
  return (
    <button
      type="button"
      class="nav-row"
      title={t(props.row.label)}
      aria-label={t(props.row.label)}
      aria-current={uiMode() === props.row.id ? 'page' : undefined}
      data-mode={props.row.id}
      onClick={() => chooseSection(props.row.id)}
    >
      <Icon name={props.row.icon} />
      <span class="label">{t(props.row.label)}</span>
    </button>
  );
}

function PendingUpdateButton(props: { version: string }) {
  const label = () => t('userMenu.upd_pending', { version: props.version });
  const install = async () => {
    const result = await callResult<unknown>('install_app_update');
    if (result.ok) toast(t('userMenu.upd_installing'));
    else toast(t('userMenu.upd_error', { error: result.error }), 'err');
  };
  return (
    <button type="button" class="nav-row update" title={label()} aria-label={label()} onClick={() => void install()}>
      <Icon name="system_update_alt" />
      <span class="label">{label()}</span>
    </button>
  );
}

function Sidebar() {
  const [pendingVersion, setPendingVersion] = createSignal<string | null>(null);
  onMount(() => onCleanup(watchPendingUpdate(setPendingVersion)));
  const rows = (ids: ModeId[]) => MODES.filter((m) => ids.includes(m.id));
  return (
    <nav class="sidebar" aria-label={t('sidebar.sections_aria')}>
      {/* The rows scroll on a short window; the user card below them always stays in view. */}
      <div class="sidebar-nav">
        <div class="logo">
          <span class="logo-badge">
            <Icon name="public" />
          </span>
          <span>
            <span class="logo-name">Calyvane</span>
            <span class="logo-tagline">{t('sidebar.tagline')}</span>
          </span>
        </div>
        <div class="nav-group">{t('sidebar.wallpapers')}</div>
        <For each={rows(['space', 'video'])}>{(row) => <NavRow row={row} />}</For>
        <div class="nav-group">{t('sidebar.library')}</div>
        <For each={rows(['local', 'catalog', 'saveclip', 'gif'])}>{(row) => <NavRow row={row} />}</For>
        <div class="nav-spacer" />
        <Show when={pendingVersion()}>{(version) => <PendingUpdateButton version={version()} />}</Show>
        <For each={FIXED_MODES}>{(row) => <NavRow row={row} />}</For>
      </div>
      <UserMenu />
    </nav>
  );
}

export function isShowcaseRequested(search: string = globalThis.location?.search ?? ''): boolean {
  return new URLSearchParams(search).has('showcase');
}

export function App() {
  const showcase = isShowcaseRequested();
  // Bumped to mount the panel afresh (dropped files while the Local panel is open).
  const [panelKey, setPanelKey] = createSignal(1);
  const panelId = createMemo(() => `${uiMode()}#${panelKey()}`);

  initPlayerStore();

  createEffect(
    on(lastPersistError, (tag) => {
      if (tag === null) return;
      toast(t('appsettings.save_failed'), 'err');
      clearPersistError();
    }),
  );

  let backdrop!: HTMLDivElement;
  onMount(() => {
    onCleanup(startBackdropDrift(backdrop));
    onCleanup(onEvent('wallpaper-host-failed', () => toast(t('common.wallpaper_failed'), 'err')));
    onCleanup(
      installDropTarget(() => {
        if (untrack(uiMode) === 'local') setPanelKey((n) => n + 1);
      }),
    );
  });

  return (
    <div class="app">
      <div class="backdrop" ref={backdrop} />
      <TitleBar />
      <div class="app-body">
        <Sidebar />
        <main class="panel-host" data-panel-key={panelKey()}>
          <Show when={!showcase} fallback={<ShowcasePanel />}>
            <Show when={panelId()} keyed>
              {(_id) => {
                const Panel = PANELS[untrack(uiMode)];
                return <Panel />;
              }}
            </Show>
          </Show>
        </main>
      </div>
      <footer class="app-footer">
        <Show when={!showcase}>
          <PlayerFooter />
        </Show>
      </footer>
      <Toasts />
    </div>
  );
}
