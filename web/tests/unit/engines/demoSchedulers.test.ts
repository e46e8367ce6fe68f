import { describe, expect, test } from 'vitest';
import { DemoCloudField, foldHue } from '../../../src/js/space/demo/DemoCloudField';
import { DemoBodyScheduler, describeLandmark } from '../../../src/js/space/demo/DemoBodyScheduler';
import { nearestCadence, gapScaleFor } from '../../../src/js/space/demo/DemoSpaceEngine';
import { skyTypeDraw, skyTypeFor } from '../../../src/js/space/demo/demoSkyBake';
import { JourneyDirector } from '../../../src/js/space/JourneyDirector';
import { makeRng } from '../../../src/js/space/rng';

describe('demo engine settings', () => {
  test.each([
    [45, 30], [22, 20], [27, 24], [50, 60], [17.5, 15], [0, 15], [1000, 60], [NaN, 60], ['30', 60],
  ])('frame cap %s gives %i', (n, want) => expect(nearestCadence(n)).toBe(want));

  test('density scales the cloud gaps: 0 doubles, 0.5 keeps, 1 halves', () => {
    expect([0, 0.5, 1, -3, 9].map(gapScaleFor)).toEqual([2, 1, 0.5, 2, 0.5]);
  });
});

describe('cloud field', () => {
  test('same seed, same clouds; at most six, nearest first; entries reused', () => {
    const a = new DemoCloudField('calyvane');
    const b = new DemoCloudField('calyvane');
    let most = 0;
    for (let z = 0; z > -60000; z -= 40) {
      const x = a.active(z);
      const y = b.active(z);
      expect(x.map((c) => ({ ...c }))).toEqual(y.map((c) => ({ ...c })));
      most = Math.max(most, x.length);
      for (let i = 1; i < x.length; i++) expect(Math.abs(z - x[i - 1].z)).toBeLessThanOrEqual(Math.abs(z - x[i].z));
      for (const c of x) expect(c.fade).toBeGreaterThan(0.003);
    }
    expect(most).toBeGreaterThan(0);
    expect(most).toBeLessThanOrEqual(6);
    // The schedule is cut behind the camera: it stays bounded on a long flight.
    expect(a.schedule.length).toBeLessThan(20);
    const list = a.active(-60000);
    expect(a.active(-60000)).toBe(list);
  });

  test('a gap scale changes only clouds generated afterwards', () => {
    const a = new DemoCloudField('s');
    const b = new DemoCloudField('s');
    const before = (a.active(0), a.schedule.map((c) => c.z));
    b.active(0);
    b.setGapScale(gapScaleFor(0));
    b.active(-3000);
    const kept = before.filter((z) => z <= -3000 + 1380);
    expect(b.schedule.slice(0, kept.length).map((c) => c.z)).toEqual(kept);
    const fresh = b.schedule.slice(kept.length - 1);
    for (let i = 1; i < fresh.length; i++) expect(fresh[i - 1].z - fresh[i].z).toBeGreaterThanOrEqual(1100);
  });

  test('hue fold keeps clouds out of the muddy band', () => {
    expect([0.05, 0.1, 0.3, 0.5, 1.2].map(foldHue).map((v) => +v.toFixed(3))).toEqual([0.05, 0.06, 0.45, 0.5, 0.06]);
  });
});

describe('body scheduler', () => {
  test('same seed, same bodies; at most ten, nearest first; exotics and comets gated', () => {
    const d1 = new JourneyDirector('calyvane');
    const a = new DemoBodyScheduler('calyvane', d1);
    const b = new DemoBodyScheduler('calyvane', new JourneyDirector('calyvane'));
    const noExotic = new DemoBodyScheduler('calyvane', new JourneyDirector('calyvane'));
    let comets = 0;
    let seen = 0;
    for (let z = 0; z > -80000; z -= 50) {
      const x = a.active(z, true, true).map((s) => ({ ...s, tint: [...s.tint], light: [...s.light] }));
      const y = b.active(z, true, true).map((s) => ({ ...s, tint: [...s.tint], light: [...s.light] }));
      expect(x).toEqual(y);
      expect(x.length).toBeLessThanOrEqual(10);
      for (let i = 1; i < x.length; i++) expect(Math.abs(z - x[i - 1].z)).toBeLessThanOrEqual(Math.abs(z - x[i].z));
      comets += x.filter((s) => s.type === 8).length;
      seen += x.length;
      const nx = noExotic.active(z, false, false);
      expect(nx.some((s) => s.type === 8)).toBe(false);
      expect(nx.some((s) => s.type === 5 || s.type === 6)).toBe(false);
    }
    expect(seen).toBeGreaterThan(0);
    expect(comets).toBeGreaterThan(0);
    // Caches stay bounded on a long flight.
    expect(a.descriptors.size).toBeLessThanOrEqual(64 + 40);
    expect(a.comets.length).toBeLessThan(20);
  });

  test('a system of planets never repeats a type', () => {
    const d = new JourneyDirector('x');
    for (const lm of d.landmarksInWindow(0, 60000).filter((l) => l.kind === 'system')) {
      const types = describeLandmark(d, 'x', lm).orbits.map((o) => o.type);
      expect(new Set(types).size).toBe(types.length);
    }
  });
});

describe('sky types', () => {
  test('a region whose draw repeats the previous effective type takes the other', () => {
    for (const seed of ['calyvane', 'a', 'b', 'nova']) {
      for (let g = 1; g < 60; g++) {
        const t = skyTypeFor(makeRng, seed, g);
        let prev = skyTypeDraw(makeRng, seed, g - 1, 0);
        if (g > 1 && skyTypeDraw(makeRng, seed, g - 2, 0) === prev) prev = skyTypeDraw(makeRng, seed, g - 1, 1, prev);
        expect(t).not.toBe(prev);
        expect(['MINIMAL', 'GALAXY']).toContain(t);
      }
    }
  });
});
