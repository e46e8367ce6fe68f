// The footer under every panel: a status strip with a quick reseed on the
// Space section, the media controls on every other one. It follows the
// section on screen, not the application mode.
import { Show, createSignal, onCleanup } from 'solid-js';
import { call } from '../bridge/settingsApi';
import { Button, Icon, LiveBadge } from '../design/components';
import { t } from '../i18n';
import { announceReseed } from '../services/sceneEvents';
import { getPendingScene, loadScene, loadSeedHistory, makeSeed, pushSeed, saveScene } from '../services/spaceSettings';
import {
  type PlaybackState,
  playNext,
  playPrev,
  playerStore,
  seekTo,
  setVolume,
  toggleAutoAdvance,
  toggleLoop,
  toggleMute,
  togglePause,
} from '../state/playerStore';
import { uiMode } from '../state/uiStore';

export const RESEED_CUE_MS = 1500;

/** m:ss, or h:mm:ss from one hour; anything not a time shows 0:00. */
export function formatTime(seconds: number | null | undefined): string {
  const total = typeof seconds === 'number' && Number.isFinite(seconds) && seconds >= 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

const STATUS_KEY: Record<PlaybackState, string> = {
  ready: 'player.ready',
  loading: 'player.loading',
  playing: 'player.playing',
  paused: 'player.pause',
  stalled: 'player.stalled',
  error: 'player.error',
};

function ExitButton() {
  return <Button class="footer-exit" icon="logout" title={t('player.exit')} onClick={() => void call('quit_app')} />;
}

/** A new universe from the footer: merged onto a write still waiting, so a change made just before survives. */
async function quickReseed(): Promise<void> {
  const scene = getPendingScene(await loadScene());
  const seed = makeSeed();
  saveScene({ ...scene, seed, forceType: null });
  const history = await pushSeed(await loadSeedHistory(), seed);
  announceReseed(seed, history);
}

function SpaceStrip() {
  const [cue, setCue] = createSignal(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => timer !== undefined && clearTimeout(timer));
  const reseed = () => {
    if (cue()) return;
    setCue(true);
    timer = setTimeout(() => setCue(false), RESEED_CUE_MS);
    void quickReseed();
  };
  return (
    <div class="footer-strip" data-footer="space">
      <span class="footer-title">{t('sidebar.space')}</span>
      <LiveBadge active={playerStore.appMode() === 'space'} />
      <button type="button" class="btn primary footer-reseed" classList={{ spinning: cue() }} disabled={cue()} onClick={reseed}>
        <Icon name={cue() ? 'progress_activity' : 'casino'} />
        <span>{t('space.random_universe')}</span>
      </button>
      <ExitButton />
    </div>
  );
}

function MediaFooter() {
  const s = playerStore;
  const playGlyph = () => {
    if (s.showSpinner()) return 'sync';
    switch (s.playback()) {
      case 'stalled':
        return 'wifi_off';
      case 'error':
        return 'error_outline';
      case 'playing':
        return 'pause';
      default:
        return 'play_arrow';
    }
  };
  const retry = () => s.playback() === 'stalled' || s.playback() === 'error';
  const volumeGlyph = () => (s.muted() ? 'volume_off' : s.volume() > 50 ? 'volume_up' : s.volume() > 0 ? 'volume_down' : 'volume_mute');
  const showSeek = () => (s.duration() ?? 0) > 0 && (s.playback() === 'playing' || s.playback() === 'paused');
  return (
    <div class="footer-media" data-footer="media" data-state={s.playback()}>
      <div class="footer-row">
        <button
          type="button"
          class="footer-thumb"
          title={s.playback() === 'playing' ? t('player.pause') : t('player.play')}
          aria-label={s.playback() === 'playing' ? t('player.pause') : t('player.play')}
          onClick={() => void togglePause()}
        >
          <Show when={s.current()?.thumbnail} fallback={<Icon name="smart_display" />}>
            {(src) => <img src={src()} alt="" />}
          </Show>
          <Icon class="overlay" name={s.playback() === 'playing' ? 'pause' : 'play_arrow'} />
        </button>
        <div class="footer-info">
          <div class="footer-status">{t(STATUS_KEY[s.playback()])}</div>
          <div class="footer-video-title">{s.current()?.title || t('player.no_video')}</div>
        </div>
        <div class="footer-buttons">
          <Button variant="ghost" icon="skip_previous" title={t('player.prev')} disabled={!s.nav().canPrev} onClick={() => void playPrev()} />
          <Button
            variant="primary"
            class="footer-play"
            icon={playGlyph()}
            title={retry() ? t('player.retry') : t('player.toggle')}
            onClick={() => void togglePause()}
          />
          <Button variant="ghost" icon="skip_next" title={t('player.next')} disabled={!s.nav().canNext} onClick={() => void playNext()} />
          <Button variant="ghost" icon="repeat" title={t('player.loop')} aria-pressed={s.loop() ? 'true' : 'false'} onClick={() => void toggleLoop()} />
          <Button
            variant="ghost"
            icon="playlist_play"
            title={t('player.autoadvance')}
            aria-pressed={s.autoAdvance() ? 'true' : 'false'}
            onClick={() => void toggleAutoAdvance()}
          />
        </div>
        <div class="footer-volume">
          <Button variant="ghost" icon={volumeGlyph()} title={s.muted() ? t('player.unmute') : t('player.mute')} onClick={toggleMute} />
          <input
            type="range"
            min={0}
            max={100}
            step={1}
            value={s.volume()}
            aria-label={t('player.volume')}
            style={{ '--fill': `${s.volume()}%` }}
            onInput={(e) => setVolume(Number(e.currentTarget.value))}
          />
        </div>
        <ExitButton />
      </div>
      <Show when={showSeek()}>
        <div class="footer-seek">
          <span class="time">{formatTime(s.position())}</span>
          <input
            type="range"
            min={0}
            max={s.duration() ?? 0}
            step={1}
            value={Math.min(s.position() ?? 0, s.duration() ?? 0)}
            aria-label={t('player.seek')}
            style={{ '--fill': `${(Math.min(s.position() ?? 0, s.duration() ?? 0) / (s.duration() || 1)) * 100}%` }}
            onInput={(e) => seekTo(Number(e.currentTarget.value))}
          />
          <span class="time">{formatTime(s.duration())}</span>
        </div>
      </Show>
    </div>
  );
}

export function PlayerFooter() {
  return (
    <Show when={uiMode() === 'space'} fallback={<MediaFooter />}>
      <SpaceStrip />
    </Show>
  );
}
