// The wallpaper page's side of the host channel: receives the settings text
// and control messages, hands each scene field to the engine through the
// __setWallpaper globals, turns the nonces into actions and produces the
// page's images for the host.
import { transport, type Transport } from './shared/transport';
import { normalizeSeedText } from './shared/seedText';
import { claimPrimary, type PrimaryPage } from './shared/primaryPage';

/** What every space-scene engine offers to the page shell. */
export interface WallpaperEngine {
  init(): Promise<void>;
  start(): void;
  stop(): void;
  dispose(): void;
  setSpeed(n: number): void;
  setFps(n: number): void;
  setBloom(n: number): void;
  setPaused(b: boolean): void;
  setQuality(q: unknown): void;
  setPaletteLock(p: unknown): void;
  setComets(b: boolean): void;
  setExotic(b: boolean): void;
  setParallax(b: boolean): void;
  setCursor(x: number, y: number): void;
  setSeed?(s: unknown): void;
  setMeteors?(b: boolean): void;
  setCinematics?(b: boolean): void;
  setSpeedDust?(b: boolean): void;
  setVolCloud?(b: boolean): void;
  setDensity?(n: number): void;
  setGasGain?(n: number): void;
  setSpeedDustAmount?(n: number): void;
  setSkySaturation?(n: number): void;
  setBackdropPresence?(n: number): void;
  setRenderScale?(n: number): void;
  setFlyGas?(v: unknown): void;
  setSkyLock?(v: unknown): void;
  setAutoDegrade?(b: boolean): void;
  onGesture?(kind: string, nx: number, ny: number, delta: number): void;
  flyHero?(): void;
  readonly fps: number | null;
  readonly fallback?: unknown;
}

export const ENGINES = ['lite', 'mesh', 'demo'] as const;
export type EngineName = (typeof ENGINES)[number];

type Capture = (canvas: HTMLCanvasElement) => void;
type G = Record<string, unknown>;

export interface BridgeDeps {
  win: Window & typeof globalThis;
  transport: Transport;
  storage: Storage | null;
  /** Replaces the page location (one navigation, no history entry). */
  replace(url: string): void;
  setTimeout(fn: () => void, ms: number): unknown;
  /** Whether this page is the primary one of several showing the scene (default: by the salt alone). */
  primary?: PrimaryPage;
}

/** Share of lit samples of a frame: every 10th pixel, lit when r+g+b > 24. */
export function litShare(data: Uint8ClampedArray | Uint8Array): { lit: number; total: number } {
  let lit = 0;
  let total = 0;
  for (let i = 0; i < data.length; i += 40) {
    total++;
    if (data[i] + data[i + 1] + data[i + 2] > 24) lit++;
  }
  return { lit, total };
}

