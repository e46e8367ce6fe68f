// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import * as THREE from 'three/webgpu';
import { DemoSpaceEngine, SKY_BAKE_SLICES } from '../../../src/js/space/demo/DemoSpaceEngine';
import { makeDemoUniforms } from '../../../src/js/space/demo/demoShader';

/** A demo engine past its intro whose renderer records every draw into a sky slot. */
function engine(h = 32) {
  const e = new DemoSpaceEngine({ canvas: document.createElement('canvas'), seed: 'slices' });
  const rts = [0, 1].map(() => new THREE.RenderTarget(64, h));
  const draws: { slot: number; rows: [number, number] | null; autoClear: boolean }[] = [];
  const renderer = {
    autoClear: true,
    target: null as THREE.RenderTarget | null,
    setRenderTarget(t: THREE.RenderTarget | null) {
      this.target = t;
    },
    render() {
      const t = this.target;
      if (!t) return;
      draws.push({ slot: rts.indexOf(t), rows: t.scissorTest ? [t.scissor.y, t.scissor.y + t.scissor.w] : null, autoClear: this.autoClear });
    },
  };
  Object.assign(e as unknown as Record<string, unknown>, {
    renderer,
    u: makeDemoUniforms(),
    skyRT: rts,
    quad: () => new THREE.Mesh(),
    camera: new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1),
  });
  e.mainIn = true;
  return { e, draws, renderer };
}

describe('demo sky bakes', () => {
  test("the current region's panorama is baked whole; the next one a band a frame, and counts only once whole", () => {
    const h = 32;
    const { e, draws, renderer } = engine(h);
    e.step(0);
    // The region on screen at once, then the first band of the next.
    expect(draws.slice(0, 1)).toEqual([{ slot: 0, rows: null, autoClear: true }]);
    expect(e.slotRegion).toEqual([0, -1]);
    for (let f = 1; f < SKY_BAKE_SLICES; f++) {
      expect(e.slotRegion[1]).toBe(-1);
      const before = draws.length;
      e.step(0);
      expect(draws.length - before).toBe(1);
    }
    expect(e.slotRegion).toEqual([0, 1]);
    const bands = draws.slice(1);
    expect(bands).toHaveLength(SKY_BAKE_SLICES);
    // Bands of the next slot, nothing cleared between them, tiling its rows exactly.
    let row = 0;
    for (const b of bands) {
      expect(b.slot).toBe(1);
      expect(b.autoClear).toBe(false);
      expect(b.rows![0]).toBe(row);
      row = b.rows![1];
    }
    expect(row).toBe(h);
    // The renderer's own state is back as it was; no more bakes once both slots hold their regions.
    expect(renderer.autoClear).toBe(true);
    e.step(0);
    expect(draws).toHaveLength(1 + SKY_BAKE_SLICES);
  });

  test('a palette lock mid-way starts the next bake over from its first band', () => {
    const { e, draws } = engine();
    e.step(0);
    e.step(0);
    e.setPaletteLock('lava_ocean');
    const from = draws.length;
    e.step(0);
    expect(draws.slice(from).map((d) => [d.slot, d.rows?.[0] ?? null])).toEqual([[0, null], [1, 0]]);
  });
});
