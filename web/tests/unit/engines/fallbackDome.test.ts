import { afterEach, describe, expect, test, vi } from 'vitest';
import * as THREE from 'three/webgpu';
import { DOME_CREDIT_MAX_MS, FallbackSkybox } from '../../../src/js/space/FallbackSkybox';
import { RENDERER_GLOBAL } from '../../../src/js/space/lite/SkyboxGenerator';

// The web view's worker: it has OffscreenCanvas but no WebGL on it, and says so.
class NoGlWorker {
  static made = 0;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: { message?: string }) => void) | null = null;
  terminated = false;
  constructor() {
    NoGlWorker.made++;
  }
  postMessage(m: { id: number }) {
    queueMicrotask(() => this.onmessage?.({ data: { id: m.id, error: 'space-scene-2d: WebGL is not available' } }));
  }
  terminate() {
    this.terminated = true;
  }
}

class FakeCanvas {
  width = 1;
  height = 1;
  constructor(w?: number, h?: number) {
    if (w) this.width = w;
    if (h) this.height = h;
  }
  getContext(type: string): object | null {
    // A WebGL context where the page asks whether it has one; a 2D one for copies.
    return type === '2d' ? { drawImage() {} } : { getExtension: () => null };
  }
}

/** A web view whose OffscreenCanvas has no WebGL (nor, then, its workers). */
class NoGlCanvas extends FakeCanvas {
  getContext(type: string) {
    return type === '2d' ? super.getContext(type) : null;
  }
}

/** A render begun on the fake renderer: its size and its recipe. */
type Begun = { w: number; params: { scale: number; offset: [number, number]; stars: { position: number[] }[] } };

/** What the fake renderer's getting ready did: each piece with the frame it fell in. */
type Prepared = { size: number; frame: number }[];

/**
 * The 2D nebula renderer on the page: renders of 200 slices, drawn only when
 * stepped; `slice` pays for k slices of a w x h render, `sync` for each wait
 * for the GPU. Getting a size ready takes PIECES calls of `prepare`, each
 * logged with `frame()`.
 */
const PIECES = 4;
function fakeRenderer(
  slice: (w: number, h: number, k: number) => void,
  steps: number[] = [],
  begun: Begun[] = [],
  opts: { sync?: () => void; prepared?: Prepared; frame?: () => number; piece?: (w: number) => void } = {},
) {
  return class FakeSpace2D {
    canvas = new FakeCanvas();
    private pieces = new Map<number, number>();
    prepare(w: number) {
      // A size already made is ready at once: no piece.
      if ((this.pieces.get(w) ?? 0) >= PIECES) return true;
      const n = (this.pieces.get(w) ?? 0) + 1;
      this.pieces.set(w, n);
      opts.prepared?.push({ size: w, frame: opts.frame?.() ?? 0 });
      opts.piece?.(w);
      return n >= PIECES;
    }
    begin(w: number, h: number, params: Begun['params']) {
      this.canvas.width = w;
      this.canvas.height = h;
      begun.push({ w, params });
      let drawn = 0;
      return {
        w, h, layers: 200,
        get drawn() {
          return drawn;
        },
        step(n: number) {
          const k = Math.min(200 - drawn, Math.max(1, Math.floor(n)));
          drawn += k;
          slice(w, h, k);
          steps.push(k);
          return drawn >= 200;
        },
        sync() {
          opts.sync?.();
        },
      };
    }
    dispose() {}
  };
}

/** A slice costs the GPU about 0.2 ms, on the real clock. */
const busy = (_w: number, _h: number, k: number) => {
  const until = performance.now() + 0.2 * k;
  while (performance.now() < until);
};

