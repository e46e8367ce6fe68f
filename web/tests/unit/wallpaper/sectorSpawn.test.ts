import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { Baker } from '../../../src/js/space/lite/engineBoot';
import { SectorSpawner, type SectorEntry } from '../../../src/js/space/lite/engineSectors';
import { Streams, seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner } from '../../../src/js/space/lite/sectorPlan';
import { BodyRoster } from '../../../src/js/space/lite/sectorBodies';
import { planHeroSystem } from '../../../src/js/space/lite/heroSystem';
import { buildHeroSystem } from '../../../src/js/space/lite/heroBuild';
import { makeShared } from '../../../src/js/space/lite/scenery';
import type { Steps } from '../../../src/js/space/lite/steps';

/** Sectors 2, 5 and 6 of this seed hold planetary systems, 3 a pulsar, 4 and 7 protoplanetary discs, 9 a black hole. */
const SEED = 'calyvane';

/** A renderer for the baker: draws cost nothing, nothing is read. */
const renderer = {
  getRenderTarget: () => null,
  setRenderTarget: () => {},
  render: () => {},
  readRenderTargetPixels: () => {},
} as unknown as THREE.WebGLRenderer;

/**
 * One engine's sectors on a fake clock on which every step of building takes
 * 10 ms, so a pump of a smaller budget runs one step.
 */
function world() {
  const clock = { t: 0 };
  /** The camera's field of view (a cinematic changes it): a hero frames its star in the view of its sector's request. */
  const fov = { v: 60 };
  const baker = new Baker(renderer, 1, () => clock.t, undefined, () => {});
  const S = new Streams(seedFromText(SEED));
  const shared = makeShared();
  const roster = new BodyRoster(S, { bake: baker.bake, shared, passbyRes: 1024, passbyHdr: true, tier: 1, regionGlow: () => null }, { forcejets: false }, () => {});
  const scene = new THREE.Scene();
  let steps = 0;
  function* ticking<T>(work: Steps<T>): Steps<T> {
    for (;;) {
      clock.t += 10;
      steps++;
      const r = work.next();
      if (r.done) return r.value;
      yield;
    }
  }
  const spawner = new SectorSpawner({
    planner: new SectorPlanner(new Regions(seedFromText(SEED))),
    roster: { build: (plan) => ticking(roster.build(plan)) },
    queue: baker,
    scene,
    view: () => ({ vfov: fov.v, aspect: 16 / 9 }),
    planHero: (plan, view) => planHeroSystem(S, plan, 1, view),
    buildHero: (hp) => ticking(buildHeroSystem(hp, baker.bake, shared, 1024, 256, S, 1)),
    now: () => clock.t,
  });
  return { baker, spawner, scene, fov, steps: () => steps };
}

/** What a built object is, as numbers and names: transforms, materials, uniforms, map sizes, geometry. */
function sig(o: THREE.Object3D): unknown {
  const val = (v: unknown): unknown => {
    if (v instanceof THREE.Texture) return ['tex', v.image?.width ?? null, v.image?.height ?? null];
    if (v && typeof (v as { toArray?: unknown }).toArray === 'function') return (v as { toArray: () => number[] }).toArray();
    if (Array.isArray(v)) return v.map(val);
    return typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean' || v === null ? v : typeof v;
  };
  const mat = (m: THREE.Material) => {
    const u = (m as THREE.ShaderMaterial).uniforms ?? {};
    return {
      type: m.type, blending: m.blending, transparent: m.transparent, opacity: m.opacity,
      map: val((m as THREE.SpriteMaterial).map ?? null),
      uniforms: Object.fromEntries(Object.entries(u).map(([k, x]) => [k, val(x.value)])),
    };
  };
  const g = (o as THREE.Mesh).geometry as THREE.BufferGeometry | undefined;
  const pos = g?.getAttribute('position');
  const m = (o as THREE.Mesh).material as THREE.Material | THREE.Material[] | undefined;
  return {
    type: o.type, visible: o.visible, order: o.renderOrder,
    at: [...o.position.toArray(), ...o.rotation.toArray().slice(0, 3), ...o.scale.toArray()],
    geo: pos ? [pos.count, Array.from(pos.array as ArrayLike<number>).reduce((s, x, i) => s + x * ((i % 7) + 1), 0)] : null,
    mat: m ? (Array.isArray(m) ? m.map(mat) : mat(m)) : null,
    children: o.children.map(sig),
  };
}

