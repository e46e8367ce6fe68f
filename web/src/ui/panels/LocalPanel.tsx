// The Local panel: the library of local videos and GIFs with filters, a
// search, a windowed grid with a live hover preview, favourites, playback,
// GIF hand-off, deletion, adding files, rescanning, and a live refresh when
// the library folder changes.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from 'solid-js';
import { Button, Icon, Input, Modal, Switch, VirtualGrid, toast } from '../design/components';
import '../design/panels2.css';
import { localizeError, t } from '../i18n';
import {
  deleteVideo,
  filterVideos,
  formatDuration,
  formatSize,
  isFavoriteVideo,
  isGifVideo,
  loadLibrary,
  onLibraryFolderChanged,
  openLibraryFolder,
  pathOf,
  pickAndAddFile,
  rescanLibrary,
  showInExplorer,
  toAssetUrl,
  toMediaUrl,
  toggleFavorite,
  type LocalFilter,
  type LocalVideo,
} from '../services/localLibrary';
import { loadLocalItem, playerStore, togglePause } from '../state/playerStore';
import { requestGifFromLocal, setUiMode } from '../state/uiStore';

export const PREVIEW_DWELL_MS = 350;

const FILTERS: readonly { id: LocalFilter; label: string; icon: string; empty: string }[] = [
  { id: 'all', label: 'common.all', icon: 'apps', empty: 'v2.local.empty_all' },
  { id: 'favorites', label: 'local.filter_favorites', icon: 'star', empty: 'v2.local.empty_favorites' },
  { id: 'recent', label: 'local.filter_recent', icon: 'schedule', empty: 'v2.local.empty_recent' },
  { id: 'gif', label: 'sidebar.gif', icon: 'gif_box', empty: 'v2.local.empty_gif' },
];

const nameOf = (v: LocalVideo) => v.title || v.fileName || '';

// The entry loaded in the player, as the footer shows it.
const currentId = () => playerStore.current()?.videoId ?? null;
const currentPaused = () => playerStore.playback() !== 'playing';

function Preview(props: { video: LocalVideo }) {
  // A GIF is an image and stays on the asset scheme; a video goes to the
  // media player, which needs a web address.
  const gif = isGifVideo(props.video);
  const src = gif ? toAssetUrl(pathOf(props.video)) : toMediaUrl(pathOf(props.video));
  return (
    <Show when={src !== ''}>
      <Show
        when={gif}
        fallback={<video class="local-preview" src={src} muted loop autoplay playsinline preload="auto" />}
      >
        <img class="local-preview" src={src} alt="" />
      </Show>
    </Show>
  );
}

function LocalCard(props: {
  video: LocalVideo;
  onPlay: () => void;
  onStar: () => void;
  onDelete: () => void;
}) {
  const [previewing, setPreviewing] = createSignal(false);
  let dwell: ReturnType<typeof setTimeout> | undefined;
  const enter = () => {
    if (dwell !== undefined) clearTimeout(dwell);
    dwell = setTimeout(() => {
      dwell = undefined;
      setPreviewing(true);
    }, PREVIEW_DWELL_MS);
  };
  const leave = () => {
    if (dwell !== undefined) clearTimeout(dwell);
    dwell = undefined;
    setPreviewing(false);
  };
  // A card scrolled out of the window is unmounted: its timer goes with it.
  onCleanup(leave);
  const v = () => props.video;
  const thumb = () => toAssetUrl(v().thumbnail ?? '');
  const isCurrent = () => currentId() === v().id;
  const duration = () => formatDuration(v().duration);
  return (
    <article class="local-card" classList={{ current: isCurrent() }} data-id={v().id}>
      <button
        type="button"
        class="local-thumb"
        title={nameOf(v())}
        aria-label={nameOf(v())}
        onMouseEnter={enter}
        onMouseLeave={leave}
        onClick={props.onPlay}
      >
        <Show when={thumb() !== ''} fallback={<Icon name="smart_display" />}>
          <img src={thumb()} alt="" loading="lazy" />
        </Show>
        <Show when={previewing()}>
          <Preview video={v()} />
        </Show>
        <span class="local-play">
          <Icon name={isCurrent() && !currentPaused() ? 'pause' : 'play_arrow'} />
        </span>
        <Show when={isGifVideo(v())}>
          <span class="local-badge">GIF</span>
        </Show>
        <Show when={duration() !== ''}>
          <span class="local-duration">{duration()}</span>
        </Show>
      </button>
      <div class="local-meta">
        <div class="local-title" title={nameOf(v())}>
          {nameOf(v())}
        </div>
        <div class="hint">{formatSize(v().fileSize, t)}</div>
      </div>
      <div class="local-actions">
        <Button
          variant="ghost"
          icon="star"
          class={isFavoriteVideo(v()) ? 'starred' : ''}
          title={t('v2.local.add_to_favorites')}
          aria-pressed={isFavoriteVideo(v()) ? 'true' : 'false'}
          onClick={props.onStar}
        />
        <Button variant="ghost" icon="folder" title={t('v2.local.show_in_explorer')} onClick={() => void showInExplorer(pathOf(v()))} />
        <Show when={!isGifVideo(v())}>
          <Button
            variant="ghost"
            icon="gif"
            title={t('gif.create')}
            onClick={() =>
              requestGifFromLocal({ path: pathOf(v()), title: nameOf(v()), thumbnail: v().thumbnail ?? undefined, duration: v().duration })
            }
          />
        </Show>
        <Button variant="ghost" icon="delete" title={t('common.delete')} onClick={props.onDelete} />
      </div>
    </article>
  );
}

