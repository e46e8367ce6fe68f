// The Catalog panel: the online wallpaper catalogs with a source switch, a
// search with a resolution filter, a featured strip, a windowed grid with
// endless paging, streaming into the player and downloading into Local.
import { For, Show, createEffect, createSignal, on, onCleanup, onMount } from 'solid-js';
import { Button, Icon, Input, Progress, Segmented, Select, VirtualGrid, autoLoadRef, toast } from '../design/components';
import { Thumb } from '../design/components/Thumb';
import '../design/panels2.css';
import { localizeError, t } from '../i18n';
import {
  RESOLUTION_OPTIONS,
  downloadWallpaper,
  getFeatured,
  listSources,
  onDownloadComplete,
  onDownloadProgress,
  playStream,
  progressKey,
  searchCatalog,
  sourceLabel,
  type CatalogItem,
  type CatalogSource,
} from '../services/catalog';
import { pageOutcome } from '../services/pageOutcome';
import { RequestSequence } from '../services/requestSequence';

export function CatalogPanel() {
  const [sources, setSources] = createSignal<CatalogSource[]>([]);
  const [source, setSource] = createSignal('all');
  const [query, setQuery] = createSignal('');
  const [resolution, setResolution] = createSignal('');
  const [items, setItems] = createSignal<CatalogItem[]>([]);
  const [nextPage, setNextPage] = createSignal<number | null>(null);
  const [loading, setLoading] = createSignal(false);
  const [loadingMore, setLoadingMore] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [featured, setFeatured] = createSignal<CatalogItem[]>([]);
  const [playingId, setPlayingId] = createSignal<string | null>(null);
  const [progress, setProgress] = createSignal<Record<string, number>>({});
  const searches = new RequestSequence();

  const setProgressOf = (key: string, value: number | null) =>
    setProgress((map) => {
      const next = { ...map };
      if (value === null) delete next[key];
      else next[key] = value;
      return next;
    });

  async function runSearch(append: boolean) {
    const stale = searches.start();
    if (append) setLoadingMore(true);
    else setLoading(true);
    const page = await searchCatalog(source(), query().trim(), append ? nextPage() : null, resolution() || null);
    if (stale()) return;
    if (append) {
      // A failed next page leaves the view as it was.
      if (page.items.length > 0 || !page.error) {
        setItems((list) => [...list, ...page.items]);
        setNextPage(page.nextPage);
      }
    } else {
      setItems(page.items);
      setNextPage(page.nextPage);
      setError(pageOutcome(page, false) === 'failed' ? localizeError(page.error ?? '') : null);
    }
    setLoading(false);
    setLoadingMore(false);
  }

  onMount(() => {
    void listSources().then(setSources);
    onCleanup(onDownloadProgress((p) => p && setProgressOf(progressKey(p.source, p.id), Number(p.progress) || 0)));
    onCleanup(
      onDownloadComplete((c) => {
        if (!c) return;
        setProgressOf(progressKey(c.source, c.catalogId), null);
        if (c.error) toast(t('v2.catalog.download_failed', { error: localizeError(c.error) }), 'err');
        else toast(t('dialogs.added_to_local', { title: c.video?.title || t('v2.catalog.untitled') }));
      }),
    );
  });

  createEffect(
    on(source, (s) => {
      void runSearch(false);
      void getFeatured(s).then((list) => {
        if (source() === s) setFeatured(list);
      });
    }),
  );

  const play = async (item: CatalogItem, e?: MouseEvent) => {
    // The second click of a double click is the same wish: on a slow machine
    // the first start may already have answered when it arrives.
    if ((e?.detail ?? 0) > 1 || playingId() !== null) return;
    setPlayingId(item.id);
    const result = await playStream(item.source, item.id);
    setPlayingId(null);
    if (result.ok) toast(t('v2.catalog.wallpaper_started'));
    else toast(t('v2.catalog.launch_failed', { msg: localizeError(result.error) }), 'err');
  };

  const download = async (item: CatalogItem) => {
    const key = progressKey(item.source, item.id);
    setProgressOf(key, 0);
    toast(t('v2.catalog.download_started'));
    const result = await downloadWallpaper(item.source, item.id);
    if ('error' in result && typeof result.error === 'string') {
      setProgressOf(key, null);
      toast(t('v2.catalog.download_failed', { error: localizeError(result.error) }), 'err');
    }
  };

  const sourceOptions = () => [
    { value: 'all', label: t('common.all') },
    ...sources().map((s) => ({ value: s.id, label: sourceLabel(s.id, sources()) })),
  ];
  const resolutionOptions = () => RESOLUTION_OPTIONS.map((o) => ({ value: o.value, label: o.label ?? t('catalog.any_resolution') }));
  const titleOf = (item: CatalogItem) => item.title || t('v2.catalog.untitled');
  const playGlyph = (item: CatalogItem) => (playingId() === item.id ? 'progress_activity' : 'play_arrow');

  return (
    <div class="panel catalog-panel">
      <header class="panel-head">
        <div>
          <h2>{t('sidebar.catalog')}</h2>
          <p class="panel-sub">{t('v2.catalog.subtitle')}</p>
        </div>
      </header>
      <div class="catalog-toolbar">
        <Segmented options={sourceOptions()} value={source()} onChange={setSource} label={t('catalog.source_filter_aria')} />
        <div class="grow">
          <Input icon="search" value={query()} onInput={setQuery} onSubmit={() => void runSearch(false)} placeholder={t('catalog.search_placeholder')} />
        </div>
        <Select
          options={resolutionOptions()}
          value={resolution()}
          label={t('v2.catalog.resolution')}
          onChange={(r) => {
            setResolution(r);
            void runSearch(false);
          }}
        />
        <Button variant="primary" icon="search" onClick={() => void runSearch(false)}>
          {t('v2.catalog.find')}
        </Button>
      </div>
      <Show when={query().trim() === '' && featured().length > 0}>
        <section class="catalog-featured">
          <h3 class="card-title">{t('v2.catalog.featured')}</h3>
          <div class="featured-strip">
            <For each={featured()}>
              {(item) => (
                <button type="button" class="featured-card" title={titleOf(item)} onClick={(e) => void play(item, e)}>
                  <Thumb src={item.thumbnail} placeholder="wallpaper" />
                  <span class="local-play">
                    <Icon name={playGlyph(item)} />
                  </span>
                  <span class="featured-title">{titleOf(item)}</span>
                </button>
              )}
            </For>
          </div>
        </section>
      </Show>
      <Show when={!loading()} fallback={<div class="panel-empty"><Icon name="progress_activity" /><span>{t('v2.catalog.loading')}</span></div>}>
        <Show
          when={error() === null}
          fallback={
            <div class="panel-empty catalog-error">
              <Icon name="error" />
              <span>{t('catalogd.load_failed')}</span>
              <span class="hint">{error()}</span>
              <Button icon="refresh" onClick={() => void runSearch(false)}>
                {t('common.retry')}
              </Button>
            </div>
          }
        >
          <Show
            when={items().length > 0}
            fallback={
              <div class="panel-empty">
                <Icon name="search_off" />
                <span>{t('gallery.nothing_found')}</span>
              </div>
            }
          >
            <VirtualGrid items={items()} minColumnWidth={220} rowHeight={196}>
              {(item) => {
                const key = () => progressKey(item.source, item.id);
                return (
                  <article class="local-card catalog-card" data-id={item.id}>
                    <button type="button" class="local-thumb" title={titleOf(item)} aria-label={titleOf(item)} onClick={(e) => void play(item, e)}>
                      <Thumb src={item.thumbnail} placeholder="wallpaper" />
                      <span class="local-play">
                        <Icon name={playGlyph(item)} />
                      </span>
                      <Show when={item.resolution}>
                        <span class="local-badge">{item.resolution}</span>
                      </Show>
                    </button>
                    <div class="local-meta">
                      <div class="local-title">{titleOf(item)}</div>
                      <div class="hint">{sourceLabel(item.source)}</div>
                    </div>
                    <div class="local-actions">
                      <Show
                        when={progress()[key()] !== undefined}
                        fallback={
                          <Button icon="download" title={t('v2.catalog.download_to_local')} onClick={() => void download(item)}>
                            {t('common.download')}
                          </Button>
                        }
                      >
                        <Progress value={progress()[key()] ?? 0} label={t('v2.catalog.download_progress')} />
                      </Show>
                    </div>
                  </article>
                );
              }}
            </VirtualGrid>
          </Show>
          <Show when={nextPage() !== null}>
            <div class="catalog-more" ref={autoLoadRef(() => !loading() && !loadingMore(), () => void runSearch(true))}>
              <Button icon={loadingMore() ? 'progress_activity' : 'expand_more'} disabled={loadingMore()} onClick={() => void runSearch(true)}>
                {loadingMore() ? t('v2.catalog.loading_more') : t('v2.catalog.show_more')}
              </Button>
            </div>
          </Show>
        </Show>
      </Show>
    </div>
  );
}
