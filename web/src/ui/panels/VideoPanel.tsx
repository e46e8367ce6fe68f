// The Video panel: YouTube and RuTube as live wallpapers. The online tab has
// a URL-or-search bar, category chips, a hero, a windowed result grid with
// endless paging and a similar-videos view; the playlists tab keeps named
// playlists and the favourites list.
import { For, Show, createSignal, onMount } from 'solid-js';
import { Button, Icon, Input, Modal, Segmented, Thumb, VirtualGrid, autoLoadRef, toast } from '../design/components';
import { localizeError, t } from '../i18n';
import { pageOutcome } from '../services/pageOutcome';
import {
  FAVORITES_NAME,
  type Playlist,
  type PlaylistMap,
  addVideoToPlaylist,
  createPlaylist,
  deletePlaylist,
  highlightSets,
  loadPlaylists,
  pickablePlaylists,
  playlistLabel,
  removeVideoFromPlaylist,
  renamePlaylist,
  shuffledStart,
  toggleFavorite,
} from '../services/playlists';
import { RequestSequence } from '../services/requestSequence';
import {
  type SearchItem,
  type VideoSource,
  WALLPAPER_CATEGORIES,
  appendUnique,
  categoryQueries,
  relatedQueryFromTitle,
  searchQueryVariants,
  searchVideos,
} from '../services/search';
import { detectQualityFromTitle, extractYouTubeVideoId, parseVideoInput, toLoadableUrl } from '../services/videoMeta';
import { loadItem, playerStore, switchAppMode, togglePause } from '../state/playerStore';
import { requestDownload } from '../state/uiStore';

type Tab = 'online' | 'playlists';

// Page-wide, so a star on a card and the playlists tab show the same sets.
const [playlists, setPlaylists] = createSignal<PlaylistMap>({});
const [marks, setMarks] = createSignal(highlightSets({}));

async function rereadPlaylists(): Promise<PlaylistMap> {
  const map = await loadPlaylists();
  setPlaylists(map);
  setMarks(highlightSets(map));
  return map;
}

/** The picture of a playlist entry: its own, else YouTube's for a YouTube id, else none. */
export function entryThumbnail(video: { videoId: string; thumbnail?: string }): string {
  if (video.thumbnail) return video.thumbnail;
  const id = extractYouTubeVideoId(video.videoId);
  return id && id === video.videoId ? `https://i.ytimg.com/vi/${id}/mqdefault.jpg` : '';
}

