import { describe, expect, test } from 'vitest';
import { seedFromText } from '../../../src/js/space/lite/seed';
import { Regions } from '../../../src/js/space/lite/regions';
import { SectorPlanner, type PlannerOptions } from '../../../src/js/space/lite/sectorPlan';

const planner = (seed: string, opts: PlannerOptions = {}) => new SectorPlanner(new Regions(seedFromText(seed)), opts);
const planRun = (p: SectorPlanner, n: number) => Array.from({ length: n }, (_, i) => p.plan(i));

describe('spawn plan golden', () => {
  test('three seeds over 30 sectors', async () => {
    const plans = Object.fromEntries(['calyvane', '123', 'void-0b1acef0'].map((s) => [s, planRun(planner(s), 30)]));
    await expect(JSON.stringify(plans, null, 1)).toMatchFileSnapshot('./__golden__/spawn-plan.json');
  });

  test('the plan is a pure function of the seed and the spawn order', () => {
    expect(planRun(planner('abc'), 40)).toEqual(planRun(planner('abc'), 40));
    expect(planRun(planner('abc'), 40)).not.toEqual(planRun(planner('abd'), 40));
  });
});

describe('sector rules', () => {
  test('sector 0 has no headline and counts as empty for the small-body boost', () => {
    for (const seed of ['a', 'b', 'c', '1', '2', 'calyvane']) {
      const p = planner(seed).plan(0);
      expect(p.headline).toBeNull();
      expect(p.event).toBeNull();
      expect(p.empty).toBe(true);
      expect(p.emptyBoost).toBe(true);
    }
    for (const ft of ['wormhole', 'rogue', 'starbirth']) {
      expect(planner('x', { urlForce: ft }).plan(0).event).toBeNull();
    }
  });

  test('the peek replays exactly the draws of the real spawn', () => {
    for (const seed of ['calyvane', '77', 'zz']) {
      const p = planner(seed);
      for (let i = 1; i < 200; i++) {
        const plan = p.plan(i);
        const peek = p.sectorPeek(i);
        expect(peek.empty).toBe(plan.empty);
        if (!plan.empty) expect(peek.bh).toBe(plan.bhRoll);
      }
    }
  });

  test('two adjacent black-hole candidates suppress each other; an empty neighbour does not', () => {
    let pairs = 0;
    let singles = 0;
    for (let s = 0; s < 60 && (pairs < 2 || singles < 2); s++) {
      const p = planner(`bh${s}`);
      for (let i = 1; i < 400; i++) {
        const plan = p.plan(i);
        if (plan.bhRoll === null || plan.bhRoll >= 0.06) continue;
        const left = p.sectorPeek(i - 1).bh;
        const right = p.sectorPeek(i + 1).bh;
        if (left < 0.06 || right < 0.06) {
          expect(plan.headline).not.toBe('blackhole');
          pairs++;
        } else {
          expect(plan.headline).toBe('blackhole');
          expect(plan.system!.type).toBe('blackhole');
          singles++;
        }
      }
    }
    expect(pairs).toBeGreaterThan(0);
    expect(singles).toBeGreaterThan(0);
  });

  test('with exotic bodies off the draws are still taken: only the switched branches change', () => {
    const on = planRun(planner('calyvane'), 120);
    const off = planRun(planner('calyvane', { settings: { exoticOn: false } }), 120);
    let changed = 0;
    for (let i = 0; i < 120; i++) {
      const a = on[i];
      const b = off[i];
      expect([b.comet, b.meteors, b.rock, b.cluster, b.jump, b.sysRoll, b.empty, b.bhRoll]).toEqual(
        [a.comet, a.meteors, a.rock, a.cluster, a.jump, a.sysRoll, a.empty, a.bhRoll]);
      expect(['blackhole', 'pulsar', 'protodisc', 'neutron', 'magnetar']).not.toContain(b.headline);
      if (a.headline !== b.headline) changed++;
    }
    expect(changed).toBeGreaterThan(0);
  });

  test('comets switched off take no comet draws, and the peek follows', () => {
    const p = planner('calyvane', { settings: { cometsOn: false } });
    for (let i = 1; i < 100; i++) {
      const plan = p.plan(i);
      expect(plan.comet).toBeNull();
      expect(p.sectorPeek(i).empty).toBe(plan.empty);
    }
  });

  test('a preset black hole lands in sector 0, then the seed alone decides', () => {
    let cleared = 0;
    const preset = planner('calyvane', { preset: 'blackhole', onPresetCleared: () => cleared++ });
    const plain = planner('calyvane');
    const first = preset.plan(0);
    expect(first.headline).toBe('blackhole');
    expect(first.diveZ).not.toBeNull();
    expect(cleared).toBe(1);
    plain.plan(0);
    for (let i = 1; i < 30; i++) expect(preset.plan(i)).toEqual(plain.plan(i));
    expect(cleared).toBe(1);
  });

  test('a preset lava world is the hero of sector 0', () => {
    let cleared = 0;
    const p = planner('nova-1a2b3c4d', { preset: 'lava', onPresetCleared: () => cleared++ });
    const first = p.plan(0);
    expect(first.headline).toBe('system');
    expect(first.system!.type).toBe('lava');
    expect(cleared).toBe(1);
    expect(p.preset).toBeNull();
  });

  // A force type the spawner does not know (a typo, a pin of the galaxy
  // billboard) is no force at all: the universe is the seed's own.
  test.each([
    ['bogus', 'urlForce'], ['Pulsar', 'urlForce'], ['quasar', 'urlForce'], [' vista', 'urlForce'],
    ['bogus', 'preset'], ['quasar', 'preset'],
  ] as const)('an unrecognised %j as %s leaves every sector as it was', (ft, kind) => {
    let cleared = 0;
    const forced = planner('calyvane', { [kind]: ft, onPresetCleared: () => cleared++ });
    expect(forced.urlForce).toBeNull();
    expect(forced.preset).toBeNull();
    expect(planRun(forced, 30)).toEqual(planRun(planner('calyvane'), 30));
    expect(cleared).toBe(0);
  });

  test('a URL force type forces every sector and is never cleared', () => {
    const p = planner('x', { urlForce: 'pulsar' });
    for (let i = 0; i < 10; i++) expect(p.plan(i).headline).toBe('pulsar');
  });

  test('headline bodies sit between 35 % and 75 % of their sector; the hero clears 2.2 radii', () => {
    const p = planner('calyvane');
    for (let i = 0; i < 300; i++) {
      const plan = p.plan(i);
      if (!plan.system) continue;
      const frac = -plan.system.zP / 7000 - i;
      expect(frac >= 0.35 && frac < 0.75).toBe(true);
      expect(plan.system.holdD).toBeCloseTo(450 * (0.6 + 0.9 * plan.pace), 9);
      if (plan.hero) {
        const { xP, yP } = plan.system;
        expect(Math.hypot(xP!, yP!)).toBeGreaterThanOrEqual(2.2 * plan.hero.pRad - 1e-9);
        expect(plan.system.dwellD >= 700 && plan.system.dwellD < 2500).toBe(true);
      }
    }
  });

  test('consecutive hero types repeat only when the re-draw repeats', () => {
    const p = planner('types');
    let prev: string | null = null;
    let repeats = 0;
    let systems = 0;
    for (let i = 0; i < 600; i++) {
      const plan = p.plan(i);
      if (!plan.hero) continue;
      systems++;
      if (plan.hero.drawnType === prev) repeats++;
      prev = plan.hero.drawnType;
    }
    expect(systems).toBeGreaterThan(100);
    expect(repeats / systems).toBeLessThan(0.03);
  });
});
