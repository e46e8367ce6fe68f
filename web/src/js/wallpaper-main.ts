// The wallpaper page's entry: announces the boot to the host, routes uncaught
// errors into the host log, resolves the seed and the engine, builds the
// engine, wires the settings globals and starts it.
import { bridge, ENGINES, type WallpaperEngine } from './wallpaper-bridge';
import { LiteSpaceEngine } from './space/lite/LiteSpaceEngine';
import { randomSeed } from './space/rng';
import { logger, publishLogger } from './shared/logger';
import { normalizeSeedText } from './shared/seedText';
import { createAmbient } from './wallpaper-ambient';
import { ENGINE_LOADERS, lazyEngine } from './space/lazyEngine';

type Ctor = new (o: { canvas: HTMLCanvasElement; seed: string; onLog?: (l: string) => void }) => WallpaperEngine;
/** Engines this build carries; a choice without one here runs the lite engine. */
const AVAILABLE: Record<string, Ctor> = { lite: LiteSpaceEngine as unknown as Ctor };
for (const [name, load] of Object.entries(ENGINE_LOADERS)) {
  AVAILABLE[name] = function (this: unknown, o: ConstructorParameters<Ctor>[0]) {
    return lazyEngine(load, o);
  } as unknown as Ctor;
}

function storedEngine(): string | null {
  try {
    return window.localStorage.getItem('calyvane-engine');
  } catch {
    return null;
  }
}

function installErrorRouting(log: (l: string) => void): void {
  const seen = new Map<string, number>();
  const report = (kind: string, text: string) => {
    const n = (seen.get(text) ?? 0) + 1;
    seen.set(text, n);
    if (n <= 3) log(`PAGE ${kind}: ${text}`);
    else if (n === 4) log(`PAGE ${kind}: (repeating, further copies suppressed) ${text.slice(0, 120)}`);
  };
  window.addEventListener(
    'error',
    (ev: Event) => {
      if (!(ev instanceof ErrorEvent)) {
        const el = ev.target as (Element & { src?: string; href?: string }) | null;
        const tag = el && el.tagName ? el.tagName.toLowerCase() : 'resource';
        const src = (el && (el.src || el.href)) || '<unknown url>';
        report('RESOURCE ERROR', `${tag} failed: ${src}`);
        return;
      }
      const e = ev as ErrorEvent;
      let text = (e.error && e.error.stack) || e.message || 'unknown';
      if (e.filename) text += ` at ${e.filename}:${e.lineno}:${e.colno}`;
      report('ERROR', String(text));
    },
    true,
  );
  window.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
    const r = ev.reason as { stack?: string; message?: string } | undefined;
    report('UNHANDLED REJECTION', String((r && (r.stack || r.message)) || r));
  });
}

/**
 * The soundscape's globals. Only the primary page plays: the settings reach
 * every page, and a page that becomes primary later (the first one went away)
 * takes over with the last values it was given.
 */
function wireAmbient(w: Record<string, unknown>, primary: { isPrimary(): boolean; onGain(fn: () => void): void }): void {
  const ambient = createAmbient();
  const want = { enabled: false, volume: 0.5 as unknown, paused: false };
  const apply = () => {
    if (!primary.isPrimary()) return;
    ambient.setVolume(want.volume);
    ambient.setPaused(want.paused);
    ambient.setEnabled(want.enabled);
  };
  w.__setWallpaperSound = (b: unknown) => {
    want.enabled = b === true || b === 'true' || b === 1;
    apply();
  };
  w.__setWallpaperSoundVolume = (v: unknown) => {
    const n = Number(v);
    if (v !== null && v !== '' && Number.isFinite(n)) want.volume = n;
    apply();
  };
  // The pause wrapper: the engine's own pause handler runs first.
  const enginePause = w.__setWallpaperPaused as ((b: unknown) => unknown) | undefined;
  w.__setWallpaperPaused = (b: unknown) => {
    const r = enginePause?.(b);
    want.paused = !!b;
    apply();
    return r;
  };
  primary.onGain(apply);
}

export function boot(): void {
  // Modules without the engine's log callback log through window.logger, and
  // the engine's own lines go through the same logger.
  publishLogger(window);
  const br = bridge();
  const url = new URL(window.location.href);
  const asked = url.searchParams.get('engine') || storedEngine() || '';
  const name = (ENGINES as readonly string[]).includes(asked) ? asked : 'lite';
  br.setActiveEngine(name);
  br.post('__calyvane:booting');
  if (br.host) installErrorRouting(br.log);

  // The same normalising as the bridge's, so a reseed reload lands on
  // exactly the seed the bridge compares with.
  const seed = br.saltSeed(normalizeSeedText(url.searchParams.get('seed')) ?? randomSeed());
  const webgpu = 'gpu' in navigator;
  br.log(`boot engine=${name} seed=${seed} webgpu=${webgpu} href=${window.location.href}`);

  const canvas = document.getElementById('webglCanvas') as HTMLCanvasElement;
  const Engine = AVAILABLE[name] ?? AVAILABLE.lite;
  if (!AVAILABLE[name]) br.log(`engine ${name} is not part of this build; running lite`);
  const engine = new Engine({ canvas, seed, onLog: br.host ? logger.line : undefined });
  br.bindEngine(engine);
  const w = window as unknown as Record<string, unknown>;
  w.__engine = engine;
  wireAmbient(w, br.primary);

  try {
    if (window.localStorage.getItem('calyvane-metrics') === '1') {
      setInterval(() => {
        const f = engine.fps;
        const rate = f === null ? '?' : f >= 10 ? String(Math.round(f)) : f.toFixed(1);
        const e = engine as unknown as { quality?: { current?: { name?: string } }; renderer?: { backend?: { isWebGPUBackend?: boolean } } };
        const q = e.quality?.current?.name || new URL(window.location.href).searchParams.get('quality') || '?';
        const backend = e.renderer?.backend?.isWebGPUBackend ? 'webgpu' : 'webgl2';
        br.log(`fps=${rate} preset=${q} backend=${backend}${engine.fallback ? ' fallback=1' : ''}`);
      }, 1000);
    }
  } catch {
    /* no storage: no metrics */
  }

  engine
    .init()
    .then(() => engine.start())
    .catch((e: unknown) => {
      br.log(`${name} engine init failed: ${e instanceof Error ? e.message : String(e)}`);
    });
}

boot();
