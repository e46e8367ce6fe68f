import { describe, expect, test } from 'vitest';
import { MAX_GAIN, createAmbient, oneShotCues, resolveTarget } from '../../../src/js/wallpaper-ambient';
import { claimPrimary } from '../../../src/js/shared/primaryPage';

/** An audio parameter that records its automation calls. */
class Param {
  value = 0;
  calls: [string, number, number, number?][] = [];
  setValueAtTime(v: number, t: number) { this.calls.push(['set', v, t]); this.value = v; return this; }
  setTargetAtTime(v: number, t: number, tau: number) { this.calls.push(['target', v, t, tau]); return this; }
  linearRampToValueAtTime(v: number, t: number) { this.calls.push(['linear', v, t]); return this; }
  exponentialRampToValueAtTime(v: number, t: number) { this.calls.push(['exp', v, t]); return this; }
}

/** A Web Audio context stand-in: nodes connect, start and stop, params record. */
class FakeContext {
  state: 'running' | 'suspended' = 'running';
  currentTime = 0;
  sampleRate = 8000;
  destination = {};
  nodes: Record<string, unknown>[] = [];
  resumes = 0;
  suspends = 0;
  private node(kind: string, params: string[], extra: Record<string, unknown> = {}) {
    const n: Record<string, unknown> = { kind, connect: () => {}, start: () => {}, stop: (t: number) => void (n.stopAt = t), ...extra };
    for (const p of params) n[p] = new Param();
    this.nodes.push(n);
    return n as never;
  }
  createGain() { return this.node('gain', ['gain']); }
  createOscillator() { return this.node('osc', ['frequency', 'detune'], { type: 'sine' }); }
  createBiquadFilter() { return this.node('biquad', ['frequency', 'Q']); }
  createDynamicsCompressor() { return this.node('comp', ['threshold', 'knee', 'ratio', 'attack', 'release']); }
  createConvolver() { return this.node('conv', []); }
  createStereoPanner() { return this.node('pan', ['pan']); }
  createBufferSource() { return this.node('src', []); }
  createBuffer(ch: number, n: number) {
    const data = Array.from({ length: ch }, () => new Float32Array(n));
    return { getChannelData: (c: number) => data[c] };
  }
  resume() { this.resumes++; this.state = 'running'; return Promise.resolve(); }
  suspend() { this.suspends++; this.state = 'suspended'; return Promise.resolve(); }
  count(kind: string) { return this.nodes.filter((n) => n.kind === kind).length; }
}

/** An ambient wired to a fake context, a fake engine and a manual clock. */
function rig() {
  const ctxs: FakeContext[] = [];
  const intervals: { fn: () => void; ms: number }[] = [];
  const timeouts: { fn: () => void; ms: number; dead?: boolean }[] = [];
  const engine = { events: [] as string[], state() { return { activeEvents: this.events }; } };
  const amb = createAmbient({
    makeContext: () => { const c = new FakeContext(); ctxs.push(c); return c as unknown as AudioContext; },
    engine: () => engine,
    setInterval: (fn, ms) => void intervals.push({ fn, ms }),
    setTimeout: (fn, ms) => { const t = { fn, ms }; timeouts.push(t); return t; },
    clearTimeout: (h) => void ((h as { dead?: boolean }).dead = true),
    random: () => 0.5,
  });
  const poll = () => intervals.filter((i) => i.ms === 1000).forEach((i) => i.fn());
  const runTimeouts = () => timeouts.splice(0).forEach((t) => !t.dead && t.fn());
  const master = () => ctxs[0].nodes[0] as unknown as { gain: Param };
  return { amb, ctxs, intervals, engine, poll, runTimeouts, master };
}

