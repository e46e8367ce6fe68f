// The Downloads panel: a section of an online video saved into the library as
// an MP4 clip or a GIF, with the page-wide queue that also shows catalog
// downloads.
import { For, Show, createSignal, onMount } from 'solid-js';
import { Button, Card, Icon, Input, Modal, Progress, RangeSlider, Segmented, Select, toast } from '../design/components';
import { Thumb } from '../design/components/Thumb';
import '../design/panels2.css';
import { localizeError, t } from '../i18n';
import {
  DEFAULT_DURATION,
  DURATION_PRESETS,
  GIF_FPS_OPTIONS,
  GIF_WIDTH_OPTIONS,
  QUALITY_OPTIONS,
  STALL_HINT_MS,
  bigGifWarning,
  clipSizeMb,
  downloadQueue,
  formatMb,
  getVideoInfo,
  hdHintNeeded,
  isValidRange,
  isYouTubeUrl,
  nextClipRowId,
  onGifProgress,
  onSaveProgress,
  phaseOf,
  saveClip,
  saveClipGif,
  secondsToTime,
  timeToSeconds,
  toBackendTime,
  wireCatalogQueue,
  type QueueItem,
  type VideoInfo,
} from '../services/downloads';
import { loadLibrary, showInExplorer } from '../services/localLibrary';
import { parseVideoInput, toLoadableUrl } from '../services/videoMeta';
import { loadLocalItem } from '../state/playerStore';
import { setUiMode, takePendingDownloadUrl } from '../state/uiStore';
import { createProgressGate } from './progressGate';

type Format = 'mp4' | 'gif';

const STATUS_GLYPH: Record<QueueItem['status'], string> = { downloading: 'downloading', complete: 'check_circle', error: 'error' };

function QueueRow(props: { item: QueueItem }) {
  const item = () => props.item;
  const running = () => item().status === 'downloading';
  const play = async () => {
    const video = item().video;
    if (!video) return;
    const library = await loadLibrary();
    await loadLocalItem(library.find((v) => v.id === video.id) ?? video);
  };
  return (
    <div class="dl-row" data-status={item().status} data-id={item().id}>
      <Icon name={STATUS_GLYPH[item().status]} />
      <div class="dl-row-main">
        <div class="local-title" title={item().title}>
          {item().title}
        </div>
        <Show when={running()}>
          <Progress value={item().progress} label={item().title} />
          <div class="hint dl-phase">{item().phase ?? ''}</div>
        </Show>
        <Show when={item().status === 'error'}>
          <div class="hint dl-error">{localizeError(item().error ?? '')}</div>
        </Show>
      </div>
      <div class="stack">
        <Show when={item().status === 'complete' && item().video}>
          <Button variant="ghost" icon="play_arrow" title={t('player.play')} onClick={() => void play()} />
          <Show when={item().video?.filePath}>
            <Button variant="ghost" icon="folder" title={t('clip.show_in_folder')} onClick={() => void showInExplorer(item().video!.filePath!)} />
          </Show>
          <Button variant="ghost" icon="video_library" title={t('v2.dl.go_to_local')} onClick={() => setUiMode('local')} />
        </Show>
        <Button
          variant="ghost"
          icon="close"
          title={running() && !item().isCatalog ? t('clip.cancel_download') : t('clip.remove_from_list')}
          onClick={() => downloadQueue.remove(item().id)}
        />
      </div>
    </div>
  );
}