export function VideoPanel() {
  const [tab, setTab] = createSignal<Tab>('online');
  const [source, setSource] = createSignal<VideoSource>('youtube');
  const [query, setQuery] = createSignal('');
  const [activeChip, setActiveChip] = createSignal<string | null>(WALLPAPER_CATEGORIES[0].labelKey);
  const [results, setResults] = createSignal<SearchItem[]>([]);
  const [searching, setSearching] = createSignal(false);
  const [note, setNote] = createSignal<string | null>(null);
  const [nextToken, setNextToken] = createSignal<string | null>(null);
  const [loadingMore, setLoadingMore] = createSignal(false);
  let lastQueries: string[] = [];
  const [similarFor, setSimilarFor] = createSignal<SearchItem | null>(null);
  const [similar, setSimilar] = createSignal<SearchItem[]>([]);
  const [similarLoading, setSimilarLoading] = createSignal(false);
  const [similarError, setSimilarError] = createSignal<string | null>(null);
  const [pickerFor, setPickerFor] = createSignal<SearchItem | null>(null);
  const main = new RequestSequence();
  const related = new RequestSequence();

  const runSearch = async (queries: string[], chip: string | null) => {
    const stale = main.start();
    setActiveChip(chip);
    setSearching(true);
    setNote(null);
    lastQueries = queries;
    const page = await searchVideos(queries, source());
    if (stale()) return;
    setResults(page.items);
    setNextToken(page.nextPageToken);
    const outcome = pageOutcome(page, false);
    setNote(outcome === 'ok' ? null : outcome === 'failed' ? localizeError(page.error) : t('gallery.nothing_found'));
    setSearching(false);
    setLoadingMore(false);
  };

  const searchCategory = (labelKey: string) => {
    const category = WALLPAPER_CATEGORIES.find((c) => c.labelKey === labelKey) ?? WALLPAPER_CATEGORIES[0];
    void runSearch(categoryQueries(category, source()), category.labelKey);
  };

  onMount(() => {
    searchCategory(WALLPAPER_CATEGORIES[0].labelKey);
    void rereadPlaylists();
  });

  const changeSource = (next: VideoSource) => {
    if (next === source()) return;
    setSource(next);
    setSimilarFor(null);
    const typed = query().trim();
    if (typed && parseVideoInput(typed) === null) void runSearch(searchQueryVariants(typed, next), null);
    else searchCategory(activeChip() ?? WALLPAPER_CATEGORIES[0].labelKey);
  };

  const submit = async () => {
    const text = query().trim();
    if (!text) return;
    const video = parseVideoInput(text);
    if (video !== null) {
      await loadItem({ videoId: video, title: text });
      toast(t('v2.video.toast_loading'));
      return;
    }
    void runSearch(searchQueryVariants(text, source()), null);
  };

  const paste = async () => {
    let text: string;
    try {
      text = (await navigator.clipboard.readText()).trim();
    } catch {
      toast(t('vstatus.clipboard_error'), 'err');
      return;
    }
    if (text) setQuery(text);
    else toast(t('vstatus.clipboard_empty'), 'err');
  };

  const more = async () => {
    const token = nextToken();
    if (!token || loadingMore() || searching() || lastQueries.length === 0) return;
    const stale = main.join();
    setLoadingMore(true);
    const page = await searchVideos([lastQueries[0]], source(), token);
    if (stale()) {
      setLoadingMore(false);
      return;
    }
    setResults((list) => appendUnique(list, page.items, (i) => i.videoId));
    setNextToken(page.error ? null : page.nextPageToken);
    setLoadingMore(false);
  };

  const openRelated = async (item: SearchItem) => {
    const stale = related.start();
    setSimilarFor(item);
    setSimilar([]);
    setSimilarError(null);
    setSimilarLoading(true);
    const q = relatedQueryFromTitle(item.title ?? '');
    const page = q ? await searchVideos([q], source()) : null;
    if (stale()) return;
    setSimilar((page?.items ?? []).filter((i) => i.videoId !== item.videoId));
    setSimilarError(page && pageOutcome(page, false) === 'failed' ? localizeError(page.error) : null);
    setSimilarLoading(false);
  };

  const star = async (item: SearchItem) => {
    const added = await toggleFavorite(item);
    await rereadPlaylists();
    toast(added ? t('v2.video.added_to_favorites') : t('v2.video.removed_from_favorites'));
  };

  const actions: CardActions = {
    play: (list, index) => void loadItem(list[index], { context: 'search', list, index }),
    star: (item) => void star(item),
    addTo: (item) => setPickerFor(item),
    similar: (item) => void openRelated(item),
    download: (item) => requestDownload(toLoadableUrl(item.videoId)),
  };

  const chooseMode = (mode: 'space' | 'video') => {
    if (mode === 'space') {
      void switchAppMode('space');
      return;
    }
    if (!playerStore.current()) {
      toast(t('v2.video.pick_first'), 'err');
      return;
    }
    void switchAppMode('video');
  };

  return (
    <div class="video-panel" data-panel="video">
      <header class="panel-head">
        <div>
          <h2 class="panel-title">{t('yt.video')}</h2>
          <p class="panel-sub">{t('v2.video.subtitle')}</p>
        </div>
        <Segmented
          label={t('v2.video.mode_group')}
          value={playerStore.appMode() === 'space' ? 'space' : 'video'}
          options={[
            { value: 'space', label: t('yt.cat_space'), icon: 'rocket_launch' },
            { value: 'video', label: t('yt.video'), icon: 'play_circle' },
          ]}
          onChange={chooseMode}
        />
      </header>

      <div class="search-bar">
        <Input value={query()} onInput={setQuery} onSubmit={() => void submit()} icon="search" placeholder={t('search.placeholder')} />
        <Button icon="content_paste" title={t('v2.video.paste')} label={t('search.paste_aria')} onClick={() => void paste()} />
        <Button variant="primary" data-action="find" onClick={() => void submit()}>
          {t('search.find')}
        </Button>
        <Segmented
          label={t('search.source_aria')}
          value={source()}
          options={[
            { value: 'youtube', label: 'YouTube' },
            { value: 'rutube', label: 'RuTube' },
          ]}
          onChange={changeSource}
        />
      </div>

      <div class="tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab() === 'online' ? 'true' : 'false'} data-tab="online" onClick={() => setTab('online')}>
          <Icon name="travel_explore" />
          <span>{t('mode.online')}</span>
        </button>
        <button type="button" role="tab" aria-selected={tab() === 'playlists' ? 'true' : 'false'} data-tab="playlists" onClick={() => setTab('playlists')}>
          <Icon name="playlist_play" />
          <span>{t('content.tab_playlists')}</span>
        </button>
      </div>

      <Show when={tab() === 'online'} fallback={<PlaylistsTab />}>
        <Show
          when={similarFor()}
          fallback={
            <>
              <div class="chips">
                <For each={WALLPAPER_CATEGORIES}>
                  {(c) => (
                    <button type="button" class="cat-chip" aria-pressed={activeChip() === c.labelKey ? 'true' : 'false'} onClick={() => searchCategory(c.labelKey)}>
                      {t(c.labelKey)}
                    </button>
                  )}
                </For>
              </div>
              <Hero results={results()} actions={actions} />
              <Show
                when={!searching()}
                fallback={
                  <div class="note">
                    <Icon name="progress_activity" class="spin" />
                    <span>{t('v2.video.searching')}</span>
                  </div>
                }
              >
                <Show
                  when={note() === null}
                  fallback={
                    <div class="note" data-note="">
                      <Icon name="search_off" />
                      <span>{note()}</span>
                    </div>
                  }
                >
                  <VirtualGrid items={results()} minColumnWidth={220} rowHeight={236}>
                    {(item, index) => <VideoCard item={item} onPlay={() => actions.play(results(), index)} actions={actions} />}
                  </VirtualGrid>
                  <Show when={nextToken()}>
                    <div class="more-strip" ref={autoLoadRef(() => !!nextToken() && !loadingMore() && !searching(), () => void more())}>
                      <Button icon={loadingMore() ? 'progress_activity' : undefined} disabled={loadingMore()} onClick={() => void more()}>
                        {loadingMore() ? t('v2.video.loading_more') : t('v2.video.show_more')}
                      </Button>
                    </div>
                  </Show>
                </Show>
              </Show>
            </>
          }
        >
          {(item) => (
            <div class="similar" data-similar="">
              <div class="similar-head">
                <Button variant="ghost" icon="arrow_back" onClick={() => setSimilarFor(null)}>
                  {t('common.back')}
                </Button>
                <h3>
                  {t('yt.similar_videos')}: {item().title ?? item().videoId}
                </h3>
              </div>
              <Show
                when={!similarLoading()}
                fallback={
                  <div class="note">
                    <Icon name="progress_activity" class="spin" />
                    <span>{t('v2.video.searching')}</span>
                  </div>
                }
              >
                <Show
                  when={similar().length > 0}
                  fallback={
                    <div class="note">
                      <Icon name="search_off" />
                      <span>{similarError() ?? t('yt.no_similar')}</span>
                    </div>
                  }
                >
                  <div class="plain-grid">
                    <For each={similar()}>{(s, i) => <VideoCard item={s} onPlay={() => actions.play(similar(), i())} actions={actions} />}</For>
                  </div>
                </Show>
              </Show>
            </div>
          )}
        </Show>
      </Show>

      <PlaylistPicker item={pickerFor()} onClose={() => setPickerFor(null)} />
    </div>
  );
}

