// Starts the backdrop tile baker's module worker. The wallpaper page requires
// Trusted Types for script URLs, so the page's own policy is in place before
// the worker's address reaches the Worker constructor (it passes addresses of
// the page's own origin only).
import '../../trusted-types';

export function startTileWorker(): Worker {
  return new Worker(new URL('./tile-worker.ts', import.meta.url), { type: 'module' });
}
