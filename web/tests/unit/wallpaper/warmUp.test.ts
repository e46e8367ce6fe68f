import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { aheadCompiler, Baker, BAKE_STRIP_MS, CanvasPixel, FirstDraws, lapRender, WarmUp, WARM_LAP_STEPS, WARM_SLICE_MS } from '../../../src/js/space/lite/engineBoot';
import { HelperHold, WARM_BUSY, WARM_OVER } from '../../../src/js/space/lite/programWarmer';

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

describe('stepped work in the bake queue', () => {
  /** Work of three steps of 10 ms each on the fake clock; the first two ask for a bake. */
  function* work(b: Baker, clock: { t: number }, log: string[], name: string, made: THREE.WebGLRenderTarget[]) {
    try {
      for (let i = 0; i < 3; i++) {
        clock.t += 10;
        log.push(`${name}${i}`);
        if (i < 2) made.push(b.bake(64, 32, `${name}-map${i}`, {}));
        if (i < 2) yield;
      }
      return name;
    } finally {
      log.push(`${name} ends`);
    }
  }

  test('a step a pump once its budget is spent; the bakes a step asks for follow the work, before work queued later; finish runs it to its end', () => {
    const { clock, r, b } = baker(1000);
    const log: string[] = [];
    const made: THREE.WebGLRenderTarget[] = [];
    const before = b.defer(() => b.bake(64, 32, 'before', {}), 0);
    b.task(work(b, clock, log, 's', made), 1);
    const later = b.defer(() => b.bake(64, 32, 'later', {}), 2);
    // Nothing runs until the queue is pumped.
    expect(log).toEqual([]);
    const perPump: number[] = [];
    while (log.length < 4) {
      const n = log.length;
      b.pump(5);
      perPump.push(log.length - n);
    }
    // The bake queued first is drawn first; then one step of 10 ms per pump of 5 ms.
    expect(r.draws[0].rt).toBe(before);
    expect(perPump.filter((n) => n > 0)).toEqual([1, 1, 2]);
    expect(log).toEqual(['s0', 's1', 's2', 's ends']);
    // Its bakes were asked for inside the work: drawn after it, in order, before the bake queued after the work.
    expect(r.draws.some((d) => made.includes(d.rt!))).toBe(false);
    b.finish(1);
    const order = r.draws.map((d) => d.rt);
    expect(order.indexOf(made[0])).toBeLessThan(order.indexOf(made[1]));
    expect(order.includes(later)).toBe(false);
    expect(b.has(1)).toBe(false);
    expect(b.has(2)).toBe(true);
    // Finishing work still waiting runs it whole at once.
    b.task(work(b, clock, log, 't', made), 3);
    b.finish(3);
    expect(log.slice(-4)).toEqual(['t0', 't1', 't2', 't ends']);
    expect(b.has(3)).toBe(false);
  });

  test('cancelling a tag ends its work where it stands and drops its bakes; the rest of the queue goes on', () => {
    const { clock, r, b } = baker(1000);
    const log: string[] = [];
    const made: THREE.WebGLRenderTarget[] = [];
    b.task(work(b, clock, log, 's', made), 1);
    const other = b.defer(() => b.bake(64, 32, 'other', {}), 2);
    b.pump(5);
    expect(log).toEqual(['s0']);
    const freed: THREE.WebGLRenderTarget[] = [];
    made[0].addEventListener('dispose', () => freed.push(made[0]));
    b.cancel(1);
    expect(log).toEqual(['s0', 's ends']);
    expect(freed).toEqual([made[0]]);
    expect(b.has(1)).toBe(false);
    while (b.pending) b.pump(50);
    expect(r.draws.map((d) => d.rt)).not.toContain(made[0]);
    expect(r.draws.at(-1)!.rt).toBe(other);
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

  test('while a helper page builds the programs, frames grant none after the first; its end or the bound frees them', () => {
    const clock = { t: 0 };
    const lines: string[] = [];
    const hold = new HelperHold((l) => lines.push(l), 20000);
    const g = new FirstDraws(() => clock.t, 6, (now) => hold.held(now));
    const frame = () => {
      clock.t += 16;
      g.frame();
      return g.claim();
    };
    // No helper: as before.
    expect(frame()).toBe(true);
    hold.hear(WARM_BUSY, clock.t);
    expect([frame(), frame()]).toEqual([false, false]);
    // Another page's message, or the busy line again, changes nothing.
    hold.hear('__calyvane:pause', clock.t);
    hold.hear(WARM_BUSY, clock.t);
    expect(frame()).toBe(false);
    hold.hear(WARM_OVER, clock.t);
    expect(frame()).toBe(true);
    expect(lines).toEqual(['first draws: the helper page was done after 48 ms']);
    // Once freed, a late busy line holds nothing.
    hold.hear(WARM_BUSY, clock.t);
    expect(frame()).toBe(true);

    // A helper that never answers holds the page no longer than the bound.
    const quiet = new HelperHold((l) => lines.push(l), 20000);
    const q = new FirstDraws(() => clock.t, 6, (now) => quiet.held(now));
    quiet.hear(WARM_BUSY, clock.t);
    q.frame();
    expect(q.claim()).toBe(false);
    clock.t += 20000;
    q.frame();
    expect(q.claim()).toBe(true);
    expect(lines.at(-1)).toBe('first draws: the helper page was not done within 20 s; the page builds its own programs');
    // The end of a helper that was never said to be at work holds nothing and says nothing.
    const none = new HelperHold((l) => lines.push(l));
    none.hear(WARM_OVER, clock.t);
    expect(none.held(clock.t)).toBe(false);
    expect(lines).toHaveLength(2);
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

/**
 * A renderer that records where each object is drawn (the canvas is a null
 * target) and with which scissor, and gives a material its program on its
 * first draw.
 */
function canvasRenderer() {
  const programs = new Map<THREE.Material, { currentProgram?: object }>();
  const draws: { o: THREE.Object3D; target: unknown; scissor: number[] | null }[] = [];
  let target: unknown = null;
  let scissorTest = false;
  const scissor = new THREE.Vector4(0, 0, 640, 360);
  const r = {
    autoClear: true,
    info: { render: { calls: 0 }, programs: [] as string[] },
    properties: { get: (m: THREE.Material) => programs.get(m) ?? (programs.set(m, {}), programs.get(m)!) },
    getRenderTarget: () => target,
    setRenderTarget: (t: unknown) => void (target = t),
    getScissor: (v: THREE.Vector4) => v.copy(scissor),
    setScissor: (x: number | THREE.Vector4, y?: number, w?: number, h?: number) =>
      void (typeof x === 'number' ? scissor.set(x, y!, w!, h!) : scissor.copy(x)),
    getScissorTest: () => scissorTest,
    setScissorTest: (b: boolean) => void (scissorTest = b),
    render: (root: THREE.Object3D) => {
      // Nothing of the canvas is cleared by a draw ahead.
      if (target === null && r.autoClear) draws.push({ o: root, target: 'cleared', scissor: null });
      r.info.render.calls = 0;
      root.traverseVisible((o) => {
        const mat = (o as THREE.Mesh).material as THREE.Material | undefined;
        // An object out of view is culled unless told otherwise; an empty one draws nothing.
        if (!mat || (o.name === 'out of view' && o.frustumCulled) || o.name === 'empty') return;
        r.info.render.calls++;
        draws.push({ o, target, scissor: scissorTest ? scissor.toArray() : null });
        programs.set(mat, { currentProgram: {} });
        // Materials of one kind (`userData.program`, else each its own) share a program.
        const key = (mat.userData.program as string | undefined) ?? mat.uuid;
        if (!r.info.programs.includes(key)) r.info.programs.push(key);
      });
    },
  };
  return { r: r as unknown as THREE.WebGLRenderer, draws, programs, state: () => ({ target, scissorTest, scissor: scissor.toArray() }) };
}

describe('programs compiled ahead, on the canvas', () => {
  test('one object with a material new to the renderer a frame, drawn shown or not in a pixel of the canvas; then nothing', () => {
    const { r, draws, programs, state } = canvasRenderer();
    const scene = new THREE.Scene();
    const group = new THREE.Group();
    group.visible = false;
    const known = new THREE.Mesh(new THREE.PlaneGeometry(), new THREE.MeshBasicMaterial());
    programs.set(known.material, { currentProgram: {} });
    const a = new THREE.Mesh(new THREE.PlaneGeometry(), new THREE.MeshBasicMaterial());
    const b = new THREE.Points(new THREE.BufferGeometry(), new THREE.PointsMaterial());
    b.visible = false;
    const away = new THREE.Mesh(new THREE.PlaneGeometry(), new THREE.MeshBasicMaterial());
    away.name = 'empty';
    group.add(a, b, away);
    scene.add(known, group);
    const gate = new FirstDraws(() => 0);
    const pixel = new CanvasPixel(r);
    // A frame drawing into a target of its own meanwhile keeps it.
    const rt = new THREE.WebGLRenderTarget(4, 4);
    r.setRenderTarget(rt);
    const ahead = aheadCompiler(r, scene, new THREE.PerspectiveCamera(), () => gate.claim(), pixel);
    const frames: boolean[] = [];
    const dirty: boolean[] = [];
    for (let f = 0; f < 5; f++) {
      gate.frame();
      pixel.dirty = false;
      expect(ahead.pending()).toBe(f < 3);
      frames.push(ahead.step());
      dirty.push(pixel.dirty);
      // The frame's first draw went to it: a second object waits for the next frame.
      expect(ahead.step()).toBe(false);
    }
    expect(frames).toEqual([true, true, true, false, false]);
    // Drawn on the canvas itself, in a pixel, nothing cleared, so its program is built for the canvas; the
    // frame learns its picture is gone, unless nothing was drawn.
    expect(draws.map((d) => d.o)).toEqual([a, b]);
    for (const d of draws) expect(d).toMatchObject({ target: null, scissor: [0, 0, 2, 2] });
    expect(dirty).toEqual([true, true, false, false, false]);
    expect(state()).toEqual({ target: rt, scissorTest: false, scissor: [0, 0, 640, 360] });
    // What was hidden stays hidden.
    expect([group.visible, b.visible, b.frustumCulled]).toEqual([false, false, true]);
  });

  test('a frame draws ahead until a draw made a new program, within its budget: materials sharing a program come nearly free', () => {
    const { r, draws } = canvasRenderer();
    const scene = new THREE.Scene();
    const kind = (program: string) => {
      const m = new THREE.MeshBasicMaterial();
      m.userData.program = program;
      const o = new THREE.Mesh(new THREE.PlaneGeometry(), m);
      o.visible = false;
      scene.add(o);
      return o;
    };
    const [a1, a2, a3, b1, b2] = [kind('a'), kind('a'), kind('a'), kind('b'), kind('b')];
    const clock = { t: 0 };
    const gate = new FirstDraws(() => clock.t);
    const ahead = aheadCompiler(r, scene, new THREE.PerspectiveCamera(), () => gate.claim(), new CanvasPixel(r), () => (clock.t += 1));
    const frames: THREE.Object3D[][] = [];
    for (let f = 0; f < 4; f++) {
      gate.frame();
      const from = draws.length;
      ahead.step(2);
      frames.push(draws.slice(from).map((d) => d.o));
    }
    // A new program ends the frame; the budget ends it too (a2 and a3 share a's program, but only two fit).
    expect(frames).toEqual([[a1], [a2, a3], [b1], [b2]]);
  });

  test("the laps draw on the canvas in a pixel: new objects and passes a part a frame, then the scene; a lap with nothing new draws nothing; the last lap draws the passes again at the frame's size, then the scene", () => {
    const { r, draws } = canvasRenderer();
    const scene = new THREE.Scene();
    const a = new THREE.Mesh(new THREE.PlaneGeometry(), new THREE.MeshBasicMaterial());
    // New and out of view: drawn anyway, so no later lap meets it as new again.
    const away = new THREE.Mesh(new THREE.PlaneGeometry(), new THREE.MeshBasicMaterial());
    away.name = 'out of view';
    scene.add(a, away);
    const passes: boolean[] = [];
    const pixel = new CanvasPixel(r);
    const gate = new FirstDraws(() => 0);
    // A pass that never has anything to draw (the gas while it is hidden) is tried each lap, and draws nothing.
    const render = lapRender(r, scene, new THREE.PerspectiveCamera(), pixel, { passes: [(last) => void passes.push(last), () => false], firstDraw: () => gate.claim() });
    const calls = (last: boolean) => {
      const out: boolean[] = [];
      for (let f = 0; f < 10; f++) {
        gate.frame();
        out.push(render(last));
        if (out.at(-1)) break;
      }
      return out;
    };
    // Each new object alone, the passes, then the whole scene; a lap after that meets nothing new and draws nothing.
    expect(calls(false)).toEqual([false, false, false, false, true]);
    expect(draws.map((d) => d.o)).toEqual([a, away, a]);
    expect(calls(false)).toEqual([false, true]);
    expect(draws.length).toBe(3);
    expect(passes).toEqual([false]);
    // The last lap: the passes again, at the frame's size, then the scene.
    expect(calls(true)).toEqual([false, false, true]);
    expect(passes).toEqual([false, true]);
    expect(draws.map((d) => d.o)).toEqual([a, away, a, a]);
    for (const d of draws) expect(d).toMatchObject({ target: null, scissor: [0, 0, 2, 2] });
    expect(away.frustumCulled).toBe(true);
  });

  test('after the laps the finale runs a part a slice until it says it is done', () => {
    let left = 3;
    const warm = new WarmUp(1, () => {}, () => true, () => true, () => 0, () => left-- <= 0);
    const done: boolean[] = [];
    for (let i = 0; i < 6 && !done.at(-1); i++) done.push(warm.slice(WARM_SLICE_MS));
    expect(done).toEqual([false, false, false, true]);
    expect(warm.done).toBe(true);
  });
});
