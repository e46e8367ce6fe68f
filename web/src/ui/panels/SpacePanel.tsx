// The Space panel: the control room of the space wallpaper. Every control
// edits the panel's copy of `scene` through one patch step and the debounced
// whole-object write; nothing here talks to the wallpaper directly.
import { For, Show, createSignal, onCleanup, onMount } from 'solid-js';
import { call } from '../bridge/settingsApi';
import { Button, Card, Icon, Input, LiveBadge, PaletteChips, Row, Segmented, Select, Slider, SwitchRow, copyText, toast } from '../design/components';
import { t } from '../i18n';
import { onReseed } from '../services/sceneEvents';
import {
  FLYGAS_OPTIONS,
  LEVEL_FIELDS,
  PALETTE_CHIPS,
  PAUSE_POLICY_OPTIONS,
  QUALITY_LEVELS,
  ROTATION_OPTIONS,
  SKY_TYPES,
  SPACE_PRESETS,
  type SceneSettings,
  type SeedEntry,
  type SpacePreset,
  UNLOAD_POLICY_OPTIONS,
  bumpNonce,
  formatSeedTime,
  levelPatch,
  loadScene,
  loadSeedHistory,
  loadSeedThumbs,
  loadSpaceRotation,
  makeSeed,
  matchLevel,
  pushSeed,
  saveScene,
  seedThumbCss,
  seedThumbFor,
  setSpaceRotation,
  togglePin,
  typedSeed,
} from '../services/spaceSettings';

export const RESEED_CUE_MS = 1500;
export const THUMB_FIRST_READ_MS = 10_000;
export const THUMB_RETRY_MS = 3000;
export const THUMB_READS = 4;
export const FRAME_FIRST_READ_MS = 1200;
export const FRAME_RETRY_MS = 1000;
export const FRAME_READS = 15;

type Loaded = { scene: SceneSettings; history: SeedEntry[]; rotationHours: number };

export function SpacePanel() {
  const [loaded, setLoaded] = createSignal<Loaded | null>(null);
  let alive = true;
  onCleanup(() => (alive = false));
  onMount(async () => {
    const scene = await loadScene();
    const history = await loadSeedHistory();
    const rotation = await loadSpaceRotation();
    if (alive) setLoaded({ scene, history, rotationHours: rotation.hours });
  });
  return (
    <Show when={loaded()} fallback={<div class="panel-loading">{t('common.loading')}</div>}>
      {(data) => <SpaceBody {...data()} />}
    </Show>
  );
}

/** A capture over the procedural tile; the picture fades in once it has loaded. */
function SeedTile(props: { seed: string; capture?: string; class?: string }) {
  return (
    <div class={`seed-tile ${props.class ?? ''}`} style={{ background: seedThumbCss(props.seed) }} aria-hidden="true">
      <Show when={props.capture}>
        {(src) => <img src={src()} alt="" onLoad={(e) => (e.currentTarget.dataset.ready = '1')} />}
      </Show>
    </div>
  );
}