type CardActions = {
  play: (list: SearchItem[], index: number) => void;
  star: (item: SearchItem) => void;
  addTo: (item: SearchItem) => void;
  similar: (item: SearchItem) => void;
  download: (item: SearchItem) => void;
};

const isCurrent = (item: SearchItem) => playerStore.current()?.videoId === item.videoId;

function CardButtons(props: { item: SearchItem; actions: CardActions }) {
  return (
    <div class="card-actions">
      <Button
        class="round"
        icon="star"
        title={t('hero.add_to_favorites')}
        aria-pressed={marks().stars.has(props.item.videoId) ? 'true' : 'false'}
        data-action="star"
        onClick={() => props.actions.star(props.item)}
      />
      <Button
        class="round"
        icon="playlist_add"
        title={t('hero.add_to_playlist')}
        aria-pressed={marks().bookmarks.has(props.item.videoId) ? 'true' : 'false'}
        data-action="add-to-playlist"
        onClick={() => props.actions.addTo(props.item)}
      />
      <Button class="round" icon="auto_awesome_motion" title={t('yt.similar_videos')} data-action="similar" onClick={() => props.actions.similar(props.item)} />
      <Button class="round" icon="download" title={t('common.download')} onClick={() => props.actions.download(props.item)} />
    </div>
  );
}

