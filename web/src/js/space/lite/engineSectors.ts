// The lite engine's sectors along the flight. A sector is planned when the
// frame loop first asks for it (so the seeded plans keep the order the
// flight asks in) and built from its plan: its bodies, then its hero system.
// A sector spawned ahead of the camera is built in short steps queued to the
// baker, its maps drawn in strips after them, so no frame holds a whole
// sector's build; its objects join the scene together once its last step has
// run. Reaching a sector finishes what is left of it (`Baker.finish`).
import * as THREE from 'three';
import type { SectorPlan, SectorPlanner } from './sectorPlan';
import type { HeroSystemPlan } from './heroSystem';
import type { HeroSystemView } from './heroBuild';
import type { BodyRoster, SectorBody } from './sectorBodies';
import { SectorGate } from './sectorGate';
import { drain, type Steps } from './steps';

export interface SectorEntry {
  plan: SectorPlan;
  /** The hero system, once built. */
  hero: HeroSystemView | null;
  gate: SectorGate | null;
  rebakeMs?: number;
  /** The bodies besides the hero system, once built. */
  bodies: SectorBody[];
}

/** The camera's view when a sector is asked for: a hero system frames its star in it. */
export interface SpawnView {
  vfov: number;
  aspect: number;
}

/** What stepped work is queued to (`Baker`). */
export interface StepQueue {
  task(steps: Steps, tag?: unknown): void;
  cancel(tag: unknown): void;
}

/** Steps of `steps` whose time (in the steps, not between them) adds up in `spent`. */
function* timed<T>(steps: Steps<T>, spent: { ms: number }, now: () => number): Steps<T> {
  for (;;) {
    const t0 = now();
    const r = steps.next();
    spent.ms += now() - t0;
    if (r.done) return r.value;
    yield;
  }
}

export class SectorSpawner {
  readonly entries = new Map<number, SectorEntry>();
  /** The last headline's build time, in milliseconds of work. */
  lastBakeMs = 0;

  constructor(
    private readonly c: {
      planner: SectorPlanner;
      roster: Pick<BodyRoster, 'build'>;
      queue: StepQueue;
      scene: THREE.Object3D;
      view: () => SpawnView;
      planHero: (plan: SectorPlan, view: SpawnView) => HeroSystemPlan | null;
      buildHero: (plan: HeroSystemPlan) => Steps<HeroSystemView>;
      /** A headline's build took `ms` of work. */
      baked?: (type: string, ms: number) => void;
      now?: () => number;
    },
  ) {}

  /** Spawns sector `idx` unless it exists: built at once, or (`deferred`) in steps over the next frames. */
  spawn(idx: number, deferred: boolean): void {
    if (this.entries.has(idx)) return;
    const entry: SectorEntry = { plan: this.c.planner.plan(idx), hero: null, gate: null, bodies: [] };
    this.entries.set(idx, entry);
    const steps = this.build(entry, this.c.view());
    if (deferred) this.c.queue.task(steps, idx);
    else drain(steps);
  }

  /** Removes and frees sector `idx`, with whatever of it is still being built. */
  prune(idx: number): void {
    const e = this.entries.get(idx);
    this.c.queue.cancel(idx);
    if (!e) return;
    this.entries.delete(idx);
    e.hero?.dispose();
    for (const b of e.bodies) {
      if (b.group) this.c.scene.remove(b.group);
      b.dispose();
    }
  }

  /**
   * A sector's build. Cut off by `prune` before its end, it leaves nothing on
   * the GPU: its objects were never drawn, and its bakes leave the queue.
   */
  private *build(entry: SectorEntry, view: SpawnView): Steps<void> {
    const { roster, scene } = this.c;
    const now = this.c.now ?? (() => performance.now());
    const { plan } = entry;
    const bodies = yield* roster.build(plan);
    const spent = { ms: 0 };
    const t0 = now();
    const hp = plan.headline === 'system' && plan.hero ? this.c.planHero(plan, view) : null;
    spent.ms += now() - t0;
    let hero: HeroSystemView | null = null;
    if (hp) {
      yield;
      hero = yield* timed(this.c.buildHero(hp), spent, now);
    }
    // The sector's objects join the scene together.
    entry.bodies = bodies;
    for (const b of bodies) if (b.group) scene.add(b.group);
    if (!hero || !hp) return;
    entry.hero = hero;
    entry.gate = new SectorGate(hero.group);
    Object.assign(plan.system!, hero.record);
    scene.add(hero.group);
    this.lastBakeMs = spent.ms;
    this.c.baked?.(hp.type, spent.ms);
  }
}
