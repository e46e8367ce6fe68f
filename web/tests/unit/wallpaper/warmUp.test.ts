import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { aheadCompiler, Baker, BAKE_STRIP_MS, FirstDraws, WarmUp, WARM_LAP_STEPS, WARM_SLICE_MS } from '../../../src/js/space/lite/engineBoot';

/** A renderer on a fake clock: a render costs its pixels (the scissor's, when set) at `pxPerMs`. */
class FakeRenderer {
  target: THREE.WebGLRenderTarget | null = null;
  draws: { rt: THREE.WebGLRenderTarget | null; y: number; rows: number; mips: boolean }[] = [];
  /** Targets given their empty mip levels, in order (with the draws made before). */
  levels: { rt: THREE.WebGLRenderTarget; drawsBefore: number }[] = [];
  constructor(
    private readonly clock: { t: number },
    private readonly pxPerMs: number,
  ) {}
  getRenderTarget() {
    return this.target;
  }
  setRenderTarget(t: THREE.WebGLRenderTarget | null) {
    this.target = t;
  }
  render() {
    const rt = this.target;
    const px = rt ? (rt.scissorTest ? rt.scissor.z * rt.scissor.w : rt.width * rt.height) : 1;
    this.clock.t += px / this.pxPerMs;
    this.draws.push({ rt, y: rt?.scissor.y ?? 0, rows: rt?.scissorTest ? rt.scissor.w : (rt?.height ?? 0), mips: !!rt?.texture.generateMipmaps });
  }
  readRenderTargetPixels() {}
}

function baker(pxPerMs: number, firstDraw?: () => boolean) {
  const clock = { t: 0 };
  const r = new FakeRenderer(clock, pxPerMs);
  const b = new Baker(r as unknown as THREE.WebGLRenderer, 1, () => clock.t, firstDraw, (rt) => {
    r.levels.push({ rt, drawsBefore: r.draws.filter((d) => d.rt === rt).length });
  });
  return { clock, r, b };
}

describe('deferred bakes', () => {
  test('outside defer a bake draws at once; inside, its strips fill the target in order within the budget', () => {
    // 100 pixels a millisecond: a 512 x 256 map is about 1.3 s of drawing.
    const { clock, r, b } = baker(100);
    const now = b.bake(16, 16, 'void main(){}', {});
    expect(r.draws.length).toBe(1);
    expect(b.pending).toBe(false);
    const surf = b.defer(() => b.bake(512, 256, 'surf', {}, true));
    const norm = b.defer(() => b.bake(512, 256, 'norm', { uSurf: { value: surf.texture } }, true));
    expect(r.draws.length).toBe(1);
    expect(b.pending).toBe(true);
    const held: number[] = [];
    while (b.pending) {
      const t0 = clock.t;
      b.pump(20);
      held.push(clock.t - t0);
    }
    // No pump held the page much past its budget (a strip aims at a few milliseconds).
    expect(Math.max(...held)).toBeLessThanOrEqual(20 + BAKE_STRIP_MS + 1);
    expect(held.length).toBeGreaterThan(100);
    for (const rt of [surf, norm]) {
      const strips = r.draws.filter((d) => d.rt === rt);
      // Rows in order, every row once.
      let y = 0;
      for (const s of strips) {
        expect(s.y).toBe(y);
        y += s.rows;
      }
      expect(y).toBe(256);
      // The levels exist (empty) from before the first strip; mipmaps are made once, after the last.
      expect(r.levels.filter((l) => l.rt === rt)).toEqual([{ rt, drawsBefore: 0 }]);
      expect(strips.map((s) => s.mips).filter(Boolean).length).toBe(1);
      expect(strips.at(-1)!.mips).toBe(true);
      expect(rt.scissorTest).toBe(false);
      expect(rt.texture.generateMipmaps).toBe(true);
    }
    // The surface is complete before the normal map samples it.
    const lastSurf = r.draws.map((d) => d.rt).lastIndexOf(surf);
    expect(r.draws.findIndex((d) => d.rt === norm)).toBeGreaterThan(lastSurf);
    now.dispose();
  });

  test('finishing a tag draws its bakes and the ones before them at once, and leaves later ones to the frames', () => {
    const { r, b } = baker(100);
    const early = b.defer(() => b.bake(64, 32, 'early', {}), 'rebake');
    const mine = b.defer(() => b.bake(128, 64, 'mine', {}), 3);
    const later = b.defer(() => b.bake(128, 64, 'later', {}), 4);
    b.finish(3);
    const rows = (rt: THREE.WebGLRenderTarget) => r.draws.filter((d) => d.rt === rt).reduce((n, d) => n + d.rows, 0);
    expect([rows(early), rows(mine), rows(later)]).toEqual([32, 64, 0]);
    expect(b.pending).toBe(true);
  });

  test('a target freed before it is drawn leaves the queue', () => {
    const { r, b } = baker(100);
    const a = b.defer(() => b.bake(256, 128, 'a', {}));
    const c = b.defer(() => b.bake(256, 128, 'c', {}));
    b.pump(5);
    a.dispose();
    while (b.pending) b.pump(50);
    expect(r.draws.filter((d) => d.rt === c).reduce((n, d) => n + d.rows, 0)).toBe(128);
    expect(r.draws.filter((d) => d.rt === a).reduce((n, d) => n + d.rows, 0)).toBeLessThan(128);
  });
});

