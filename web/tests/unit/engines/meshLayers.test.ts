import { describe, expect, test } from 'vitest';
import * as THREE from 'three/webgpu';
import { splitStars, wrapCoord, pickStarColour } from '../../../src/js/space/Starfield';
import { trailGeometry, CometSystem, TRAIL_SEGMENTS } from '../../../src/js/space/CometSystem';
import { CelestialBodySystem, buildLandmarkBody } from '../../../src/js/space/CelestialBodySystem';
import { JourneyDirector, type Landmark } from '../../../src/js/space/JourneyDirector';
import { makeRng } from '../../../src/js/space/rng';
import { makePlanet } from '../../../src/js/space/bodies/raycast/raycastPlanet';
import { makeExotic } from '../../../src/js/space/bodies/raycast/raycastExotic';
import { makeStar } from '../../../src/js/space/bodies/raycast/raycastStar';

describe('star layers', () => {
  test.each([
    [1500, [450, 495, 555]],
    [3000, [900, 990, 1110]],
    [1, [0, 0, 1]],
    [0, [0, 0, 0]],
  ])('%i stars split as %j', (n, want) => expect(splitStars(n)).toEqual(want));

  test('wrapping moves a star a whole period and leaves the others alone', () => {
    expect(wrapCoord(100, 0, 1800)).toBe(100);
    expect(wrapCoord(-901, 0, 1800)).toBe(899);
    // Half a slab behind the march point: it reappears a whole slab ahead.
    expect(wrapCoord(1000 + 1301, 1000, 2600)).toBe(1000 + 1301 - 2600);
    expect(wrapCoord(5 * 2600 + 10, 0, 2600)).toBeCloseTo(10);
  });

  test('colour weights fall through to white', () => {
    expect(pickStarColour(0)).toEqual([0.94, 0.96, 1.0]);
    expect(pickStarColour(0.999)).toEqual([1.0, 0.9, 0.82]);
    expect(pickStarColour(1)).toEqual([1, 1, 1]);
  });
});

describe('comets', () => {
  test('the trail is dark at its tail and lies straight behind the head', () => {
    const g = trailGeometry(100, 4, [1, 0.9, 0.72]);
    const pos = g.getAttribute('position');
    const col = g.getAttribute('color');
    expect(pos.count).toBe(2 * (TRAIL_SEGMENTS + 1));
    for (let i = 0; i < pos.count; i++) {
      expect(pos.getX(i)).toBeLessThanOrEqual(0);
      expect(pos.getZ(i)).toBe(0);
    }
    expect(col.getX(pos.count - 1)).toBe(0);
    expect(col.getX(0)).toBe(1);
  });

  test('paused updates spawn nothing; a comet is freed at the end of its life', () => {
    const scene = new THREE.Scene();
    const c = new CometSystem(scene, makeRng('x:comets'));
    const cam = new THREE.Vector3();
    for (let i = 0; i < 10000; i++) c.update(0, 0, cam);
    expect(c.comets.length).toBe(0);
    let seen = 0;
    for (let i = 0; i < 60 * 45; i++) {
      c.update(0, 1 / 60, cam);
      seen = Math.max(seen, c.comets.length);
    }
    expect(seen).toBe(1);
    c.setEnabled(false);
    for (let i = 0; i < 60 * 10; i++) c.update(0, 1 / 60, cam);
    expect(c.comets.length).toBe(0);
    expect(scene.children.length).toBe(0);
  });
});

describe('bodies', () => {
  const kinds = (tree: THREE.Object3D) => {
    const out: string[] = [];
    tree.traverse((o) => out.push(o.type));
    return out.join(',');
  };

  test('factories check their inputs', () => {
    expect(() => makePlanet(makeRng('a'), 'moon')).toThrow('makePlanet (raycast): unknown type "moon" (expected one of terran, lava, ice, gas)');
    expect(() => makeExotic(makeRng('a'), 'quasar')).toThrow('makeExotic (raycast): unknown kind "quasar" (expected one of dwarf, neutron, ringed)');
    expect(() => makeExotic(null, 'dwarf')).toThrow('makeExotic (raycast): rng is required');
    expect(() => makeStar(undefined, 'G')).toThrow('makeStar (raycast): rng is required');
  });

  test('the same landmark builds the same body; a system never repeats a planet type', () => {
    for (let i = 0; i < 30; i++) {
      const a = buildLandmarkBody('system', makeRng('s:body:lm-' + i));
      const b = buildLandmarkBody('system', makeRng('s:body:lm-' + i));
      expect(kinds(a.root)).toBe(kinds(b.root));
      const planets = a.root.children.slice(1);
      expect(planets.length).toBeGreaterThanOrEqual(1);
      expect(planets.length).toBeLessThanOrEqual(3);
      const positions = planets.map((p) => p.position.toArray().join());
      expect(new Set(positions).size).toBe(planets.length);
    }
  });

  function fly(sys: CelestialBodySystem, d: JourneyDirector, from: number, to: number, step = 0.5) {
    for (let t = from; t <= to; t += step) sys.update(t, step, new THREE.Vector3(...d.sample(t).camPos));
  }

  test('bodies spawn ahead, are removed behind, and exotics switched off are dropped for good', () => {
    const d = new JourneyDirector('calyvane');
    const scene = new THREE.Scene();
    const sys = new CelestialBodySystem(scene, d, 'calyvane');
    const lms = d.landmarksInWindow(0, 3000);
    const hero = lms.find((l) => l.scale === 'hero') as Landmark;
    // A hero is pending long before it reaches its spawn distance of 1000 units.
    fly(sys, d, 0, hero.tSpawn - 150 + 1);
    expect(sys.pending.has(hero.id)).toBe(true);
    sys.setExoticEnabled(false);
    let maxActive = 0;
    for (let t = 0; t < 3000; t += 0.5) {
      sys.update(t, 0.5, new THREE.Vector3(...d.sample(t).camPos));
      maxActive = Math.max(maxActive, sys.active.size);
      for (const id of sys.active.keys()) expect(lms.find((l) => l.id === id)?.kind).not.toBe('exotic');
    }
    expect(maxActive).toBeGreaterThan(0);
    // Everything flown past is gone from the scene.
    const cz = d.sample(3000).camPos[2];
    for (const a of sys.active.values()) expect(a.z).toBeLessThanOrEqual(cz + 80);
    expect(scene.children.length).toBe(sys.active.size);
  });

  test('a landmark already passed after a large step is dropped unbuilt', () => {
    const d = new JourneyDirector('calyvane');
    const sys = new CelestialBodySystem(new THREE.Scene(), d, 'calyvane');
    const first = d.landmarksInWindow(0, 1000)[0];
    sys.update(0, 0, new THREE.Vector3(0, 0, 0));
    expect(sys.pending.has(first.id)).toBe(true);
    const far = first.tSpawn + 30;
    sys.update(far, 0, new THREE.Vector3(...d.sample(far).camPos));
    expect(sys.pending.has(first.id)).toBe(false);
    expect(sys.active.has(first.id)).toBe(false);
  });
});