function Hero(props: { results: SearchItem[]; actions: CardActions }) {
  const shown = (): SearchItem | null => {
    const cur = playerStore.current();
    if (cur) return { videoId: cur.videoId, title: cur.title, channelTitle: cur.channelTitle, thumbnail: cur.thumbnail, duration: cur.duration };
    return props.results[0] ?? null;
  };
  return (
    <Show when={shown()}>
      {(item) => {
        const current = () => isCurrent(item());
        const playingNow = () => current() && playerStore.playback() === 'playing';
        const quality = () => detectQualityFromTitle(item().title);
        const press = () => {
          if (current()) return void togglePause();
          const index = props.results.findIndex((r) => r.videoId === item().videoId);
          if (index >= 0) props.actions.play(props.results, index);
          else void loadItem(item());
        };
        return (
          <section class="video-hero" data-hero="">
            <Thumb src={item().thumbnail} class="hero-bg" />
            <div class="hero-veil" />
            <div class="hero-content">
              <div class="badges">
                <Show when={playingNow()}>
                  <span class="badge live">{t('player.playing')}</span>
                </Show>
                <Show when={quality()}>{(q) => <span class="badge">{q()}</span>}</Show>
              </div>
              <h3 class="hero-title">{item().title || t('v2.video.hero_default_title')}</h3>
              <p class="hero-sub">{item().channelTitle || t('v2.video.hero_default_desc')}</p>
              <div class="hero-actions">
                <Button
                  variant="primary"
                  icon={current() && playerStore.playback() === 'loading' ? 'progress_activity' : playingNow() ? 'pause' : 'play_arrow'}
                  onClick={press}
                >
                  {playingNow() ? t('player.pause') : t('gallery.watch')}
                </Button>
                <CardButtons item={item()} actions={props.actions} />
              </div>
            </div>
          </section>
        );
      }}
    </Show>
  );
}

function VideoCard(props: { item: SearchItem; onPlay: () => void; actions: CardActions }) {
  const loading = () => isCurrent(props.item) && playerStore.playback() === 'loading';
  return (
    <article class="video-card" classList={{ current: isCurrent(props.item) }} data-video-id={props.item.videoId}>
      <button type="button" class="video-thumb" aria-label={props.item.title ?? props.item.videoId} onClick={props.onPlay}>
        <Thumb src={props.item.thumbnail} />
        <Show when={isCurrent(props.item)}>
          <span class="badge live">{t('player.playing')}</span>
        </Show>
        <Icon class="play-glyph" name={loading() ? 'progress_activity' : 'play_arrow'} />
      </button>
      <div class="video-text">
        <div class="video-title">{props.item.title ?? props.item.videoId}</div>
        <div class="video-channel">{props.item.channelTitle ?? ''}</div>
      </div>
      <CardButtons item={props.item} actions={props.actions} />
    </article>
  );
}