const g = globalThis as Record<string, unknown>;
const saved = { Worker: g.Worker, OffscreenCanvas: g.OffscreenCanvas, lib: g[RENDERER_GLOBAL] };
afterEach(() => {
  vi.restoreAllMocks();
  g.Worker = saved.Worker;
  g.OffscreenCanvas = saved.OffscreenCanvas;
  g[RENDERER_GLOBAL] = saved.lib;
});

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('tier-0 dome', () => {
  test('where the worker has no WebGL the page paints the dome a few slices a frame, the same picture small first', async () => {
    const steps: number[] = [];
    const begun: Begun[] = [];
    g.Worker = NoGlWorker;
    g.OffscreenCanvas = FakeCanvas;
    g[RENDERER_GLOBAL] = { Space2D: fakeRenderer(busy, steps, begun) };
    const scene = new THREE.Scene();
    const sky = new FallbackSkybox(scene, () => 0.5, { a: [0.5, 0.2, 0.4], b: [0.2, 0.3, 0.6], c: [0.9, 0.8, 0.7], bg: [0.02, 0.02, 0.05] });
    const dome = sky.object3d.children[0] as THREE.Mesh;
    // Meanwhile the flat colour shows through a map, in the material the painted map will use.
    const material = dome.material as THREE.MeshBasicMaterial;
    const flat = material.map;
    expect(flat).toBeTruthy();
    expect(NoGlWorker.made).toBe(1);
    await settle();
    // Nothing is drawn outside a frame's grant.
    expect(steps).toEqual([]);
    const shown: (THREE.Texture | null)[] = [flat];
    let frames = 0;
    while (!sky.full && frames < 1000) {
      sky.update(1 / 60);
      frames++;
      await settle();
      if (material.map !== shown.at(-1)) shown.push(material.map);
    }
    // The painted maps take the flat one's place in the same material (no new program the frame they show):
    // the small picture first, then the full one.
    expect(dome.material).toBe(material);
    expect(shown.slice(1).map((t) => (t!.image as FakeCanvas).width)).toEqual([256, 1024]);
    // The small one is the same picture: its corners fall on the full one's corners of the renderer's plane.
    const [small, whole] = begun.map((b) => b.params);
    for (const x of [0, 256]) expect(small.scale * (small.offset[0] + x)).toBeCloseTo(whole.scale * (whole.offset[0] + 4 * x), 9);
    expect(small.stars.map((st) => st.position[0] * small.scale)).toEqual(whole.stars.map((st) => st.position[0] * whole.scale));
    // Spread over several frames, not painted in one.
    expect(frames).toBeGreaterThan(3);
    expect(steps.reduce((a, b) => a + b, 0)).toBe(400);
    sky.dispose();
  });

  test('a dome disposed while it is painted on the page stops at its next grant', async () => {
    g.Worker = undefined;
    g.OffscreenCanvas = FakeCanvas;
    const steps: number[] = [];
    g[RENDERER_GLOBAL] = { Space2D: fakeRenderer(busy, steps) };
    const sky = new FallbackSkybox(new THREE.Scene(), () => 0.25, null);
    await settle();
    for (let i = 0; i < 100 && !steps.length; i++) {
      sky.update(1 / 60);
      await settle();
    }
    const drawn = steps.length;
    expect(drawn).toBeGreaterThan(0);
    sky.dispose();
    await settle();
    sky.update(1 / 60);
    await settle();
    expect(steps.length).toBe(drawn);
  });
  // A software rasteriser on a fake clock: frames of their own length, and a
  // dome of 200 slices at full size. A fixed grant of a few milliseconds
  // drew one slice in every frame: 200 frames of a flat sky, and where a
  // slice costs more than the frame, a frame rate cut to a third or less.
  test.each([
    { what: 'slices cheaper than a frame', frameMs: 400, sliceMs: 10, shownBy: 4, fullBy: 40 },
    { what: 'slices dearer than a frame', frameMs: 200, sliceMs: 400, shownBy: 110, fullBy: 1600 },
  ])('on a slow renderer ($what) the page paints the dome in a quarter of the frames\' time: shown soon, done in bounded frames', async ({ frameMs, sliceMs, shownBy, fullBy }) => {
    let t = 0;
    g.Worker = NoGlWorker;
    g.OffscreenCanvas = FakeCanvas;
    // A slice's cost goes with its pixels: the small first picture's slices cost a sixteenth.
    g[RENDERER_GLOBAL] = { Space2D: fakeRenderer((w, h, k) => (t += ((sliceMs * w * h) / (1024 * 1024)) * k)) };
    vi.spyOn(performance, 'now').mockImplementation(() => t);
    const sky = new FallbackSkybox(new THREE.Scene(), () => 0.5, null);
    await settle();
    let frames = 0;
    let shownAt = 0;
    let painting = 0;
    let painted = 0;
    while (!sky.full && frames < 5000) {
      // The frame's wall time: its own work and the painting the last one did.
      const wall = frameMs + painting;
      t += frameMs;
      const before = t;
      sky.update(0.05, wall);
      await settle();
      painting = t - before;
      painted += painting;
      frames++;
      if (sky.painted && !shownAt) shownAt = frames;
    }
    expect(sky.full).toBe(true);
    expect(shownAt).toBeLessThanOrEqual(shownBy);
    expect(frames).toBeLessThanOrEqual(fullBy);
    // The frames kept about three quarters of the time.
    expect(painted / t).toBeLessThan(0.3);
    sky.dispose();
  });
  // On a software rasteriser the first frame builds the scene's programs for
  // half a second. The next frame's wall time is that long, and the quarter
  // or half of it it earned was spent at once: a second long frame, after
  // the first picture, made by the painting alone.
  test('a frame that stood still does not make a later frame paint for longer than a frame may', async () => {
    let t = 0;
    g.Worker = NoGlWorker;
    g.OffscreenCanvas = FakeCanvas;
    g[RENDERER_GLOBAL] = { Space2D: fakeRenderer((w, h, k) => (t += ((10 * w * h) / (1024 * 1024)) * k)) };
    vi.spyOn(performance, 'now').mockImplementation(() => t);
    const sky = new FallbackSkybox(new THREE.Scene(), () => 0.5, null);
    await settle();
    const paintings: number[] = [];
    let painting = 0;
    for (let frame = 0; frame < 60 && !sky.full; frame++) {
      // The first frame's own work is 500 ms; the others' 30 ms.
      const own = frame === 0 ? 500 : 30;
      const wall = frame === 0 ? 16 : (frame === 1 ? 500 : 30) + painting;
      t += own;
      const before = t;
      sky.update(0.03, wall);
      await settle();
      painting = t - before;
      paintings.push(painting);
    }
    expect(sky.painted).toBe(true);
    expect(Math.max(...paintings)).toBeLessThanOrEqual(DOME_CREDIT_MAX_MS * 1.25);
    sky.dispose();
  });
  // Each grant ends with a wait for the GPU whose cost does not shrink with
  // the grant. Handed out a frame's share at a time, the credit went on that
  // wait and the small picture took about one frame a slice.
  test('a wait for the GPU of fixed cost at every grant does not hold the small picture back for a frame a slice', async () => {
    let t = 0;
    g.Worker = NoGlWorker;
    g.OffscreenCanvas = FakeCanvas;
    g[RENDERER_GLOBAL] = {
      Space2D: fakeRenderer((w, h, k) => (t += 0.02 * k * ((w * h) / (256 * 256))), [], [], { sync: () => (t += 5) }),
    };
    vi.spyOn(performance, 'now').mockImplementation(() => t);
    const sky = new FallbackSkybox(new THREE.Scene(), () => 0.5, null);
    await settle();
    let frames = 0;
    while (!sky.painted && frames < 400) {
      t += 16;
      sky.update(0.016, 16);
      await settle();
      frames++;
    }
    // 200 slices: a frame a slice would be 200 frames and more.
    expect(sky.painted).toBe(true);
    expect(frames).toBeLessThan(60);
    sky.dispose();
  });

  test('a size whose pieces cost a long frame each is got ready one piece a frame, before it is begun', async () => {
    let t = 0;
    let frame = 0;
    const prepared: Prepared = [];
    const begun: Begun[] = [];
    g.Worker = NoGlWorker;
    g.OffscreenCanvas = FakeCanvas;
    g[RENDERER_GLOBAL] = {
      Space2D: fakeRenderer((w, h, k) => (t += ((0.2 * w * h) / (1024 * 1024)) * k), [], begun, {
        prepared,
        frame: () => frame,
        // A piece of the full size (a float buffer, a program's first draw) costs 40 ms, of the small one 1 ms.
        piece: (w) => (t += w === 1024 ? 40 : 1),
      }),
    };
    vi.spyOn(performance, 'now').mockImplementation(() => t);
    const sky = new FallbackSkybox(new THREE.Scene(), () => 0.5, null);
    await settle();
    while (!sky.full && frame < 3000) {
      frame++;
      t += 16;
      sky.update(0.016, 16);
      await settle();
    }
    expect(sky.full).toBe(true);
    const framesOf = (size: number) => prepared.filter((p) => p.size === size).map((p) => p.frame);
    // The small size's cheap pieces share a frame; the full size's take one each.
    expect(framesOf(256)).toHaveLength(PIECES);
    expect(new Set(framesOf(256)).size).toBe(1);
    expect(framesOf(1024)).toHaveLength(PIECES);
    expect(new Set(framesOf(1024)).size).toBe(PIECES);
    expect(begun.map((b) => b.w)).toEqual([256, 1024]);
    sky.dispose();
  });
  test('where the page has no WebGL off-screen no worker is tried, and the small size is got ready before the first frame', async () => {
    let frame = 0;
    const prepared: Prepared = [];
    NoGlWorker.made = 0;
    g.Worker = NoGlWorker;
    g.OffscreenCanvas = NoGlCanvas;
    g[RENDERER_GLOBAL] = { Space2D: fakeRenderer(busy, [], [], { prepared, frame: () => frame }) };
    const sky = new FallbackSkybox(new THREE.Scene(), () => 0.5, null);
    await sky.prepareAhead();
    expect(NoGlWorker.made).toBe(0);
    // All of the small size's pieces before any frame, none of the full size's.
    expect(prepared.map((p) => `${p.size}@${p.frame}`)).toEqual(Array(PIECES).fill('256@0'));
    while (!sky.painted && frame < 1000) {
      frame++;
      sky.update(1 / 60);
      await settle();
    }
    expect(sky.painted).toBe(true);
    expect(prepared.filter((p) => p.size === 256)).toHaveLength(PIECES);
    sky.dispose();
  });
});