const sectorSig = (e: SectorEntry) => ({
  plan: JSON.parse(JSON.stringify(e.plan)),
  bodies: e.bodies.map((b) => ({ kind: b.kind, z: b.z, group: b.group ? sig(b.group) : null })),
  hero: e.hero ? sig(e.hero.group) : null,
});

describe('sectors built in steps', () => {
  test('a sector spawned ahead is built a body or a part of its system a step; it joins the scene whole, after its last step', () => {
    const { baker, spawner, scene, steps } = world();
    spawner.spawn(2, true);
    const e = spawner.entries.get(2)!;
    // Planned at once (the flight sees its plan), built later.
    expect(e.plan.headline).toBe('system');
    expect([e.bodies.length, e.hero, scene.children.length, steps()]).toEqual([0, null, 0, 0]);
    let pumps = 0;
    while (!e.hero) {
      baker.pump(5);
      pumps++;
      // Nothing of it shows before its end.
      if (!e.hero) expect(scene.children.length).toBe(0);
      expect(pumps).toBeLessThan(200);
    }
    // A step a pump: the system alone took several (planet, air, ring, moons, star sprites).
    expect(pumps).toBe(steps());
    expect(pumps).toBeGreaterThan(5);
    expect(scene.children).toContain(e.hero.group);
    expect(e.plan.system!.pRad).toBe(e.hero.record.pRad);
    // Its maps were asked for in its steps and follow it in the queue, under its index.
    expect(baker.has(2)).toBe(true);
    baker.finish(2);
    expect(baker.pending).toBe(false);
  });

  test('the same seed builds the same sectors whether built at once or in steps between frames, pruned as the flight goes', () => {
    // Sector i is first asked for on reaching sector i - 2, with the view of that moment.
    const fovAt = (c: number) => 40 + 5 * c;
    const once = world();
    for (let i = 0; i < 10; i++) {
      once.fov.v = fovAt(Math.max(0, i - 2));
      once.spawner.spawn(i, false);
    }
    const want = [...once.spawner.entries].map(([i, e]) => [i, sectorSig(e)]);

    // The flight's order: on reaching sector c, finish it, ask for c-1 .. c+2 (ahead in steps), prune behind.
    const stepped = world();
    const got = new Map<number, unknown>();
    for (let c = 0; c < 8; c++) {
      stepped.baker.finish(c);
      stepped.fov.v = fovAt(c);
      for (let i = Math.max(0, c - 1); i <= c + 2; i++) stepped.spawner.spawn(i, i > c);
      for (const [idx, e] of stepped.spawner.entries) {
        if (idx >= c - 1) continue;
        got.set(idx, sectorSig(e));
        stepped.spawner.prune(idx);
      }
      for (let f = 0; f < 3; f++) stepped.baker.pump(5);
    }
    stepped.baker.finish(9);
    for (const [idx, e] of stepped.spawner.entries) got.set(idx, sectorSig(e));
    expect([...got].sort((a, b) => a[0] - b[0])).toEqual(want);
    expect(want.map(([, s]) => (s as ReturnType<typeof sectorSig>).plan.headline)).toEqual(
      [null, null, 'system', 'pulsar', 'protodisc', 'system', 'system', 'protodisc', null, 'blackhole'],
    );
  });

  test('a sector pruned while being built leaves the queue; nothing of it reaches the scene', () => {
    const { baker, spawner, scene } = world();
    spawner.spawn(2, true);
    for (let f = 0; f < 4; f++) baker.pump(5);
    expect(baker.has(2)).toBe(true);
    spawner.prune(2);
    expect(baker.has(2)).toBe(false);
    expect(baker.pending).toBe(false);
    expect(spawner.entries.has(2)).toBe(false);
    while (baker.pending) baker.pump(50);
    expect(scene.children.length).toBe(0);
  });
});
