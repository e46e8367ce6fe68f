// Starts the backdrop tile baker: its module worker, or, where the worker has
// no WebGL, the same baker on the page's own thread. The wallpaper page
// requires Trusted Types for script URLs, so the page's own policy is in
// place before the worker's address reaches the Worker constructor (it passes
// addresses of the page's own origin only).
import '../../trusted-types';
import { TileBaker } from './tile-worker';
import { startsAtGrant, type FramePace } from './tilePace';
import type { WorkerLike } from './backdrop';

export function startTileWorker(): Worker {
  return new Worker(new URL('./tile-worker.ts', import.meta.url), { type: 'module' });
}

/**
 * The baker on the page, behind the worker's message interface: jobs and
 * answers cross in microtasks, the drawing happens in the grants of `pace`.
 * It keeps no tile cache (encoding a tile would hold the page up). A job's
 * start is reported at its first grant, so its deadline counts drawing time.
 */
export function startPageBaker(pace: FramePace): WorkerLike {
  const port: WorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage(m: unknown) {
      queueMicrotask(() => baker.onMessage(m));
    },
    terminate() {
      baker.close();
    },
  };
  const post = startsAtGrant(pace, (msg) => port.onmessage?.({ data: msg }));
  const baker = new TileBaker(post, null, { pace, progress: true });
  return port;
}