describe('ambient level', () => {
  test.each([
    [true, false, 2, MAX_GAIN],
    [true, false, 0.5, 0.08],
    [true, true, 2, 0],
    [false, false, 1, 0],
    [true, false, 'loud', 0],
    [true, false, NaN, 0],
    [true, false, -1, 0],
  ])('resolveTarget(%s, %s, %s) = %s', (en, pa, vol, want) => {
    expect(resolveTarget(en as boolean, pa as boolean, vol)).toBeCloseTo(want as number, 10);
  });

  test('enabling the sound at volume 0 builds nothing', () => {
    const r = rig();
    r.amb.setVolume(0);
    r.amb.setEnabled(true);
    expect(r.ctxs).toHaveLength(0);
    r.amb.setVolume(0.5);
    expect(r.ctxs).toHaveLength(1);
    expect(r.master().gain.calls.at(-1)).toEqual(['target', 0.08, 0, 1.2]);
  });

  test('pausing fades out, suspends 2.5 s later, and resuming fades back in', () => {
    const r = rig();
    r.amb.setEnabled(true);
    r.amb.setPaused(true);
    expect(r.master().gain.calls.at(-1)).toEqual(['target', 0, 0, 0.4]);
    expect(r.ctxs[0].suspends).toBe(0);
    r.runTimeouts();
    expect(r.ctxs[0].suspends).toBe(1);
    r.amb.setPaused(false);
    expect(r.ctxs[0].resumes).toBe(1);
    expect(r.master().gain.calls.at(-1)).toEqual(['target', 0.08, 0, 1.2]);
    // A pause lifted before its suspend fires cancels the suspend.
    r.amb.setPaused(true);
    r.amb.setPaused(false);
    r.runTimeouts();
    expect(r.ctxs[0].suspends).toBe(1);
    expect(r.ctxs).toHaveLength(1);
  });
});

describe('ambient cues', () => {
  test('oneShotCues gives each cue once for events new in this poll', () => {
    expect(oneShotCues(null, ['hyperjump'])).toEqual(['jump']);
    expect(oneShotCues([], ['hyperjump', 'galjump', 'dive', 'flare'])).toEqual(['jump', 'dive', 'bell']);
    expect(oneShotCues(['dive'], ['dive', 'vista'])).toEqual([]);
  });

  test('the first poll never cues; a later hyperjump plays one jump, a galaxy jump beside it no second', () => {
    const r = rig();
    r.engine.events = ['hyperjump'];
    r.amb.setEnabled(true);
    const saws = () => r.ctxs[0].nodes.filter((n) => n.type === 'sawtooth').length;
    r.poll();
    expect(saws()).toBe(0);
    r.engine.events = [];
    r.poll();
    r.engine.events = ['hyperjump', 'galjump'];
    r.poll();
    expect(saws()).toBe(1);
    r.poll();
    expect(saws()).toBe(1);
  });

  test('a vista darkens the bed and its end restores it, re-asserted every poll', () => {
    const r = rig();
    r.amb.setEnabled(true);
    const pad = r.ctxs[0].nodes.find((n) => n.kind === 'biquad') as unknown as { frequency: Param };
    r.engine.events = ['vista'];
    r.poll();
    expect(pad.frequency.calls.at(-1)).toEqual(['target', 400, 0, 1.5]);
    r.engine.events = [];
    r.poll();
    expect(pad.frequency.calls.at(-1)).toEqual(['target', 620, 0, 1.5]);
  });

  test('an engine without state() or a throwing one leaves a pure bed', () => {
    const r = rig();
    r.engine.state = () => { throw new Error('gone'); };
    r.amb.setEnabled(true);
    const before = r.ctxs[0].nodes.length;
    r.poll();
    r.poll();
    expect(r.ctxs[0].nodes.length).toBe(before);
  });

  test('the chord change glides every oscillator to its note of the next chord', () => {
    const r = rig();
    r.amb.setEnabled(true);
    r.intervals.find((i) => i.ms === 30000)!.fn();
    const glides = r.ctxs[0].nodes.filter((n) => n.kind === 'osc').map((n) => (n.frequency as Param).calls.at(-1));
    const targets = glides.filter((g) => g && g[0] === 'target').map((g) => g![1]);
    expect(targets).toContain(65.41);
    expect(targets).toContain(65.41 / 2);
    expect(targets).toContain(155.56 * 4);
  });
});

describe('primary page', () => {
  test('a salted page is never primary; an unsalted one is without a lock manager', () => {
    expect(claimPrimary('m1', null).isPrimary()).toBe(false);
    expect(claimPrimary('', null).isPrimary()).toBe(true);
  });

  test('of two unsalted pages only the lock holder is primary, and the next takes over when it goes', async () => {
    // One exclusive lock shared by two pages.
    const queue: (() => Promise<unknown>)[] = [];
    let held = false;
    const grant = () => {
      const cb = queue.shift();
      if (cb) { held = true; void cb(); }
    };
    const locks = { request: (_n: string, cb: () => Promise<unknown>) => { queue.push(cb); if (!held) grant(); return new Promise(() => {}); } };
    const a = claimPrimary('', locks);
    const gained: string[] = [];
    const b = claimPrimary('', locks);
    b.onGain(() => gained.push('b'));
    expect(a.isPrimary()).toBe(true);
    expect(b.isPrimary()).toBe(false);
    held = false;
    grant();
    expect(b.isPrimary()).toBe(true);
    expect(gained).toEqual(['b']);
  });
});
