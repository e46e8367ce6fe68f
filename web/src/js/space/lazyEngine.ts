// Loads the mesh or demo engine's module only when the page boots it (the
// default lite page stays free of the WebGPU renderer), while taking the
// bridge's setter calls from the first snapshot on: they are queued in arrival
// order and replayed on the engine once it exists.
import type { WallpaperEngine } from '../wallpaper-bridge';

export interface EngineCtorOptions {
  canvas: HTMLCanvasElement;
  seed: string;
  onLog?: (l: string) => void;
}
type Loader = () => Promise<new (o: EngineCtorOptions) => WallpaperEngine>;

const SETTERS = [
  'setSpeed', 'setFps', 'setBloom', 'setPaused', 'setQuality', 'setPaletteLock', 'setComets', 'setExotic',
  'setParallax', 'setCursor', 'setSeed', 'setMeteors', 'setDensity', 'setGasGain',
] as const;

export const ENGINE_LOADERS: Record<string, Loader> = {
  mesh: async () => (await import('./SpaceEngine')).SpaceEngine as never,
  demo: async () => (await import('./demo/DemoSpaceEngine')).DemoSpaceEngine as never,
};

export function lazyEngine(load: Loader, opts: EngineCtorOptions): WallpaperEngine & { engine: WallpaperEngine | null } {
  const queue: [string, unknown[]][] = [];
  let real: WallpaperEngine | null = null;
  let disposed = false;
  const proxy: Record<string, unknown> = {
    get engine() {
      return real;
    },
    get fps() {
      return real ? real.fps : null;
    },
    get fallback() {
      return real ? real.fallback : null;
    },
    get quality() {
      return real ? (real as unknown as { quality?: unknown }).quality : undefined;
    },
    get renderer() {
      return real ? (real as unknown as { renderer?: unknown }).renderer : undefined;
    },
    async init() {
      const Ctor = await load();
      real = new Ctor(opts);
      for (const [name, args] of queue.splice(0)) {
        const fn = (real as unknown as Record<string, unknown>)[name];
        if (typeof fn === 'function') (fn as (...a: unknown[]) => void).apply(real, args);
      }
      await real.init();
    },
    start() {
      if (!disposed) real?.start();
    },
    stop() {
      real?.stop();
    },
    dispose() {
      disposed = true;
      real?.dispose();
    },
  };
  for (const name of SETTERS) {
    proxy[name] = (...args: unknown[]) => {
      if (!real) return void queue.push([name, args]);
      const fn = (real as unknown as Record<string, unknown>)[name];
      if (typeof fn === 'function') (fn as (...a: unknown[]) => void).apply(real, args);
    };
  }
  return proxy as unknown as WallpaperEngine & { engine: WallpaperEngine | null };
}