/** The field the left card and the picker share. */
const [newName, setNewName] = createSignal('');

function PlaylistPicker(props: { item: SearchItem | null; onClose: () => void }) {
  const addTo = async (playlist: Playlist) => {
    const item = props.item;
    if (!item) return;
    await addVideoToPlaylist(playlist.id, item);
    await rereadPlaylists();
    props.onClose();
    toast(t('v2.video.added_to_pl', { name: playlistLabel(playlist) }));
  };
  const create = async () => {
    const name = newName().trim();
    const item = props.item;
    if (!name || !item) return;
    const created = await createPlaylist(name);
    setNewName('');
    if (!created) return;
    await addVideoToPlaylist(created.id, item);
    await rereadPlaylists();
    props.onClose();
    toast(t('v2.video.added_to_pl', { name }));
  };
  return (
    <Modal
      open={props.item !== null}
      onClose={props.onClose}
      title={t('modal.add_to_playlist')}
      icon="playlist_add"
      footer={<Button onClick={props.onClose}>{t('common.cancel')}</Button>}
    >
      <div class="new-playlist">
        <Input value={newName()} onInput={setNewName} onSubmit={() => void create()} icon="playlist_add" placeholder={t('playlists.new_playlist')} />
        <Button icon="add" onClick={() => void create()}>
          {t('modal.create')}
        </Button>
      </div>
      <div class="picker-list">
        <For each={pickablePlaylists(playlists())}>
          {(p) => (
            <button type="button" class="picker-row" onClick={() => void addTo(p)}>
              <Icon name="queue_music" />
              <span class="name">{p.name}</span>
              <span class="hint">{t('v2.video.video_count', { n: p.videos.length })}</span>
            </button>
          )}
        </For>
      </div>
    </Modal>
  );
}

