// The wallpaper's optional soundscape, made entirely with Web Audio: a quiet
// bed of evolving layers that glides to a new chord every half minute, and soft
// one-shot cues for what the engine shows (a hyperjump, a dive, a flare), with
// a darker colour while a surface vista is up. It never exceeds 0.16 of full
// scale, runs through a compressor so it cannot clip, and suspends its audio
// context whenever it is silent.

export const CHORDS: readonly (readonly [number, number, number])[] = [
  [73.42, 110.0, 146.83],
  [65.41, 98.0, 155.56],
  [82.41, 123.47, 164.81],
  [61.74, 92.5, 138.59],
];
export const HOLD_MS = 30000;
export const GLIDE_TAU = 10;
export const POLL_MS = 1000;
export const MAX_GAIN = 0.16;
export const SUSPEND_MS = 2500;
const DRONE = { normal: 0.5, vista: 0.24 };
const SHIMMER = { normal: 0.16, vista: 0.34 };
const CUTOFF = { normal: 620, vista: 400 };
const EVENT_TAU = 1.5;

export type Cue = 'jump' | 'dive' | 'bell';

/** The master level for the settings: 0 when off, paused or the volume is not a number. */
export function resolveTarget(enabled: boolean, paused: boolean, volume: unknown): number {
  if (!enabled || paused || typeof volume !== 'number' || !Number.isFinite(volume)) return 0;
  return Math.min(1, Math.max(0, volume)) * MAX_GAIN;
}

const CUE_OF: Record<string, Cue> = { hyperjump: 'jump', galjump: 'jump', jump: 'jump', dive: 'dive', flare: 'bell' };

/** The distinct cues of events present now and absent before. */
export function oneShotCues(previous: readonly string[] | null, current: readonly string[]): Cue[] {
  const before = new Set(previous ?? []);
  const out: Cue[] = [];
  for (const e of current) {
    const c = CUE_OF[e];
    if (c && !before.has(e) && !out.includes(c)) out.push(c);
  }
  return out;
}

export interface AmbientDeps {
  /** A new audio context, or null without Web Audio support. */
  makeContext?: () => AudioContext | null;
  /** The engine whose state() tells the running events. */
  engine?: () => unknown;
  setInterval?: (fn: () => void, ms: number) => unknown;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (h: unknown) => void;
  random?: () => number;
}

export interface Ambient {
  setEnabled(b: boolean): void;
  setVolume(v: unknown): void;
  setPaused(b: boolean): void;
}

function defaultContext(): AudioContext | null {
  const w = globalThis as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) return null;
  try {
    return new Ctor();
  } catch {
    return null;
  }
}

function defaultEngine(): unknown {
  return (globalThis as unknown as { __engine?: unknown }).__engine;
}

/** The engine's running events; null when it cannot tell (no state(), a throw). */
export function activeEvents(engine: unknown): string[] | null {
  const e = engine as { state?: () => unknown } | null | undefined;
  if (!e || typeof e.state !== 'function') return null;
  try {
    const s = e.state() as { activeEvents?: unknown } | null;
    const list = s?.activeEvents;
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return null;
  }
}

interface Glider {
  osc: OscillatorNode;
  note: number;
  mul: number;
}

interface Graph {
  ctx: AudioContext;
  master: GainNode;
  reverb: ConvolverNode;
  drone: GainNode;
  shimmer: GainNode;
  pad: BiquadFilterNode;
  gliders: Glider[];
  chord: number;
}