export function createBridge(d: BridgeDeps) {
  const w = d.win as unknown as G & Window & typeof globalThis;
  const host = d.transport.kind !== 'none';
  const url = new URL(d.win.location.href);
  const salt = normalizeSeedText(url.searchParams.get('seedsalt')) ?? '';
  const primary = d.primary ?? claimPrimary(salt);

  const st = {
    engine: null as string | null,
    switching: false,
    nonces: { flyToHero: undefined, captureFrame: undefined, freezeFrame: undefined } as Record<string, unknown>,
    lastSeed: undefined as string | undefined,
    paused: false,
    booted: false,
    thumbSeed: null as string | null,
    engineObj: null as WallpaperEngine | null,
  };
  const captures = new Map<string, Capture>();

  const post = (text: string) => {
    try {
      d.transport.post(text);
    } catch {
      /* swallowed: the host may be gone */
    }
  };
  const log = (line: string) => post('__calyvane:log:' + line);
  const thumbLog = (line: string) => log('[seed-thumb] ' + line);
  const store = {
    get: (k: string) => {
      try {
        return d.storage?.getItem(k) ?? null;
      } catch {
        return null;
      }
    },
    set: (k: string, v: string) => {
      try {
        d.storage?.setItem(k, v);
      } catch {
        /* storage full or denied */
      }
    },
    remove: (k: string) => {
      try {
        d.storage?.removeItem(k);
      } catch {
        /* ignore */
      }
    },
  };

  const saltSeed = (s: string) => (salt ? `${s}-${salt}` : s);

  // Capture registry and the accessor the engines call after each frame.
  const dispatch: Capture = (canvas) => {
    const all = [...captures.values()];
    captures.clear();
    for (const fn of all) {
      try {
        fn(canvas);
      } catch (e) {
        log('capture failed: ' + String(e));
      }
    }
  };
  w.__calyvane_captures = captures;
  Object.defineProperty(d.win, '__calyvane_captureNextFrame', {
    configurable: true,
    get: () => (captures.size > 0 ? dispatch : null),
    set: (v: unknown) => {
      if (typeof v === 'function') captures.set('legacy', v as Capture);
    },
  });

  const call = (name: string, ...args: unknown[]) => {
    const fn = w[name];
    if (typeof fn === 'function') (fn as (...a: unknown[]) => void)(...args);
  };

  // One field that cannot be applied (a value that will not convert, a
  // setter that throws) must not stop the fields after it, nor the next
  // snapshot: each is applied and guarded on its own, and reported once.
  const rejected = new Set<string>();
  const guarded = (field: string, fn: () => void) => {
    try {
      fn();
    } catch (e) {
      if (rejected.has(field)) return;
      rejected.add(field);
      let why: string;
      try {
        why = e instanceof Error ? e.message : String(e);
      } catch {
        why = 'unprintable error';
      }
      log(`scene field ${field} not applied: ${why}`);
    }
  };
  const apply = (field: string, global: string, value: unknown) => guarded(field, () => call(global, value));

  function bindEngine(engine: WallpaperEngine | null | undefined): void {
    if (!engine || typeof engine !== 'object') return;
    st.engineObj = engine;
    const e = engine as unknown as Record<string, ((...a: unknown[]) => void) | undefined>;
    const opt = (m: string, conv: (v: unknown) => unknown) => (v: unknown) => {
      if (typeof e[m] === 'function') e[m]!.call(engine, conv(v));
    };
    const req = (m: string, conv: (v: unknown) => unknown) => (v: unknown) => e[m]!.call(engine, conv(v));
    const num = (v: unknown) => Number(v);
    const bool = (v: unknown) => Boolean(v);
    const same = (v: unknown) => v;
    const nullish = (v: unknown) => (v === null || v === undefined ? null : v);
    Object.assign(w, {
      __setWallpaperSpeed: req('setSpeed', num),
      __setWallpaperFps: req('setFps', num),
      __setWallpaperBloom: req('setBloom', num),
      __setWallpaperPaused: req('setPaused', bool),
      __setWallpaperQuality: req('setQuality', (v) => v || 'auto'),
      __setWallpaperPaletteLock: req('setPaletteLock', nullish),
      __setWallpaperComets: req('setComets', bool),
      __setWallpaperExotic: req('setExotic', bool),
      __setWallpaperParallax: req('setParallax', bool),
      __setWallpaperSeed: opt('setSeed', same),
      __setWallpaperMeteors: opt('setMeteors', bool),
      __setWallpaperCinematics: opt('setCinematics', bool),
      __setWallpaperSpeedDust: opt('setSpeedDust', bool),
      __setWallpaperVolCloud: opt('setVolCloud', bool),
      __setWallpaperDensity: opt('setDensity', num),
      __setWallpaperGasGain: opt('setGasGain', num),
      __setWallpaperSpeedDustAmount: opt('setSpeedDustAmount', num),
      __setWallpaperSkySaturation: opt('setSkySaturation', num),
      __setWallpaperBackdropPresence: opt('setBackdropPresence', num),
      __setWallpaperRenderScale: opt('setRenderScale', num),
      __setWallpaperFlyGas: opt('setFlyGas', same),
      __setWallpaperSkyLock: opt('setSkyLock', nullish),
      __setWallpaperAutoDegrade: opt('setAutoDegrade', bool),
      __setWallpaperCursor: (x: unknown, y: unknown) => engine.setCursor(Number(x), Number(y)),
      __wallpaperGesture: (kind: unknown, nx: unknown, ny: unknown, delta: unknown) => {
        if (typeof engine.onGesture === 'function') engine.onGesture(kind as string, nx as number, ny as number, delta as number);
      },
      __wallpaperFlyHero: () => {
        if (typeof engine.flyHero === 'function') engine.flyHero();
      },
    });
  }

  // Engine switch: at most one reload per page load.
  function switchEngine(wanted: unknown): void {
    if (wanted === undefined || wanted === null || wanted === '' || !st.engine || st.switching) return;
    let want = typeof wanted === 'string' ? wanted : '';
    const known = want === 'auto' || (ENGINES as readonly string[]).includes(want);
    if (!known) {
      // A name no boot accepts would reload on every push: treat it as the default.
      want = 'auto';
    }
    const next = new URL(d.win.location.href);
    if (want === 'auto') {
      const hadStored = store.get('calyvane-engine') !== null;
      store.remove('calyvane-engine');
      if (!next.searchParams.has('engine') && !hadStored) return;
      next.searchParams.delete('engine');
    } else {
      store.set('calyvane-engine', want);
      if (want === st.engine) return;
      next.searchParams.set('engine', want);
    }
    st.switching = true;
    const href = next.toString();
    log(`engine switch → reload (want=${want} url=${href})`);
    d.replace(href);
  }

  function arm(name: string, fn: Capture): void {
    captures.set(name, fn);
  }

  function canvasCopy(src: HTMLCanvasElement, width: number, height: number): HTMLCanvasElement | null {
    const c = d.win.document.createElement('canvas');
    c.width = width;
    c.height = height;
    // Kept in memory: its pixels are read and encoded, never drawn on the GPU
    // (reading back a GPU-backed copy held a software GL for a quarter second).
    const g = c.getContext('2d', { willReadFrequently: true });
    if (!g) return null;
    g.drawImage(src, 0, 0, width, height);
    return c;
  }

  function scheduleSeedThumb(seed: string): void {
    if (!host || !seed || seed === st.thumbSeed) return;
    st.thumbSeed = seed;
    thumbLog('scheduled for ' + seed);
    const attempt = (n: number) => {
      if (st.thumbSeed !== seed) return;
      const retry = (why: string) => {
        thumbLog(why);
        if (n >= 3) {
          thumbLog(`gave up after ${3} tries`);
          if (st.thumbSeed === seed) st.thumbSeed = null;
          return;
        }
        d.setTimeout(() => attempt(n + 1), 3000);
      };
      let fired = false;
      arm('seed-thumb', (canvas) => {
        fired = true;
        if (!canvas || !canvas.width || !canvas.height) return retry('no engine canvas');
        const h = Math.max(1, Math.round((640 * canvas.height) / canvas.width));
        const c = canvasCopy(canvas, 640, h);
        if (!c) return retry('no engine canvas');
        const px = c.getContext('2d')!.getImageData(0, 0, 640, h).data;
        const { lit, total } = litShare(px);
        if (lit < 0.02 * total) return retry(`frame read back black (lit=${lit})`);
        const msg = `__calyvane:seed-thumb:${seed}:` + c.toDataURL('image/jpeg', 0.82);
        try {
          d.transport.post(msg);
          thumbLog(`posted ${seed} (${msg.length} chars)`);
        } catch (e) {
          thumbLog('post failed: ' + String(e));
        }
      });
      d.setTimeout(() => {
        if (fired || captures.get('seed-thumb') === undefined) return;
        captures.delete('seed-thumb');
        retry('engine idle (no frame presented)');
      }, 2000);
    };
    d.setTimeout(() => attempt(1), 9000);
  }

  function fullPng(canvas: HTMLCanvasElement): string | null {
    if (!canvas || !canvas.width || !canvas.height) return null;
    const c = canvasCopy(canvas, canvas.width, canvas.height);
    return c ? c.toDataURL('image/png') : null;
  }

  function saveFrame(): void {
    let fired = false;
    arm('save-frame', (canvas) => {
      fired = true;
      const png = fullPng(canvas);
      if (png) post('__calyvane:save-frame:' + png);
    });
    d.setTimeout(() => {
      if (fired || !captures.has('save-frame')) return;
      captures.delete('save-frame');
      thumbLog('save-frame: engine idle (no frame presented)');
    }, 3000);
  }

  // The engine runs until the frame is taken. The pause in force, or one
  // that arrives meanwhile (the host pauses for the same fullscreen window
  // that asked for the frame, often a moment after the request), is applied
  // once the frame is taken or given up.
  function freezeFrame(): void {
    if (st.paused) call('__setWallpaperPaused', false);
    let fired = false;
    const restore = () => {
      if (st.paused) call('__setWallpaperPaused', true);
    };
    arm('freeze-frame', (canvas) => {
      fired = true;
      const png = fullPng(canvas);
      if (png) post('__calyvane:frozen-frame:' + png);
      restore();
    });
    d.setTimeout(() => {
      if (fired || !captures.has('freeze-frame')) return;
      captures.delete('freeze-frame');
      restore();
      thumbLog('freeze-frame: engine idle (no frame presented)');
    }, 2000);
  }

  /** Applies one settings snapshot; safe to call any number of times. */
  function applyConfig(cfg: unknown): void {
    if (!cfg || typeof cfg !== 'object') return;
    const scene = (cfg as G).scene;
    if (!scene || typeof scene !== 'object' || Array.isArray(scene)) return;
    const s = scene as G;
    const has = (k: string) => Object.prototype.hasOwnProperty.call(s, k);
    const first = !st.booted;

    if (has('engine')) guarded('engine', () => switchEngine(s.engine));
    if (has('speed')) apply('speed', '__setWallpaperSpeed', s.speed);
    apply('fps', '__setWallpaperFps', has('fps') ? s.fps : 60);
    apply('quality', '__setWallpaperQuality', has('quality') ? s.quality : 'auto');
    const plain: [string, string][] = [
      ['bloom', '__setWallpaperBloom'],
      ['paletteLock', '__setWallpaperPaletteLock'],
      ['comets', '__setWallpaperComets'],
      ['exotic', '__setWallpaperExotic'],
      ['parallax', '__setWallpaperParallax'],
      ['flygas', '__setWallpaperFlyGas'],
      ['speedDust', '__setWallpaperSpeedDust'],
      ['speedDustAmount', '__setWallpaperSpeedDustAmount'],
      ['volCloud', '__setWallpaperVolCloud'],
      ['skySaturation', '__setWallpaperSkySaturation'],
      ['backdropPresence', '__setWallpaperBackdropPresence'],
      ['skyLock', '__setWallpaperSkyLock'],
      ['renderScale', '__setWallpaperRenderScale'],
      ['autoDegrade', '__setWallpaperAutoDegrade'],
    ];
    for (const [k, g] of plain) if (has(k)) apply(k, g, s[k]);

    // A nonce is a number (or a text): values of any other type are ignored,
    // never recorded, since they never compare equal to themselves from one
    // snapshot to the next and would act on every push.
    const nonce = (k: string): number | string | undefined => {
      if (!has(k)) return undefined;
      const v = s[k];
      return (typeof v === 'number' && !Number.isNaN(v)) || typeof v === 'string' ? v : undefined;
    };
    const changed = (k: string, v: number | string | undefined) => {
      if (v === undefined) return false;
      const act = st.nonces[k] !== undefined && v !== st.nonces[k];
      st.nonces[k] = v;
      return act;
    };

    const fly = changed('flyToHero', nonce('flyToHero'));

    if (has('forceType')) {
      guarded('forceType', () => {
        if (typeof s.forceType === 'string' && s.forceType) store.set('calyvane.lite.forceType', s.forceType);
        else store.remove('calyvane.lite.forceType');
      });
    }

    const seed = has('seed') ? normalizeSeedText(s.seed) : null;
    if (seed !== null) {
      const salted = saltSeed(seed);
      const reload = st.lastSeed !== undefined && salted !== st.lastSeed;
      if (fly && reload) store.set('calyvane.lite.flyNext', '1');
      guarded('seed', () => call('__setWallpaperSeed', salted));
      st.lastSeed = salted;
      if (fly && !reload) guarded('flyToHero', () => call('__wallpaperFlyHero'));
      if (!salt) scheduleSeedThumb(seed);
    } else if (fly) {
      guarded('flyToHero', () => call('__wallpaperFlyHero'));
    }

    const later: [string, string][] = [
      ['meteors', '__setWallpaperMeteors'],
      ['cinematics', '__setWallpaperCinematics'],
      ['density', '__setWallpaperDensity'],
      ['gasGain', '__setWallpaperGasGain'],
      ['sound', '__setWallpaperSound'],
      ['soundVolume', '__setWallpaperSoundVolume'],
    ];
    for (const [k, g] of later) if (has(k)) apply(k, g, s[k]);

    if (changed('captureFrame', nonce('captureFrame')) && !salt && primary.isPrimary()) guarded('captureFrame', saveFrame);
    if (changed('freezeFrame', nonce('freezeFrame'))) guarded('freezeFrame', freezeFrame);
    if (first) {
      for (const k of ['flyToHero', 'captureFrame', 'freezeFrame']) if (st.nonces[k] === undefined) st.nonces[k] = 0;
      st.booted = true;
    }
  }

  function onMessage(text: string): void {
    if (text === '__calyvane:pause' || text === '__calyvane:resume') {
      st.paused = text === '__calyvane:pause';
      if (!(st.paused && captures.has('freeze-frame'))) call('__setWallpaperPaused', st.paused);
      return;
    }
    if (text.startsWith('__calyvane:cursor:')) {
      const f = text.split(':');
      const nx = Number(f[2]);
      const ny = Number(f[3]);
      if (Number.isFinite(nx) && Number.isFinite(ny)) call('__setWallpaperCursor', nx, ny);
      return;
    }
    if (text.startsWith('__calyvane:gesture:')) {
      const f = text.slice('__calyvane:gesture:'.length).split(':');
      log('[gesture] page received ' + f.join(' '));
      const delta = f.length > 3 ? Number(f[3]) : 0;
      call('__wallpaperGesture', f[0], Number(f[1]), Number(f[2]), delta);
      return;
    }
    let cfg: unknown;
    try {
      cfg = JSON.parse(text);
    } catch {
      return;
    }
    applyConfig(cfg);
  }

  if (host) {
    d.transport.listen(onMessage);
    post('wallpaper-ready');
  }

  return {
    host,
    salt,
    primary,
    saltSeed,
    post,
    log,
    bindEngine,
    applyConfig,
    onMessage,
    setActiveEngine: (name: string) => {
      st.engine = name;
    },
    /** For the page shell's pause wrapper and tests. */
    state: st,
  };
}

export type Bridge = ReturnType<typeof createBridge>;

let pageBridge: Bridge | null = null;

/** The page's bridge, created on first use with the real window. */
export function bridge(): Bridge {
  if (!pageBridge) {
    let storage: Storage | null = null;
    try {
      storage = window.localStorage;
    } catch {
      storage = null;
    }
    pageBridge = createBridge({
      win: window,
      transport: transport(),
      storage,
      replace: (u) => window.location.replace(u),
      setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    });
  }
  return pageBridge;
}
