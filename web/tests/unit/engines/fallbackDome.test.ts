import { afterEach, describe, expect, test } from 'vitest';
import * as THREE from 'three/webgpu';
import { FallbackSkybox } from '../../../src/js/space/FallbackSkybox';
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
  getContext() {
    return { drawImage() {} };
  }
}

/** The 2D nebula renderer on the page: a render of 200 slices (about 40 ms in all), drawn only when stepped. */
const steps: number[] = [];
class FakeSpace2D {
  canvas = new FakeCanvas();
  disposed = false;
  begin(w: number, h: number) {
    this.canvas.width = w;
    this.canvas.height = h;
    let drawn = 0;
    return {
      w, h, layers: 200,
      get drawn() {
        return drawn;
      },
      step(n: number) {
        const k = Math.min(200 - drawn, Math.max(1, Math.floor(n)));
        drawn += k;
        // A slice costs the GPU about 0.2 ms.
        const until = performance.now() + 0.2 * k;
        while (performance.now() < until);
        steps.push(k);
        return drawn >= 200;
      },
      sync() {},
    };
  }
  dispose() {
    this.disposed = true;
  }
}

const g = globalThis as Record<string, unknown>;
const saved = { Worker: g.Worker, OffscreenCanvas: g.OffscreenCanvas, lib: g[RENDERER_GLOBAL] };
afterEach(() => {
  g.Worker = saved.Worker;
  g.OffscreenCanvas = saved.OffscreenCanvas;
  g[RENDERER_GLOBAL] = saved.lib;
});

const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('tier-0 dome', () => {
  test('where the worker has no WebGL the page paints the dome, a few slices after each frame', async () => {
    g.Worker = NoGlWorker;
    g.OffscreenCanvas = FakeCanvas;
    g[RENDERER_GLOBAL] = { Space2D: FakeSpace2D };
    steps.length = 0;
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
    let frames = 0;
    while (!sky.painted && frames < 500) {
      sky.update(1 / 60);
      frames++;
      await settle();
    }
    // The painted map takes the flat one's place in the same material (no new program the frame it shows).
    expect(dome.material).toBe(material);
    const map = material.map;
    expect(map).toBeTruthy();
    expect(map).not.toBe(flat);
    expect((map!.image as FakeCanvas).width).toBe(1024);
    // Spread over several frames, not painted in one.
    expect(frames).toBeGreaterThan(3);
    expect(steps.reduce((a, b) => a + b, 0)).toBe(200);
    sky.dispose();
  });

  test('a dome disposed while it is painted on the page stops at its next grant', async () => {
    g.Worker = undefined;
    g.OffscreenCanvas = FakeCanvas;
    g[RENDERER_GLOBAL] = { Space2D: FakeSpace2D };
    steps.length = 0;
    const sky = new FallbackSkybox(new THREE.Scene(), () => 0.25, null);
    await settle();
    sky.update(1 / 60);
    await settle();
    const drawn = steps.length;
    expect(drawn).toBeGreaterThan(0);
    sky.dispose();
    await settle();
    sky.update(1 / 60);
    await settle();
    expect(steps.length).toBe(drawn);
  });
});