export function DownloadsPanel() {
  const [url, setUrl] = createSignal('');
  const [fetching, setFetching] = createSignal(false);
  const [info, setInfo] = createSignal<VideoInfo | null>(null);
  const [start, setStart] = createSignal('0:00');
  const [end, setEnd] = createSignal(secondsToTime(DEFAULT_DURATION));
  const [format, setFormat] = createSignal<Format>('mp4');
  const [quality, setQuality] = createSignal('1080');
  const [gifWidth, setGifWidth] = createSignal('480');
  const [gifFps, setGifFps] = createSignal('10');
  const [warning, setWarning] = createSignal<string | null>(null);

  const duration = () => {
    const d = Number(info()?.duration);
    return Number.isFinite(d) && d > 0 ? d : 0;
  };
  const startS = () => timeToSeconds(start());
  const endS = () => timeToSeconds(end());
  const rangeOk = () => isValidRange(startS(), endS());
  const length = () => Math.max(0, endS() - startS());

  const fetchInfo = async () => {
    const text = url().trim();
    if (text === '') return;
    const parsed = parseVideoInput(text);
    if (parsed === null) {
      toast(t('v2.dl.paste_link_hint'), 'err');
      return;
    }
    setFetching(true);
    const found = await getVideoInfo(toLoadableUrl(parsed));
    setFetching(false);
    if (!found) {
      toast(t('gif.fetch_failed'), 'err');
      return;
    }
    setInfo(found);
    const d = Number(found.duration);
    if (Number.isFinite(d) && d > 0) setEnd(secondsToTime(Math.min(d, DEFAULT_DURATION)));
  };

  onMount(() => {
    wireCatalogQueue(() => t('v2.dl.catalog_wallpaper'));
    const pending = takePendingDownloadUrl();
    if (pending) {
      setUrl(pending);
      void fetchInfo();
    }
  });

  const paste = async () => {
    let text: string;
    try {
      text = (await navigator.clipboard.readText()).trim();
    } catch {
      toast(t('v2.dl.clipboard_failed'), 'err');
      return;
    }
    if (text === '') return;
    setUrl(text);
    await fetchInfo();
  };

  const preset = (seconds: number) => {
    const s = startS();
    const e = duration() > 0 ? Math.min(s + seconds, duration()) : s + seconds;
    setEnd(secondsToTime(e));
  };
  const presetFull = () => {
    setStart('0:00');
    setEnd(secondsToTime(duration() > 0 ? duration() : DEFAULT_DURATION));
  };

  const download = async () => {
    const meta = info();
    const parsed = parseVideoInput(url().trim());
    if (!meta || parsed === null || !rangeOk()) return;
    const source = toLoadableUrl(parsed);
    const title = meta.title || t('common.untitled');
    const id = nextClipRowId(parsed);
    const asGif = format() === 'gif';
    const wantedQuality = quality();
    downloadQueue.add({ id, title, thumbnail: meta.thumbnail ?? undefined, phase: t('clip.preparing') });
    let heard = false;
    const slow = setTimeout(() => {
      if (!heard) downloadQueue.update(id, { phase: t('clip.slow_hint') });
    }, STALL_HINT_MS);
    const gate = createProgressGate();
    const unsubscribe = (asGif ? onGifProgress : onSaveProgress)((p) => {
      if (!p || !gate.accepts(p.videoId)) return;
      heard = true;
      downloadQueue.update(id, { progress: Number(p.progress) || 0, phase: phaseOf(p) });
    });
    try {
      const result = asGif
        ? await saveClipGif(source, toBackendTime(start()), toBackendTime(end()), title, Number(gifWidth()), Number(gifFps()), id)
        : await saveClip(source, toBackendTime(start()), toBackendTime(end()), title, wantedQuality, id);
      // The user removed the row meanwhile: the job's late answer is not news.
      if (!downloadQueue.has(id)) return;
      if (!result.ok) {
        downloadQueue.complete(id, { error: result.error });
        toast(t('v2.dl.download_err', { error: localizeError(result.error) }), 'err');
        return;
      }
      downloadQueue.complete(id, { video: result.video });
      toast(t('v2.dl.saved_clip'));
      if (!asGif && hdHintNeeded(wantedQuality, isYouTubeUrl(source), result.video.height)) toast(t('v2.dl.hd_downgraded'));
    } finally {
      clearTimeout(slow);
      unsubscribe();
      gate.release();
    }
  };

  const startDownload = () => {
    if (format() === 'gif') {
      const w = bigGifWarning(length(), Number(gifWidth()), Number(gifFps()));
      if (w) {
        setWarning(t(w.key, w.vars));
        return;
      }
    }
    void download();
  };

  const running = () => downloadQueue.rows().filter((r) => r.status === 'downloading').length;
  const hasFinished = () => downloadQueue.rows().some((r) => r.status !== 'downloading');

  const rangeLine = () => {
    const len = secondsToTime(length());
    if (format() !== 'mp4') return len;
    const size = formatMb(clipSizeMb(length(), quality()), t);
    return size === '' ? len : `${len} · ${t('v2.dl.approx')} ${size}`;
  };

  return (
    <div class="panel downloads-panel">
      <header class="panel-head">
        <div>
          <h2>{t('sc.downloads')}</h2>
          <p class="panel-sub">{t('v2.dl.subtitle')}</p>
        </div>
      </header>
      <div class="dl-columns">
        <div class="dl-column">
          <Card icon="link" title={t('sidebar.video')}>
            <div class="dl-url">
              <div class="grow">
                <Input value={url()} onInput={setUrl} onSubmit={() => void fetchInfo()} placeholder={t('v2.dl.url_ph')} />
              </div>
              <Button icon="content_paste" title={t('search.paste_aria')} onClick={() => void paste()} />
              <Button variant="primary" icon="search" disabled={fetching()} data-action="fetch" onClick={() => void fetchInfo()}>
                {fetching() ? t('v2.dl.searching') : t('v2.catalog.find')}
              </Button>
            </div>
            <Show when={info()}>
              {(meta) => (
                <div class="dl-meta" data-testid="video-meta">
                  <div class="dl-thumb">
                    <Thumb src={meta().thumbnail} placeholder="smart_display" />
                  </div>
                  <div>
                    <div class="local-title">{meta().title || t('common.untitled')}</div>
                    <div class="hint">
                      {[meta().channel, duration() > 0 ? secondsToTime(duration()) : ''].filter(Boolean).join(' · ')}
                    </div>
                  </div>
                </div>
              )}
            </Show>
          </Card>
          <Card icon="content_cut" title={t('sc.segment')}>
            <Show when={duration() > 0}>
              <RangeSlider
                min={0}
                max={duration()}
                step={1}
                start={Math.min(startS(), duration())}
                end={Math.min(endS(), duration())}
                startLabel={t('gif.start_ph')}
                endLabel={t('gif.end_ph')}
                onChange={(s, e) => {
                  setStart(secondsToTime(s));
                  setEnd(secondsToTime(e));
                }}
              />
            </Show>
            <div class="dl-times">
              <Input value={start()} onInput={setStart} label={t('gif.start_ph')} placeholder={t('gif.start_ph')} />
              <Input value={end()} onInput={setEnd} label={t('gif.end_ph')} placeholder={t('gif.end_ph')} />
            </div>
            <div class="stack dl-presets">
              <For each={DURATION_PRESETS}>{(p) => <Button onClick={() => preset(p.seconds)}>{t(p.label)}</Button>}</For>
              <Button title={duration() > 0 ? undefined : t('v2.dl.full_fallback_hint')} onClick={presetFull}>
                {t('v2.dl.preset_full')}
              </Button>
            </div>
            <Show
              when={rangeOk()}
              fallback={
                <div class="hint dl-range dl-invalid">
                  <Icon name="error" />
                  <span>{t('v2.dl.range_invalid')}</span>
                </div>
              }
            >
              <div class="hint dl-range" data-testid="range-line">
                {rangeLine()}
              </div>
            </Show>
          </Card>
          <Card icon="tune" title={t('v2.dl.quality_format')}>
            <div class="row">
              <span class="row-label">{t('sc.format')}</span>
              <Segmented
                options={[
                  { value: 'mp4' as Format, label: 'MP4' },
                  { value: 'gif' as Format, label: 'GIF' },
                ]}
                value={format()}
                onChange={setFormat}
                label={t('sc.format')}
              />
            </div>
            <Show
              when={format() === 'gif'}
              fallback={
                <div class="row">
                  <span class="row-label">{t('sc.resolution')}</span>
                  <Segmented options={QUALITY_OPTIONS} value={quality()} onChange={setQuality} label={t('sc.resolution')} />
                </div>
              }
            >
              <div class="row">
                <span class="row-label">{t('v2.dl.width')}</span>
                <Segmented
                  options={GIF_WIDTH_OPTIONS.map((w) => ({ value: String(w), label: `${w}p` }))}
                  value={gifWidth()}
                  onChange={setGifWidth}
                  label={t('v2.dl.width')}
                />
              </div>
              <div class="row">
                <span class="row-label">FPS</span>
                <Segmented options={GIF_FPS_OPTIONS.map((f) => ({ value: String(f), label: String(f) }))} value={gifFps()} onChange={setGifFps} label="FPS" />
              </div>
            </Show>
            <Button
              variant="primary"
              icon={format() === 'gif' ? 'gif_box' : 'download'}
              data-action="download"
              disabled={!info() || !rangeOk()}
              onClick={startDownload}
            >
              {format() === 'gif' ? t('v2.dl.download_gif') : t('v2.dl.download_clip')}
            </Button>
          </Card>
        </div>
        <div class="dl-column">
          <Card
            icon="download"
            title={running() > 0 ? `${t('v2.dl.queue')} (${running()})` : t('v2.dl.queue')}
            actions={
              <Show when={hasFinished()}>
                <Button variant="ghost" icon="clear_all" title={t('sc.clear_completed')} onClick={() => downloadQueue.clearFinished()} />
              </Show>
            }
          >
            <Show
              when={downloadQueue.rows().length > 0}
              fallback={
                <div class="panel-empty">
                  <Icon name="download_done" />
                  <span>{t('v2.dl.empty')}</span>
                </div>
              }
            >
              <div class="dl-queue">
                <For each={downloadQueue.ordered()}>{(item) => <QueueRow item={item} />}</For>
              </div>
            </Show>
          </Card>
        </div>
      </div>
      <Modal
        open={warning() !== null}
        onClose={() => setWarning(null)}
        title={t('v2.dl.big_gif_title')}
        icon="warning"
        footer={
          <>
            <Button onClick={() => setWarning(null)}>{t('common.cancel')}</Button>
            <Button
              variant="primary"
              data-action="confirm-gif"
              onClick={() => {
                setWarning(null);
                void download();
              }}
            >
              {t('clip.continue')}
            </Button>
          </>
        }
      >
        <p>{warning()}</p>
      </Modal>
    </div>
  );
}