function PlaylistsTab() {
  const [selected, setSelected] = createSignal<string | null>(null);
  const [renaming, setRenaming] = createSignal<Playlist | null>(null);
  const [renameText, setRenameText] = createSignal('');
  const [deleting, setDeleting] = createSignal<Playlist | null>(null);
  onMount(() => void rereadPlaylists());

  const list = () => Object.values(playlists());
  const chosen = () => {
    const id = selected();
    return id ? (playlists()[id] ?? null) : null;
  };
  const isFav = (p: Playlist) => p.name === FAVORITES_NAME;

  const create = async () => {
    const name = newName().trim();
    if (!name) return;
    const created = await createPlaylist(name);
    setNewName('');
    await rereadPlaylists();
    if (created) setSelected(created.id);
  };

  const playFrom = (p: Playlist, index: number | null) => {
    if (index === null || !p.videos[index]) return;
    void loadItem(p.videos[index], { context: 'playlist', list: p.videos, index });
  };

  const saveRename = async () => {
    const p = renaming();
    setRenaming(null);
    const name = renameText().trim();
    if (!p || !name || name === p.name) return;
    await renamePlaylist(p.id, name);
    const map = await rereadPlaylists();
    // The favourites name is refused: only a rename that took is announced.
    if (map[p.id]?.name === name) toast(t('v2.video.pl_renamed', { name }));
  };

  const confirmDelete = async () => {
    const p = deleting();
    setDeleting(null);
    if (!p) return;
    if (selected() === p.id) setSelected(null);
    await deletePlaylist(p.id);
    await rereadPlaylists();
    toast(t('v2.video.pl_deleted', { name: p.name }));
  };

  return (
    <div class="playlists-tab" data-tab-body="playlists">
      <section class="card playlists-left">
        <div class="new-playlist">
          <Input value={newName()} onInput={setNewName} onSubmit={() => void create()} icon="playlist_add" placeholder={t('playlists.new_playlist')} />
          <Button icon="add" onClick={() => void create()}>
            {t('modal.create')}
          </Button>
        </div>
        <Show
          when={list().length > 0}
          fallback={
            <div class="note">
              <Icon name="queue_music" />
              <span>{t('gallery.no_playlists')}</span>
            </div>
          }
        >
          <For each={list()}>
            {(p) => (
              <div class="playlist-row" classList={{ selected: selected() === p.id }} data-playlist={p.id}>
                <button type="button" class="playlist-select" onClick={() => setSelected(p.id)}>
                  <Icon name={isFav(p) ? 'star' : 'queue_music'} />
                  <span class="name">{playlistLabel(p)}</span>
                  <span class="count">{p.videos.length}</span>
                </button>
                <Show when={!isFav(p)}>
                  <Button
                    variant="ghost"
                    icon="edit"
                    title={t('playlists.rename')}
                    onClick={() => {
                      setRenameText(p.name);
                      setRenaming(p);
                    }}
                  />
                  <Button variant="ghost" icon="delete" title={t('yt.delete_playlist_confirm')} onClick={() => setDeleting(p)} />
                </Show>
              </div>
            )}
          </For>
        </Show>
      </section>

      <section class="card playlists-right">
        <Show
          when={chosen()}
          fallback={
            <div class="note">
              <Icon name="arrow_back" />
              <span>{t('v2.video.select_playlist_left')}</span>
            </div>
          }
        >
          {(p) => (
            <>
              <div class="playlist-head">
                <h3>{playlistLabel(p())}</h3>
                <Button variant="primary" icon="play_arrow" onClick={() => playFrom(p(), 0)}>
                  {t('player.play')}
                </Button>
                <Button icon="shuffle" onClick={() => playFrom(p(), shuffledStart(p().videos.length))}>
                  {t('playlists.shuffle')}
                </Button>
              </div>
              <Show
                when={p().videos.length > 0}
                fallback={
                  <div class="note">
                    <Icon name="video_library" />
                    <span>{t('gallery.playlist_empty')}</span>
                  </div>
                }
              >
                <For each={p().videos}>
                  {(v, i) => (
                    <div class="playlist-video" classList={{ current: playerStore.current()?.videoId === v.videoId }}>
                      <button type="button" class="playlist-video-play" onClick={() => playFrom(p(), i())}>
                        <span class="mini-thumb">
                          <Thumb src={entryThumbnail(v)} />
                        </span>
                        <span class="name">{v.title || v.videoId}</span>
                      </button>
                      <Button
                        variant="ghost"
                        icon="close"
                        title={t('playlists.remove_from_playlist')}
                        onClick={() => void removeVideoFromPlaylist(p().id, v.videoId).then(rereadPlaylists)}
                      />
                    </div>
                  )}
                </For>
              </Show>
            </>
          )}
        </Show>
      </section>

      <Modal
        open={renaming() !== null}
        onClose={() => setRenaming(null)}
        title={t('playlists.rename')}
        icon="edit"
        footer={
          <>
            <Button onClick={() => setRenaming(null)}>{t('common.cancel')}</Button>
            <Button variant="primary" icon="check" onClick={() => void saveRename()}>
              {t('common.save')}
            </Button>
          </>
        }
      >
        <Input value={renameText()} onInput={setRenameText} onSubmit={() => void saveRename()} label={t('playlists.rename')} />
      </Modal>

      <Modal
        open={deleting() !== null}
        onClose={() => setDeleting(null)}
        title={t('v2.video.delete_playlist_q', { name: deleting()?.name ?? '' })}
        icon="warning"
        footer={
          <>
            <Button onClick={() => setDeleting(null)}>{t('common.cancel')}</Button>
            <Button variant="danger" icon="delete" onClick={() => void confirmDelete()}>
              {t('common.delete')}
            </Button>
          </>
        }
      >
        <p>{t('v2.video.delete_playlist_body')}</p>
      </Modal>
    </div>
  );
}