describe('warm-up in slices', () => {
  /**
   * An event loop on a fake clock: animation frames every 16.7 ms and a
   * page timer every second, each run as its own task once due. The warm-up
   * runs a slice per frame; some steps spawn a sector whose bodies ask for
   * bakes of seconds each on this GPU.
   */
  test('no frame holds the page past its slice, the timer keeps its beat, and all 80 laps complete', () => {
    const { clock, b } = baker(200);
    let steps = 0;
    let laps = 0;
    const step = () => {
      steps++;
      clock.t += 0.05;
      // A sector spawn every 700 steps: a 2048 x 1024 surface and its normal map (about 10 s each here).
      if (steps % 700 === 1) {
        b.defer(() => {
          const s = b.bake(2048, 1024, 'surf', {}, true);
          b.bake(2048, 1024, 'norm', { uSurf: { value: s.texture } }, true);
        });
      }
    };
    const render = () => {
      laps++;
      clock.t += 2;
    };
    const warm = new WarmUp(80, step, render, (ms) => b.pump(ms), () => clock.t);
    let nextFrame = 0;
    let nextTimer = 1000;
    let beats = 0;
    let lateMax = 0;
    const frameTasks: number[] = [];
    let done = false;
    while (!done && clock.t < 600000) {
      if (nextTimer <= nextFrame) {
        lateMax = Math.max(lateMax, clock.t - nextTimer);
        clock.t = Math.max(clock.t, nextTimer);
        beats++;
        nextTimer += 1000;
        continue;
      }
      clock.t = Math.max(clock.t, nextFrame);
      const t0 = clock.t;
      done = warm.slice(WARM_SLICE_MS);
      frameTasks.push(clock.t - t0);
      nextFrame = clock.t + 16.7;
    }
    expect(done).toBe(true);
    expect(laps).toBe(80);
    expect(steps).toBe(80 * WARM_LAP_STEPS);
    // Every bake the steps asked for was drawn before the last lap.
    expect(b.pending).toBe(false);
    // Each frame's task ends within its slice (plus at most one strip, one step or one lap render).
    expect(Math.max(...frameTasks)).toBeLessThanOrEqual(WARM_SLICE_MS + BAKE_STRIP_MS + 2);
    // The page timer fired about once a second all along (the warm-up took over a minute here).
    expect(clock.t).toBeGreaterThan(60000);
    expect(beats).toBeGreaterThanOrEqual(Math.floor(clock.t / 1000) - 1);
    expect(lateMax).toBeLessThanOrEqual(WARM_SLICE_MS + BAKE_STRIP_MS + 2);
  });
});