export function createAmbient(deps: AmbientDeps = {}): Ambient {
  const makeContext = deps.makeContext ?? defaultContext;
  const engine = deps.engine ?? defaultEngine;
  const every = deps.setInterval ?? ((fn, ms) => setInterval(fn, ms));
  const later = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const cancel = deps.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const rnd = deps.random ?? Math.random;

  let enabled = false;
  let paused = false;
  let volume: unknown = 0.5;
  let graph: Graph | null = null;
  let unsupported = false;
  let suspendTimer: unknown = null;
  let prevEvents: string[] | null = null;
  let target = 0;

  const noise = (ctx: AudioContext, seconds: number, channels: number, shape: (i: number, n: number, w: number, prev: number) => number) => {
    const n = Math.max(1, Math.floor(ctx.sampleRate * seconds));
    const buf = ctx.createBuffer(channels, n, ctx.sampleRate);
    for (let c = 0; c < channels; c++) {
      const d = buf.getChannelData(c);
      let prev = 0;
      for (let i = 0; i < n; i++) prev = d[i] = shape(i, n, rnd() * 2 - 1, prev);
    }
    return buf;
  };

  /** A slow sine that moves `param` by ±depth around its value. */
  const lfo = (ctx: AudioContext, param: AudioParam, hz: number, depth: number) => {
    const o = ctx.createOscillator();
    o.frequency.value = hz;
    const g = ctx.createGain();
    g.gain.value = depth;
    o.connect(g);
    g.connect(param);
    o.start();
  };

  const build = (): Graph | null => {
    const ctx = makeContext();
    if (!ctx) return null;
    const now = ctx.currentTime;
    const chord = CHORDS[0];
    const master = ctx.createGain();
    master.gain.setValueAtTime(0, now);
    const comp = ctx.createDynamicsCompressor();
    comp.threshold.value = -14;
    comp.knee.value = 26;
    comp.ratio.value = 4;
    comp.attack.value = 0.02;
    comp.release.value = 0.4;
    master.connect(comp);
    comp.connect(ctx.destination);

    const reverb = ctx.createConvolver();
    reverb.buffer = noise(ctx, 4.5, 2, (i, n, w) => w * Math.pow(1 - i / n, 3.2));
    const wet = ctx.createGain();
    wet.gain.value = 0.9;
    reverb.connect(wet);
    wet.connect(master);

    const gliders: Glider[] = [];
    const osc = (type: OscillatorType, note: number, mul: number, detune = 0) => {
      const o = ctx.createOscillator();
      o.type = type;
      o.frequency.value = chord[note] * mul;
      o.detune.value = detune;
      o.start();
      gliders.push({ osc: o, note, mul });
      return o;
    };

    // Drone: the root twice, a few cents apart, and an octave below.
    const drone = ctx.createGain();
    drone.gain.value = DRONE.normal;
    drone.connect(master);
    const amp = ctx.createGain();
    amp.gain.value = 0.6;
    lfo(ctx, amp.gain, 0.03, 0.18);
    amp.connect(drone);
    osc('sine', 0, 1, -3).connect(amp);
    osc('sine', 0, 1, 3).connect(amp);
    const sub = ctx.createGain();
    sub.gain.value = 0.5;
    osc('sine', 0, 0.5).connect(sub);
    sub.connect(amp);

    // Pad: three detuned triangles per chord note under one slow low-pass.
    const pad = ctx.createBiquadFilter();
    pad.type = 'lowpass';
    pad.frequency.value = CUTOFF.normal;
    pad.Q.value = 0.5;
    lfo(ctx, pad.frequency, 0.013, 180);
    pad.connect(master);
    for (let note = 0; note < 3; note++) {
      const voice = ctx.createGain();
      voice.gain.value = 0.22;
      lfo(ctx, voice.gain, 0.011 + 0.007 * note, 0.1);
      for (const cents of [0, -5, 5]) osc('triangle', note, 1, cents).connect(voice);
      voice.connect(pad);
    }

    // Shimmer: two high sines panned apart, mostly through the reverb.
    const shimmer = ctx.createGain();
    shimmer.gain.value = SHIMMER.normal;
    lfo(ctx, shimmer.gain, 0.05, 0.4);
    shimmer.connect(reverb);
    const dry = ctx.createGain();
    dry.gain.value = 0.12;
    shimmer.connect(dry);
    dry.connect(master);
    for (const [note, pan] of [
      [1, -0.7],
      [2, 0.7],
    ] as const) {
      const g = ctx.createGain();
      g.gain.value = 0.5;
      const p = ctx.createStereoPanner();
      p.pan.value = pan;
      osc('sine', note, 4).connect(g);
      g.connect(p);
      p.connect(shimmer);
    }

    // Solar wind: looping low-passed noise through a band-pass into the drone bus.
    const wind = ctx.createBufferSource();
    wind.buffer = noise(ctx, 2, 1, (_i, _n, w, prev) => 0.97 * prev + 0.03 * w * 3.2);
    wind.loop = true;
    const bp = ctx.createBiquadFilter();
    bp.type = 'bandpass';
    bp.frequency.value = 210;
    bp.Q.value = 0.7;
    const wg = ctx.createGain();
    wg.gain.value = 0.32;
    wind.connect(bp);
    bp.connect(wg);
    wg.connect(drone);
    wind.start();

    const g: Graph = { ctx, master, reverb, drone, shimmer, pad, gliders, chord: 0 };
    every(() => nextChord(g), HOLD_MS);
    every(() => poll(), POLL_MS);
    return g;
  };

  const nextChord = (g: Graph) => {
    g.chord = (g.chord + 1) % CHORDS.length;
    const c = CHORDS[g.chord];
    const now = g.ctx.currentTime;
    for (const { osc, note, mul } of g.gliders) osc.frequency.setTargetAtTime(c[note] * mul, now, GLIDE_TAU);
  };

  const poll = () => {
    const g = graph;
    if (!g || g.ctx.state !== 'running' || target === 0) {
      prevEvents = null;
      return;
    }
    const events = activeEvents(engine());
    if (events === null) return;
    const now = g.ctx.currentTime;
    const vista = events.includes('vista');
    g.drone.gain.setTargetAtTime(vista ? DRONE.vista : DRONE.normal, now, EVENT_TAU);
    g.shimmer.gain.setTargetAtTime(vista ? SHIMMER.vista : SHIMMER.normal, now, EVENT_TAU);
    g.pad.frequency.setTargetAtTime(vista ? CUTOFF.vista : CUTOFF.normal, now, EVENT_TAU);
    if (prevEvents !== null) for (const c of oneShotCues(prevEvents, events)) playCue(g, c);
    prevEvents = events;
  };

  const playCue = (g: Graph, cue: Cue) => {
    const { ctx } = g;
    const t = ctx.currentTime;
    if (cue === 'jump') {
      const saw = ctx.createOscillator();
      saw.type = 'sawtooth';
      saw.frequency.setValueAtTime(90, t);
      saw.frequency.exponentialRampToValueAtTime(1300, t + 3.2);
      const sg = ctx.createGain();
      sg.gain.setValueAtTime(0, t);
      sg.gain.linearRampToValueAtTime(0.3, t + 1.4);
      sg.gain.linearRampToValueAtTime(0, t + 3.6);
      saw.connect(sg);
      sg.connect(g.master);
      saw.start(t);
      saw.stop(t + 3.7);
      const src = ctx.createBufferSource();
      src.buffer = noise(ctx, 3.6, 1, (_i, _n, w) => 0.6 * w);
      const bp = ctx.createBiquadFilter();
      bp.type = 'bandpass';
      bp.Q.value = 1.2;
      bp.frequency.setValueAtTime(300, t);
      bp.frequency.exponentialRampToValueAtTime(3000, t + 3.2);
      const ng = ctx.createGain();
      ng.gain.setValueAtTime(0, t);
      ng.gain.linearRampToValueAtTime(0.18, t + 1.6);
      ng.gain.linearRampToValueAtTime(0, t + 3.6);
      src.connect(bp);
      bp.connect(ng);
      ng.connect(g.master);
      ng.connect(g.reverb);
      src.start(t);
      src.stop(t + 3.6);
    } else if (cue === 'dive') {
      const dg = ctx.createGain();
      dg.gain.setValueAtTime(0, t);
      dg.gain.linearRampToValueAtTime(0.3, t + 0.5);
      dg.gain.linearRampToValueAtTime(0, t + 3.0);
      dg.connect(g.master);
      for (const [from, to] of [
        [420, 42],
        [210, 28],
      ]) {
        const o = ctx.createOscillator();
        o.frequency.setValueAtTime(from, t);
        o.frequency.exponentialRampToValueAtTime(to, t + 2.8);
        o.connect(dg);
        o.start(t);
        o.stop(t + 3.1);
      }
    } else {
      const base = CHORDS[g.chord][2] * 2;
      const bus = ctx.createGain();
      bus.gain.value = 1;
      bus.connect(g.reverb);
      bus.connect(g.master);
      [1, 2.76, 5.4, 8.9].forEach((ratio, i) => {
        const o = ctx.createOscillator();
        o.frequency.value = base * ratio;
        const pg = ctx.createGain();
        pg.gain.setValueAtTime(0, t);
        pg.gain.linearRampToValueAtTime(0.18 / (i + 1), t + 0.02);
        pg.gain.exponentialRampToValueAtTime(0.0001, t + 4 - 0.7 * i);
        o.connect(pg);
        pg.connect(bus);
        o.start(t);
        o.stop(t + 4.2);
      });
    }
  };

  const reconcile = () => {
    target = resolveTarget(enabled, paused, volume);
    if (target > 0) {
      if (!graph && !unsupported) {
        graph = build();
        if (!graph) unsupported = true;
      }
      if (!graph) return;
      if (suspendTimer !== null) {
        cancel(suspendTimer);
        suspendTimer = null;
      }
      if (graph.ctx.state === 'suspended') void graph.ctx.resume().catch(() => {});
      graph.master.gain.setTargetAtTime(target, graph.ctx.currentTime, 1.2);
      return;
    }
    if (!graph) return;
    const g = graph;
    g.master.gain.setTargetAtTime(0, g.ctx.currentTime, 0.4);
    if (suspendTimer === null) {
      suspendTimer = later(() => {
        suspendTimer = null;
        if (target === 0 && g.ctx.state === 'running') void g.ctx.suspend().catch(() => {});
      }, SUSPEND_MS);
    }
  };

  return {
    setEnabled(b: boolean) {
      enabled = !!b;
      reconcile();
    },
    setVolume(v: unknown) {
      if (typeof v !== 'number' || !Number.isFinite(v)) return;
      volume = Math.min(1, Math.max(0, v));
      reconcile();
    },
    setPaused(b: boolean) {
      paused = !!b;
      reconcile();
    },
  };
}