export function LocalPanel() {
  const [library, setLibrary] = createSignal<LocalVideo[]>([]);
  const [loaded, setLoaded] = createSignal(false);
  const [filter, setFilter] = createSignal<LocalFilter>('all');
  const [query, setQuery] = createSignal('');
  const [busy, setBusy] = createSignal<'add' | 'scan' | null>(null);
  const [deleting, setDeleting] = createSignal<LocalVideo | null>(null);
  const [fromDisk, setFromDisk] = createSignal(false);

  const reload = async () => {
    setLibrary(await loadLibrary());
    setLoaded(true);
  };
  onMount(() => {
    void reload();
    // The watcher only says the folder changed: the index learns about a file
    // copied in from outside through a scan, then the list is read again.
    onCleanup(onLibraryFolderChanged(() => void rescanLibrary().then(reload)));
  });

  const visible = createMemo(() => filterVideos(library(), filter(), query()));

  const play = async (v: LocalVideo) => {
    // Through the player store, so the footer follows what plays and next
    // and previous walk the list on screen.
    if (currentId() === v.id) {
      await togglePause();
      return;
    }
    const list = visible();
    const index = list.findIndex((x) => x.id === v.id);
    await loadLocalItem(v, index >= 0 ? { list, index } : undefined);
  };

  const star = async (v: LocalVideo) => {
    const result = await toggleFavorite(v.id);
    await reload();
    if (!result.ok) {
      const detail = localizeError(result.error);
      toast(t('appsettings.save_failed') + (detail ? ': ' + detail : ''), 'err');
    }
  };

  const add = async () => {
    setBusy('add');
    try {
      const result = await pickAndAddFile(t('v2.local.pick_video_title'));
      if (result.added) {
        toast(t('v2.local.video_added'));
        await reload();
      } else if (result.error) {
        toast(t('v2.local.add_failed', { error: localizeError(result.error) }), 'err');
      }
    } finally {
      setBusy(null);
    }
  };

  const rescan = async () => {
    setBusy('scan');
    try {
      const result = await rescanLibrary();
      if (result.ok) {
        await reload();
        toast(t('v2.local.library_refreshed'));
      } else {
        toast(t('v2.local.scan_failed', { error: localizeError(result.error ?? '') }), 'err', {
          label: t('common.open_logs'),
          run: () => setUiMode('logs'),
        });
      }
    } finally {
      setBusy(null);
    }
  };

  const confirmDelete = async () => {
    const v = deleting();
    if (!v) return;
    const disk = fromDisk();
    setDeleting(null);
    setFromDisk(false);
    const result = await deleteVideo(v.id, disk);
    await reload();
    if (result.ok) toast(t('v2.local.video_deleted'));
    else toast(t('locald.delete_failed_msg', { msg: localizeError(result.error) }), 'err');
  };

  const emptyKey = () => FILTERS.find((f) => f.id === filter())!.empty;

  return (
    <div class="panel local-panel">
      <header class="panel-head">
        <div>
          <h2>{t('sidebar.local')}</h2>
          <p class="panel-sub">
            {t('v2.local.subtitle')}
            {loaded() ? ' · ' + t('v2.local.in_library', { n: library().length }) : ''}
          </p>
        </div>
        <div class="stack">
          <Button
            icon={busy() === 'scan' ? 'progress_activity' : 'refresh'}
            title={t('v2.local.rescan_folder')}
            disabled={busy() !== null}
            onClick={() => void rescan()}
          />
          <Button icon="folder_open" disabled={busy() !== null} onClick={() => void openLibraryFolder()}>
            {t('v2.local.folder')}
          </Button>
          <Button
            variant="primary"
            icon={busy() === 'add' ? 'progress_activity' : 'add'}
            disabled={busy() !== null}
            onClick={() => void add()}
          >
            {t('local.add_file')}
          </Button>
        </div>
      </header>
      <div class="local-toolbar">
        <div class="segmented" role="group" aria-label={t('v2.local.filter_aria')}>
          <For each={FILTERS}>
            {(f) => (
              <button type="button" data-filter={f.id} aria-pressed={filter() === f.id ? 'true' : 'false'} onClick={() => setFilter(f.id)}>
                <Icon name={f.icon} />
                <span>{t(f.label)}</span>
              </button>
            )}
          </For>
        </div>
        <div class="grow">
          <Input icon="search" value={query()} onInput={setQuery} placeholder={t('local.search_placeholder')} />
        </div>
      </div>
      <Show
        when={visible().length > 0}
        fallback={
          <Show when={loaded()}>
            <div class="panel-empty">
              <Icon name="video_library" />
              <span>{t(emptyKey())}</span>
            </div>
          </Show>
        }
      >
        <VirtualGrid items={visible()} minColumnWidth={210} rowHeight={214}>
          {(v) => <LocalCard video={v} onPlay={() => void play(v)} onStar={() => void star(v)} onDelete={() => setDeleting(v)} />}
        </VirtualGrid>
      </Show>
      <Modal
        open={deleting() !== null}
        onClose={() => {
          setDeleting(null);
          setFromDisk(false);
        }}
        title={t('v2.local.delete_title', { title: deleting() ? nameOf(deleting()!) : '' })}
        icon="warning"
        footer={
          <>
            <Button onClick={() => setDeleting(null)}>{t('common.cancel')}</Button>
            <Button variant="danger" icon="delete" data-action="confirm-delete" onClick={() => void confirmDelete()}>
              {t('common.delete')}
            </Button>
          </>
        }
      >
        <p>{t('v2.local.delete_msg')}</p>
        <div class="switch-row">
          <div class="text">
            <div>{t('v2.local.delete_from_disk')}</div>
            <div class="hint">{t('v2.local.delete_from_disk_hint')}</div>
          </div>
          <Switch checked={fromDisk()} onChange={setFromDisk} label={t('v2.local.delete_from_disk')} />
        </div>
      </Modal>
    </div>
  );
}