describe('first draws, one a frame', () => {
  test('a frame grants one, early in its work; before the first frame nothing is held', () => {
    const clock = { t: 0 };
    const g = new FirstDraws(() => clock.t, 6);
    expect([g.claim(), g.claim()]).toEqual([true, true]);
    g.frame();
    expect(g.claim()).toBe(true);
    expect(g.claim()).toBe(false);
    clock.t += 20;
    g.frame();
    clock.t += 7;
    expect(g.claim()).toBe(false);
    g.frame();
    expect(g.claim()).toBe(true);
  });

  test("a bake's new program waits for a frame's first draw and ends that frame's pump; finishing draws at once", () => {
    // A program compiles on its first draw: here 150 ms, where a strip of it costs a few.
    const clock = { t: 0 };
    const gate = new FirstDraws(() => clock.t);
    const { r, b } = baker(1000, () => gate.claim());
    const compiled = new Set<unknown>();
    const render = r.render.bind(r);
    r.render = () => {
      const mat = (b as unknown as { quad: THREE.Mesh }).quad.material;
      if (!compiled.has(mat)) (compiled.add(mat), (clock.t += 150));
      render();
    };
    const a = b.defer(() => b.bake(256, 128, 'prog-a', {}));
    const c = b.defer(() => b.bake(256, 128, 'prog-c', {}));
    const frames: number[] = [];
    for (let f = 0; f < 200 && b.pending; f++) {
      gate.frame();
      const t0 = clock.t;
      // Other work came first in this frame: past the early mark nothing new is drawn.
      if (f === 0) clock.t += 10;
      b.pump(20);
      frames.push(clock.t - t0);
    }
    const rows = (rt: THREE.WebGLRenderTarget) => r.draws.filter((d) => d.rt === rt).reduce((n, d) => n + d.rows, 0);
    expect([rows(a), rows(c)]).toEqual([128, 128]);
    // No frame held two compiles, or a compile and a strip budget's worth of work besides.
    expect(frames[0]).toBe(10);
    expect(Math.max(...frames)).toBeLessThan(150 + 10);
    expect(frames.filter((ms) => ms >= 150).length).toBe(2);
    // finish() never waits for a frame.
    const late = b.defer(() => b.bake(64, 32, 'prog-late', {}), 'now');
    gate.frame();
    gate.claim();
    b.finish('now');
    expect(rows(late)).toBe(32);
  });

  test('a program compiled ahead waits for a first draw; its bake then starts in any frame and compiles nothing', () => {
    // A compile costs 150 ms the first time a program draws, whatever the target.
    const clock = { t: 0 };
    const gate = new FirstDraws(() => clock.t);
    const { r, b } = baker(1000, () => gate.claim());
    const compiled = new Set<string>();
    const render = r.render.bind(r);
    r.render = () => {
      const src = ((b as unknown as { quad: THREE.Mesh }).quad.material as THREE.ShaderMaterial).fragmentShader;
      if (!compiled.has(src)) (compiled.add(src), (clock.t += 150));
      render();
    };
    gate.frame();
    gate.claim();
    expect(b.precompile('galaxy', true)).toBe(false);
    expect(r.draws.length).toBe(0);
    gate.frame();
    expect(b.precompile('galaxy', true)).toBe(true);
    expect(r.draws.length).toBe(1);
    // Compiled: asked again, nothing is drawn and no frame's first draw is needed.
    expect(b.precompile('galaxy', true)).toBe(true);
    expect(r.draws.length).toBe(1);
    const map = b.defer(() => b.bake(256, 128, 'galaxy', {}, true));
    gate.frame();
    gate.claim();
    const t0 = clock.t;
    b.pump(20);
    expect(r.draws.some((d) => d.rt === map)).toBe(true);
    expect(clock.t - t0).toBeLessThan(150);
  });

  test('a lap render left in parts is no lap: the laps wait for it', () => {
    let parts = 3;
    let laps = 0;
    const clock = { t: 0 };
    const warm = new WarmUp(2, () => (clock.t += 0.01), () => (parts > 0 ? (parts--, false) : (laps++, true)), () => true, () => clock.t);
    const slices: number[] = [];
    while (!warm.slice(WARM_SLICE_MS) && slices.length < 50) slices.push(laps);
    // Each part ended its slice; the first lap counted only once its render was whole.
    expect(slices.slice(0, 3)).toEqual([0, 0, 0]);
    expect(laps).toBe(2);
    expect(warm.slices).toBe(4);
  });
});

describe('programs compiled ahead', () => {
  test('one object with a material new to the renderer a frame, drawn shown or not; then nothing', () => {
    const programs = new Map<THREE.Material, { currentProgram?: object }>();
    const drawn: THREE.Object3D[] = [];
    const r = {
      properties: { get: (m: THREE.Material) => programs.get(m) ?? (programs.set(m, {}), programs.get(m)!) },
      getRenderTarget: () => null,
      setRenderTarget: () => {},
      render: (o: THREE.Object3D) => {
        if (!o.visible) return;
        drawn.push(o);
        programs.set((o as THREE.Mesh).material as THREE.Material, { currentProgram: {} });
      },
    };
    const scene = new THREE.Scene();
    const group = new THREE.Group();
    group.visible = false;
    const known = new THREE.Mesh(new THREE.PlaneGeometry(), new THREE.MeshBasicMaterial());
    programs.set(known.material, { currentProgram: {} });
    const a = new THREE.Mesh(new THREE.PlaneGeometry(), new THREE.MeshBasicMaterial());
    const b = new THREE.Points(new THREE.BufferGeometry(), new THREE.PointsMaterial());
    b.visible = false;
    group.add(a, b);
    scene.add(known, group);
    const gate = new FirstDraws(() => 0);
    const ahead = aheadCompiler(r as unknown as THREE.WebGLRenderer, scene, new THREE.PerspectiveCamera(), () => gate.claim());
    const frames: boolean[] = [];
    for (let f = 0; f < 4; f++) {
      gate.frame();
      frames.push(ahead.step());
      // The frame's first draw went to it: a second object waits for the next frame.
      expect(ahead.step()).toBe(false);
    }
    expect(frames).toEqual([true, true, false, false]);
    expect(drawn).toEqual([a, b]);
    // What was hidden stays hidden.
    expect([group.visible, b.visible, b.frustumCulled]).toEqual([false, false, true]);
    ahead.dispose();
  });
});