function SpaceBody(props: Loaded) {
  const [scene, setScene] = createSignal<SceneSettings>(props.scene);
  const [history, setHistory] = createSignal<SeedEntry[]>(props.history);
  const [rotationHours, setRotationHours] = createSignal(props.rotationHours);
  const [seedDraft, setSeedDraft] = createSignal(props.scene.seed ?? '');
  const [seedThumbs, setSeedThumbs] = createSignal<Record<string, string>>({});
  const [busy, setBusy] = createSignal(false);
  const [savingFrame, setSavingFrame] = createSignal(false);

  let cueTimer: ReturnType<typeof setTimeout> | undefined;
  let thumbTimer: ReturnType<typeof setTimeout> | undefined;
  let frameTimer: ReturnType<typeof setTimeout> | undefined;
  let alive = true;

  const refreshThumbs = async () => {
    const thumbs = await loadSeedThumbs();
    if (alive) setSeedThumbs(thumbs);
    return thumbs;
  };

  onMount(() => void refreshThumbs());
  onCleanup(() => {
    alive = false;
    for (const timer of [cueTimer, thumbTimer, frameTimer]) if (timer !== undefined) clearTimeout(timer);
  });
  onCleanup(
    onReseed((seed, list) => {
      setScene((s) => ({ ...s, seed, forceType: null }));
      setHistory(list);
      watchThumb(seed);
    }),
  );

  const patch = (fields: Partial<SceneSettings>) => {
    const next = { ...scene(), ...fields } as SceneSettings;
    setScene(next);
    saveScene(next);
  };
  const field = <K extends keyof SceneSettings>(key: K) => scene()[key];

  const startCue = () => {
    setBusy(true);
    if (cueTimer !== undefined) clearTimeout(cueTimer);
    cueTimer = setTimeout(() => setBusy(false), RESEED_CUE_MS);
  };

  /** The page captures a universe about 9 s after it appears, retrying 3 s apart. */
  const watchThumb = (seed: string) => {
    if (thumbTimer !== undefined) clearTimeout(thumbTimer);
    let reads = 0;
    const read = async () => {
      thumbTimer = undefined;
      reads++;
      const thumbs = await refreshThumbs();
      if (!alive || seedThumbFor(thumbs, seed) || reads >= THUMB_READS) return;
      thumbTimer = setTimeout(read, THUMB_RETRY_MS);
    };
    thumbTimer = setTimeout(read, THUMB_FIRST_READ_MS);
  };

  const remember = async (seed: string) => {
    const list = await pushSeed(history(), seed);
    if (alive) setHistory(list);
  };

  /** A hand-rolled or revisited universe is a normal varied one, never a preset. */
  const applySeed = (seed: string) => {
    patch({ seed, forceType: null });
    void remember(seed);
    startCue();
    watchThumb(seed);
  };

  const applyPreset = (preset: SpacePreset) => {
    patch({ seed: preset.seed, forceType: preset.forceType, flyToHero: bumpNonce(scene(), 'flyToHero') });
    void remember(preset.seed);
    startCue();
    watchThumb(preset.seed);
  };

  const goHome = () => {
    const home = field('homeSeed');
    if (!home) return;
    if (home !== field('seed')) patch({ seed: home, flyToHero: bumpNonce(scene(), 'flyToHero') });
    else patch({ flyToHero: bumpNonce(scene(), 'flyToHero') });
  };

  const draftSeed = () => typedSeed(seedDraft());
  const canApplyDraft = () => draftSeed() !== null && draftSeed() !== field('seed');
  const applyDraft = () => {
    const seed = draftSeed();
    if (seed === null || seed === field('seed')) return;
    setSeedDraft(seed);
    applySeed(seed);
  };
  const previewKey = () => draftSeed() ?? field('seed') ?? '';

  const saveFrame = () => {
    if (savingFrame()) return;
    setSavingFrame(true);
    const startedAt = Date.now();
    patch({ captureFrame: bumpNonce(scene(), 'captureFrame') });
    let reads = 0;
    const read = async () => {
      frameTimer = undefined;
      reads++;
      const frame = await call<{ path?: string; mtime_ms?: number } | null>('latest_saved_frame', undefined, null);
      if (!alive) return;
      if (frame && typeof frame.mtime_ms === 'number' && frame.mtime_ms >= startedAt - 2000) {
        setSavingFrame(false);
        toast(t('v2.space.frame_saved', { path: frame.path ?? '' }), 'ok', {
          label: t('v2.space.frame_open'),
          run: () => void call('open_frames_folder'),
        });
        return;
      }
      if (reads >= FRAME_READS) {
        setSavingFrame(false);
        toast(t('v2.space.frame_failed'), 'err');
        return;
      }
      frameTimer = setTimeout(read, FRAME_RETRY_MS);
    };
    frameTimer = setTimeout(read, FRAME_FIRST_READ_MS);
  };

  const level = () => matchLevel(scene());
  const levelLabel = (id: string) => t(`v2.space.level_${id}`);
  const paletteTitle = () => {
    const chip = PALETTE_CHIPS.find((c) => c.id === (field('paletteLock') ?? ''));
    return t(chip?.titleKey ?? 'skybox.palette_random');
  };
  const percent = (v: number) => `${Math.round(v * 100)}%`;
  const shownSeed = () => field('seed') ?? t('v2.space.seed_auto');
  const skyOptions = () => [
    { value: '', label: t('v2.space.sky_lock_auto') },
    ...SKY_TYPES.map((name) => ({ value: name as string, label: t(`v2.space.sky_${name}`) })),
  ];

  return (
    <div class="space-panel" data-panel="space">
      <section class="space-hero">
        <div class="hero-picture" />
        <Show when={field('seed') && seedThumbFor(seedThumbs(), field('seed'))}>
          {(src) => <img class="hero-capture" src={src()} alt="" onLoad={(e) => (e.currentTarget.dataset.ready = '1')} />}
        </Show>
        <div class="hero-veil" />
        <Show when={busy()}>
          <div class="reseed-overlay" data-reseeding="">
            <Icon name="progress_activity" class="spin" />
            <span>{t('v2.space.reseeding')}</span>
          </div>
        </Show>
        <div class="hero-content">
          <div class="hero-title-row">
            <h2 class="hero-title">{t('sidebar.space')}</h2>
            <LiveBadge active={true} activeText={t('space.simulation_active')} />
          </div>
          <p class="hero-sub">{t('v2.space.hero_sub')}</p>
          <div class="hero-actions">
            <Button variant="primary" icon="casino" data-action="random" onClick={() => applySeed(makeSeed())}>
              {t('space.random_universe')}
            </Button>
            <Button icon="home" title={t('v2.space.home_go')} disabled={field('homeSeed') === null} onClick={goHome} />
            <Button icon="bookmark_add" title={t('v2.space.home_save')} onClick={() => patch({ homeSeed: field('seed') })} />
            <Button icon="photo_camera" disabled={savingFrame()} data-action="save-frame" onClick={saveFrame}>
              {savingFrame() ? t('v2.space.frame_saving') : t('v2.space.save_frame')}
            </Button>
          </div>
          <span class="seed-pill" data-seed-pill="">
            <span>{shownSeed()}</span>
            <Button variant="ghost" icon="content_copy" title={t('space.copy_seed')} onClick={() => void copyText(shownSeed())} />
          </span>
          <div class="telemetry">
            <span>
              {t('v2.space.tele_quality')} <b>{levelLabel(level())}</b>
            </span>
            <span>
              {t('v2.space.tele_fps')} <b>{field('fps')}</b>
            </span>
            <span>
              {t('v2.space.tele_speed')} <b>{field('speed').toFixed(2)}</b>
            </span>
            <span>
              {t('v2.space.tele_palette')} <b>{paletteTitle()}</b>
            </span>
          </div>
        </div>
      </section>

      <div class="space-cards">
        <Card title={t('v2.space.quality_title')} icon="speed" note={t('v2.space.quality_note')}>
          <Segmented
            options={QUALITY_LEVELS().map((l) => ({ value: l.id, label: l.label }))}
            value={level()}
            onChange={(id) => patch(levelPatch(id))}
            label={t('v2.space.quality_title')}
          />
          <div class="hint">{QUALITY_LEVELS().find((l) => l.id === level())?.hint}</div>
          <Show when={level() === 'auto'}>
            <span class="card-badge level-badge">{t('v2.space.level_auto_badge', { level: levelLabel('balanced') })}</span>
          </Show>
          <Row label={t('v2.space.render_scale')}>
            <Slider value={field('renderScale')} min={0.5} max={1} step={0.05} format={percent} label={t('v2.space.render_scale')} onInput={(v) => patch({ renderScale: v })} />
          </Row>
          <SwitchRow
            icon="trending_down"
            label={t('v2.space.auto_degrade')}
            hint={t('v2.space.auto_degrade_hint')}
            checked={field('autoDegrade')}
            onChange={(v) => patch({ autoDegrade: v })}
          />
        </Card>

        <Card title={t('v2.space.pause_policy')} icon="pause_circle" note={t('v2.space.pause_policy_note')}>
          <Select options={PAUSE_POLICY_OPTIONS()} value={field('pausePolicy')} label={t('v2.space.pause_policy')} onChange={(v) => patch({ pausePolicy: v })} />
        </Card>

        <Card title={t('v2.space.unload_fullscreen')} icon="memory" note={t('v2.space.unload_fullscreen_hint')}>
          <Select
            options={UNLOAD_POLICY_OPTIONS()}
            value={field('unloadOnFullscreen')}
            label={t('v2.space.unload_fullscreen')}
            onChange={(v) => patch({ unloadOnFullscreen: v })}
          />
        </Card>

        <Card title={t('skybox.scene')} icon="tune" note={t('v2.space.scene_note')}>
          <Row label={t('skybox.speed')}>
            <Slider value={field('speed')} min={0} max={2.5} step={0.05} format={(v) => v.toFixed(2)} label={t('skybox.speed')} onInput={(v) => patch({ speed: v })} />
          </Row>
          <Row label={t('skybox.bloom')}>
            <Slider value={field('bloom')} min={0} max={1} step={0.01} format={(v) => v.toFixed(2)} label={t('skybox.bloom')} onInput={(v) => patch({ bloom: v })} />
          </Row>
          <Row label={t('sc.fps')}>
            <Slider value={field('fps')} min={5} max={60} step={1} format={(v) => String(Math.round(v))} label={t('sc.fps')} onInput={(v) => patch({ fps: Math.round(v) })} />
          </Row>
          <Show when={level() !== 'auto' && field('fps') !== LEVEL_FIELDS[level()].fps}>
            <div class="hint fps-mismatch">{t('v2.space.fps_mismatch', { level: levelLabel(level()) })}</div>
          </Show>
        </Card>

        <Card title={t('v2.space.objects')} icon="auto_awesome" note={t('v2.space.objects_note')}>
          <SwitchRow icon="south_east" label={t('skybox.comets')} checked={field('comets')} onChange={(v) => patch({ comets: v })} />
          <SwitchRow icon="token" label={t('skybox.exotic')} hint={t('v2.space.exotic_hint')} checked={field('exotic')} onChange={(v) => patch({ exotic: v })} />
          <SwitchRow icon="shower" label={t('v2.space.meteors')} checked={field('meteors')} onChange={(v) => patch({ meteors: v })} />
          <SwitchRow
            icon="movie"
            label={t('v2.space.cinematics')}
            hint={t('v2.space.cinematics_hint')}
            checked={field('cinematics')}
            onChange={(v) => patch({ cinematics: v })}
          />
          <SwitchRow icon="mouse" label={t('skybox.parallax')} checked={field('parallax')} onChange={(v) => patch({ parallax: v })} />
          <SwitchRow
            icon="grain"
            label={t('v2.space.speed_dust')}
            hint={t('v2.space.speed_dust_hint')}
            checked={field('speedDust')}
            onChange={(v) => patch({ speedDust: v })}
          />
          <Show when={field('speedDust')}>
            <Row label={t('v2.space.speed_dust_amount')}>
              <Slider
                value={field('speedDustAmount')}
                min={0.02}
                max={2}
                step={0.01}
                format={percent}
                label={t('v2.space.speed_dust_amount')}
                onInput={(v) => patch({ speedDustAmount: v })}
              />
            </Row>
          </Show>
          <SwitchRow icon="cloud" label={t('v2.space.vol_cloud')} hint={t('v2.space.vol_cloud_hint')} checked={field('volCloud')} onChange={(v) => patch({ volCloud: v })} />
          <SwitchRow
            icon="ads_click"
            label={t('v2.space.interactive')}
            hint={t('v2.space.interactive_hint')}
            checked={field('interactive')}
            onChange={(v) => patch({ interactive: v })}
          />
        </Card>

        <Card title={t('v2.space.presets')} icon="grid_view" note={t('v2.space.presets_note')}>
          <div class="preset-grid">
            <For each={SPACE_PRESETS}>
              {(preset) => (
                <button
                  type="button"
                  class="preset-tile"
                  data-preset={preset.id}
                  aria-pressed={field('forceType') === preset.forceType ? 'true' : 'false'}
                  onClick={() => applyPreset(preset)}
                >
                  <SeedTile seed={preset.seed} capture={seedThumbFor(seedThumbs(), preset.seed)} />
                  <Icon name={preset.icon} />
                  <span>{t(`v2.space.preset_${preset.id}`)}</span>
                </button>
              )}
            </For>
          </div>
        </Card>

        <Card title={t('v2.space.universe')} icon="blur_on" note={t('v2.space.universe_note')}>
          <Row label={t('v2.space.palette')}>
            <PaletteChips
              chips={PALETTE_CHIPS.map((c) => ({ id: c.id, css: c.css, title: t(c.titleKey) }))}
              value={field('paletteLock') ?? ''}
              onChange={(id) => patch({ paletteLock: id === '' ? null : id })}
            />
          </Row>
          <Row label={t('v2.space.sky_lock')}>
            <Select options={skyOptions()} value={field('skyLock') ?? ''} label={t('v2.space.sky_lock')} onChange={(v) => patch({ skyLock: v === '' ? null : v })} />
          </Row>
          <Row label={t('v2.space.sky_saturation')}>
            <Slider value={field('skySaturation')} min={0} max={2} step={0.05} format={percent} label={t('v2.space.sky_saturation')} onInput={(v) => patch({ skySaturation: v })} />
          </Row>
          <Row label={t('v2.space.backdrop_presence')}>
            <Slider
              value={field('backdropPresence')}
              min={0}
              max={1.5}
              step={0.05}
              format={percent}
              label={t('v2.space.backdrop_presence')}
              onInput={(v) => patch({ backdropPresence: v })}
            />
          </Row>
          <div class="seed-row">
            <SeedTile seed={previewKey()} capture={seedThumbFor(seedThumbs(), previewKey())} class="seed-preview" />
            <Input value={seedDraft()} onInput={setSeedDraft} onSubmit={applyDraft} icon="tag" placeholder={t('v2.space.seed_placeholder')} label={t('v2.space.seed_field')} />
            <Button icon="arrow_forward" title={t('v2.space.seed_apply')} disabled={!canApplyDraft()} onClick={applyDraft} />
          </div>
        </Card>

        <Card title={t('v2.space.flygas_label')} icon="filter_drama" note={t('v2.space.flygas_hint')}>
          <Select options={FLYGAS_OPTIONS()} value={field('flygas')} label={t('v2.space.flygas_label')} onChange={(v) => patch({ flygas: v })} />
        </Card>

        <Card title={t('v2.space.rotation_label')} icon="schedule" note={t('v2.space.rotation_hint')}>
          <Select
            options={ROTATION_OPTIONS()}
            value={String(rotationHours())}
            label={t('v2.space.rotation_label')}
            onChange={(v) => {
              const hours = Number(v);
              setRotationHours(hours);
              void setSpaceRotation(hours);
            }}
          />
        </Card>

        <Card title={t('v2.space.sound_title')} icon="graphic_eq" note={t('v2.space.sound_note')}>
          <SwitchRow icon="music_note" label={t('v2.space.sound_enable')} hint={t('v2.space.sound_hint')} checked={field('sound')} onChange={(v) => patch({ sound: v })} />
          <Row label={t('v2.space.sound_volume')}>
            <Slider value={field('soundVolume')} min={0} max={1} step={0.01} format={percent} label={t('v2.space.sound_volume')} onInput={(v) => patch({ soundVolume: v })} />
          </Row>
        </Card>
      </div>

      <section class="recent">
        <div class="recent-head">
          <h3>{t('v2.space.recent_title')}</h3>
          <span class="hint">{t('v2.space.recent_hint')}</span>
        </div>
        <Show
          when={history().length > 0}
          fallback={
            <button type="button" class="recent-empty" data-action="first-universe" onClick={() => applySeed(makeSeed())}>
              <Icon name="casino" />
              <b>{t('v2.space.empty_title')}</b>
              <span>{t('v2.space.empty_desc')}</span>
            </button>
          }
        >
          <div class="space-recent">
            <For each={history()}>
              {(entry) => {
                const isCurrent = () => entry.seed === field('seed');
                return (
                  <div
                    class="recent-tile"
                    classList={{ current: isCurrent(), pinned: entry.pinned }}
                    data-seed={entry.seed}
                    role="button"
                    tabindex="0"
                    onClick={() => applySeed(entry.seed)}
                    onKeyDown={(e) => e.key === 'Enter' && applySeed(entry.seed)}
                  >
                    <SeedTile seed={entry.seed} capture={seedThumbFor(seedThumbs(), entry.seed)} />
                    <button
                      type="button"
                      class="pin"
                      aria-pressed={entry.pinned ? 'true' : 'false'}
                      title={entry.pinned ? t('v2.space.unpin') : t('v2.space.pin')}
                      aria-label={entry.pinned ? t('v2.space.unpin') : t('v2.space.pin')}
                      onClick={(e) => {
                        e.stopPropagation();
                        void togglePin(history(), entry.seed).then((list) => alive && setHistory(list));
                      }}
                    >
                      <Icon name={isCurrent() ? 'radio_button_checked' : 'keep'} />
                    </button>
                    <div class="recent-text">
                      <b>{entry.seed}</b>
                      <span>{isCurrent() ? t('v2.space.now') : formatSeedTime(entry.ts)}</span>
                    </div>
                  </div>
                );
              }}
            </For>
          </div>
        </Show>
      </section>
    </div>
  );
}
