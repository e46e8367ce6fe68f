// The GIF panel: an animated GIF in three steps, from an online video or from
// a library file the Local panel handed over.
import { Show, createSignal, onMount } from 'solid-js';
import { Button, Card, Icon, Input, Modal, Progress, Segmented, toast } from '../design/components';
import { Thumb } from '../design/components/Thumb';
import '../design/panels2.css';
import { localizeError, t } from '../i18n';
import {
  bigGifWarning,
  getVideoInfo,
  isValidRange,
  onGifProgress,
  phaseOf,
  saveClipGif,
  secondsToTime,
  timeToSeconds,
  toBackendTime,
} from '../services/downloads';
import { toAssetUrl } from '../services/localLibrary';
import { parseVideoInput, toLoadableUrl } from '../services/videoMeta';
import { setUiMode, takePendingGifSource, type PendingGifSource } from '../state/uiStore';

const SIZES = ['320', '480', '640'] as const;
const RATES = ['10', '15', '24'] as const;

type Meta = { title: string; channel?: string; duration: number; thumbnail: string };

export function GifPanel() {
  const [local, setLocal] = createSignal<PendingGifSource | null>(null);
  const [url, setUrl] = createSignal('');
  const [fetching, setFetching] = createSignal(false);
  const [meta, setMeta] = createSignal<Meta | null>(null);
  const [start, setStart] = createSignal('0:00');
  const [end, setEnd] = createSignal('0:05');
  const [size, setSize] = createSignal<string>('480');
  const [fps, setFps] = createSignal<string>('15');
  const [creating, setCreating] = createSignal(false);
  const [done, setDone] = createSignal(false);
  const [progress, setProgress] = createSignal(0);
  const [phase, setPhase] = createSignal('');
  const [warning, setWarning] = createSignal<string | null>(null);

  onMount(() => {
    const source = takePendingGifSource();
    if (!source) return;
    setLocal(source);
    const d = Number(source.duration);
    setMeta({
      title: source.title,
      duration: Number.isFinite(d) && d > 0 ? d : 0,
      thumbnail: toAssetUrl(source.thumbnail ?? ''),
    });
  });

  const startS = () => timeToSeconds(start());
  const endS = () => timeToSeconds(end());
  const rangeOk = () => isValidRange(startS(), endS());

  const fetchInfo = async () => {
    const parsed = parseVideoInput(url().trim());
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
    const d = Number(found.duration);
    setMeta({
      title: found.title,
      channel: found.channel ?? undefined,
      duration: Number.isFinite(d) && d > 0 ? d : 0,
      thumbnail: found.thumbnail ?? '',
    });
  };

  const exportGif = async () => {
    const file = local();
    const parsed = file ? null : parseVideoInput(url().trim());
    const source = file ? file.path : parsed !== null ? toLoadableUrl(parsed) : '';
    if (source === '') return;
    if (!rangeOk()) {
      toast(t('v2.gif.range_invalid'), 'err');
      return;
    }
    const title = file?.title || meta()?.title || t('common.untitled');
    setCreating(true);
    setDone(false);
    setProgress(0);
    setPhase(t('v2.gif.starting'));
    const unsubscribe = onGifProgress((p) => {
      if (!p) return;
      setProgress(Number(p.progress) || 0);
      setPhase(phaseOf(p));
    });
    try {
      const result = await saveClipGif(source, toBackendTime(start()), toBackendTime(end()), title, Number(size()), Number(fps()));
      if (result.ok) {
        setProgress(100);
        setDone(true);
        toast(t('v2.gif.saved'));
      } else {
        toast(t('v2.gif.create_err', { error: localizeError(result.error) }), 'err');
      }
    } finally {
      unsubscribe();
      setCreating(false);
    }
  };

  const create = () => {
    const w = bigGifWarning(Math.max(0, endS() - startS()), Number(size()), Number(fps()));
    if (w) setWarning(t(w.key, w.vars));
    else void exportGif();
  };

  const metaLine = (m: Meta) => [m.channel, m.duration > 0 ? secondsToTime(m.duration) : ''].filter(Boolean).join(' · ');

  return (
    <div class="panel gif-panel">
      <header class="panel-head">
        <div>
          <h2>GIF</h2>
          <p class="panel-sub">{t('v2.gif.subtitle')}</p>
        </div>
      </header>
      <div class="gif-steps">
        <Card badge="1" title={t('sidebar.video')}>
          <Show when={!local()}>
            <div class="dl-url">
              <div class="grow">
                <Input value={url()} onInput={setUrl} onSubmit={() => void fetchInfo()} placeholder={t('v2.dl.url_ph')} />
              </div>
              <Button variant="primary" icon="search" disabled={fetching()} data-action="fetch" onClick={() => void fetchInfo()}>
                {fetching() ? t('v2.dl.searching') : t('gif.fetch')}
              </Button>
            </div>
          </Show>
          <Show when={meta()}>
            {(m) => (
              <div class="dl-meta" data-testid="video-meta">
                <div class="dl-thumb">
                  <Show when={local()} fallback={<Thumb src={m().thumbnail} placeholder="smart_display" />}>
                    <Show when={m().thumbnail !== ''} fallback={<Icon name="smart_display" />}>
                      <img src={m().thumbnail} alt="" />
                    </Show>
                  </Show>
                </div>
                <div>
                  <div class="local-title">{m().title || t('common.untitled')}</div>
                  <div class="hint">{metaLine(m())}</div>
                </div>
              </div>
            )}
          </Show>
        </Card>
        <Card badge="2" title={t('v2.gif.params')} class={meta() ? undefined : 'card-disabled'}>
          <div class="dl-times">
            <Input value={start()} onInput={setStart} label={t('gif.start_ph')} placeholder={t('gif.start_ph')} disabled={!meta()} />
            <Input value={end()} onInput={setEnd} label={t('gif.end_ph')} placeholder={t('gif.end_ph')} disabled={!meta()} />
          </div>
          <div class="row">
            <span class="row-label">{t('gif.size')}</span>
            <Segmented options={SIZES.map((s) => ({ value: s as string, label: t(`v2.gif.size_${s}`) }))} value={size()} onChange={setSize} label={t('gif.size')} />
          </div>
          <div class="row">
            <span class="row-label">{t('sc.fps')}</span>
            <Segmented options={RATES.map((r) => ({ value: r as string, label: t(`v2.gif.fps_${r}`) }))} value={fps()} onChange={setFps} label={t('sc.fps')} />
          </div>
          <Show
            when={!meta() || rangeOk()}
            fallback={
              <div class="hint dl-range dl-invalid">
                <Icon name="error" />
                <span>{t('v2.gif.range_invalid')}</span>
              </div>
            }
          >
            <div class="hint dl-range">{t('gif.duration_label', { dur: secondsToTime(Math.max(0, endS() - startS())) })}</div>
          </Show>
        </Card>
        <Card badge="3" title={t('v2.gif.creation')} class={meta() ? undefined : 'card-disabled'}>
          <Show when={creating() || done()}>
            <div class="gif-progress">
              <div class="hint">
                {t('v2.gif.progress_label')}
                {phase() ? ` · ${phase()}` : ''}
              </div>
              <Progress value={progress()} label={t('v2.gif.progress_label')} />
            </div>
          </Show>
          <div class="stack">
            <Button variant="primary" icon="gif_box" data-action="create" disabled={!meta() || !rangeOk() || creating()} onClick={create}>
              {creating() ? t('v2.gif.creating_btn') : t('gif.create')}
            </Button>
            <Show when={done()}>
              <Button icon="video_library" onClick={() => setUiMode('local')}>
                {t('v2.dl.go_to_local')}
              </Button>
            </Show>
          </div>
        </Card>
      </div>
      <Modal
        open={warning() !== null}
        onClose={() => setWarning(null)}
        title={t('v2.dl.big_gif_title')}
        icon="warning"
        footer={
          <>
            <Button
              variant="danger"
              data-action="confirm-gif"
              onClick={() => {
                setWarning(null);
                void exportGif();
              }}
            >
              {t('clip.continue')}
            </Button>
            <Button onClick={() => setWarning(null)}>{t('common.cancel')}</Button>
          </>
        }
      >
        <p>{warning()}</p>
      </Modal>
    </div>
  );
}
