// The orbital vista's composition and choreography: the draws in order, the
// planet type, the shot pin, the far-plane budget through arrival, hold and
// departure, the moon's place in the frame, and the exit's end.
import { describe, expect, test } from 'vitest';
import * as THREE from 'three';
import { Streams } from '../../src/js/space/lite/seed';
import type { OrbitalPlanner, OrbitalRigFactory, OrbComposition, RGB } from '../../src/js/space/lite/vista/contract';
import {
  ORB_FAR, ORB_IN, ORB_MOON_R, ORB_RECEDE_END, ORB_X_END, SHOTS, createOrbitalRig, orbCrestPos, orbExitFrame, orbHoldFrame,
  orbHueTurn, orbMoonCharacter, orbRadius, orbReach, orbRingScale, orbSinkAngle, orbSunDir, planOrbitalComposition,
  type OrbFrame,
} from '../../src/js/space/lite/vista/orbital';

// The module meets the run through the shared types.
const planner: OrbitalPlanner = planOrbitalComposition;
const factory: OrbitalRigFactory = createOrbitalRig;
void factory;

const GREY: RGB = [0.5, 0.5, 0.5];
const RED: RGB = [0.85, 0.25, 0.08];
const free = { forceorbshot: null };

/** Every universe/sector/kind combination the sweeps walk. */
function* cases(n: number): Generator<{ S: Streams; sec: number; kind: number; c: OrbComposition; R: number }> {
  for (let i = 1; i <= n; i++) {
    const S = new Streams(Math.imul(i, 0x9e3779b1) >>> 0);
    for (let sec = 0; sec < 3; sec++) {
      for (const kind of [0, 2, 3]) {
        yield { S, sec, kind, c: planner(S, sec, kind, GREY, free), R: orbRadius(S.SEED) };
      }
    }
  }
}

const len = (v: number[]) => Math.hypot(...v);
const HOLD_TIMES = [0, 0.5, 1, 2, 3, 4, 6, 8, 12, 20, 30, 41.5];
const EXIT_TIMES = [0, 0.5, 1, 2, 3, 3.5, 4, 4.2, 4.6, 4.99];

describe('orbital composition', () => {
  test('golden for a few seeds', async () => {
    const round = (o: object) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, typeof v === 'number' ? +v.toFixed(6) : v]));
    const g: Record<string, unknown> = {};
    for (const seed of [1, 123456789, 0xdeadbeef]) {
      const S = new Streams(seed);
      g[seed] = {
        R: orbRadius(seed), ringScale: +orbRingScale(seed).toFixed(6), moon: orbMoonCharacter(seed).icy ? 'icy' : 'basalt',
        shots: [0, 1, 2, 7].map((sec) => round(planOrbitalComposition(S, sec, sec % 4, sec === 1 ? RED : GREY, free))),
      };
    }
    await expect(JSON.stringify(g, null, 1)).toMatchFileSnapshot('./__golden__/vista-orbital.json');
  });

  test('draws in order from the tagged stream 0x0B0C', () => {
    const S = new Streams(424242);
    const u = Array.from({ length: 16 }, S.tagged(0x0b0c, 5));
    const c = planOrbitalComposition(S, 5, 0, GREY, free);
    expect(c.side).toBe(u[0] < 0.5 ? -1 : 1);
    expect(c.framing).toBe(Math.floor(4 * u[1]));
    const shot = SHOTS[c.framing];
    expect(c.pyK).toBeCloseTo((0.58 + 0.28 * u[3]) * shot.py, 12);
    // px and pz may be pulled in together by the budget; their ratio is the draw's.
    expect(c.px / c.pz).toBeCloseTo(((560 + 680 * u[4]) * c.side) / (-orbRadius(S.SEED) * (1.55 + 0.7 * u[2]) * shot.pk), 12);
    expect([c.mAz, c.mEl, c.mS]).toEqual([0.3 + 0.36 * u[5], -0.46 + 0.32 * u[6], 0.3 * 8 ** u[7]]);
    expect(c.mDist).toBeCloseTo((ORB_MOON_R * c.mS) / Math.tan((0.16 + 0.14 * u[8]) * shot.ak), 9);
    expect([c.rx, c.ry, c.rz]).toEqual([u[9], u[10], u[11]].map((v) => 2 * Math.PI * v));
    expect([c.sunAz, c.sunEl, c.sunZ]).toEqual([0.45 + 0.7 * u[12], 0.08 + 0.28 * u[13], -0.445 + 0.33 * u[14]]);
  });

  test('the planet type follows the palette', () => {
    const S = new Streams(77);
    const lavaRoll = (sec: number) => S.tagged(0x1a7a, sec)() < 0.5;
    const secs = Array.from({ length: 12 }, (_, i) => i);
    for (const sec of secs) {
      expect(planner(S, sec, 2, RED, free).type).toBe(2);
      expect(planner(S, sec, 3, GREY, free).type).toBe(3);
      expect(planner(S, sec, 0, GREY, free).type).toBe(0);
      expect(planner(S, sec, 0, RED, free).type).toBe(lavaRoll(sec) ? 1 : 0);
    }
    // Both outcomes of the lava roll occur over these sectors.
    expect(new Set(secs.map(lavaRoll)).size).toBe(2);
  });

  test('a shot pin changes nothing but the framing and what it scales', () => {
    const drawn = ['side', 'mAz', 'mEl', 'mS', 'rx', 'ry', 'rz', 'sunAz', 'sunEl', 'sunZ', 'type'] as const;
    for (const { S, sec, kind, c } of cases(12)) {
      expect(planner(S, sec, kind, GREY, { forceorbshot: c.framing })).toEqual(c);
      for (const pin of [0, 1, 2, 3]) {
        const p = planner(S, sec, kind, GREY, { forceorbshot: pin });
        expect(p.framing).toBe(pin);
        for (const k of drawn) expect(p[k]).toBe(c[k]);
      }
    }
    // Out-of-range pins are held to the four framings.
    const S = new Streams(9);
    expect(planner(S, 0, 0, GREY, { forceorbshot: 9 }).framing).toBe(3);
    expect(planner(S, 0, 0, GREY, { forceorbshot: -2 }).framing).toBe(0);
  });

  test('logs the shot', () => {
    const lines: string[] = [];
    const c = planOrbitalComposition(new Streams(31337), 2, 0, GREY, free, (l) => lines.push(l));
    expect(lines).toEqual([`orbital vista: shot ${c.framing} side ${c.side} moonR ${Math.round(420 * c.mS)}`]);
    expect(lines[0]).toMatch(/^orbital vista: shot [0-3] side -?1 moonR \d+$/);
  });

  test('the hue turn stays within ±0.22 rad', () => {
    for (const s of [0, 0.5, 1, 37.3, 99.99]) expect(Math.abs(orbHueTurn(s))).toBeLessThanOrEqual(0.22);
  });
});

/** How far each part of the rig reaches from the camera in a frame. */
function farthest(f: OrbFrame, c: OrbComposition, R: number, ringScale: number): number {
  const body = c.type === 3 ? orbReach(c, R, ringScale).ring : 1.075 * R;
  return Math.max(len(f.planet) + body, len(f.crest), len(f.moon) + 1.3 * ORB_MOON_R * c.mS);
}

describe('orbital choreography', () => {
  test('no part of the rig lies beyond the far plane during arrival, hold and departure', () => {
    let worst = 0;
    for (const { S, c, R } of cases(60)) {
      const rs = orbRingScale(S.SEED);
      for (const th of HOLD_TIMES) worst = Math.max(worst, farthest(orbHoldFrame(c, R, th), c, R, rs));
      const last = orbHoldFrame(c, R, 30);
      const sink = orbSinkAngle(c, R, rs, last, Math.PI / 6);
      for (const te of EXIT_TIMES) worst = Math.max(worst, farthest(orbExitFrame(c, R, last, te, sink), c, R, rs));
    }
    expect(worst).toBeLessThan(ORB_FAR);
  });

  test('the arrival eases in from afar and settles by ORB_IN', () => {
    for (const { c, R } of cases(4)) {
      expect(orbHoldFrame(c, R, 0).ak).toBeCloseTo(c.akIn, 12);
      expect(orbHoldFrame(c, R, ORB_IN).ak).toBe(1);
      expect(c.akIn).toBeGreaterThanOrEqual(1);
      expect(c.akIn).toBeLessThanOrEqual(2.5);
    }
  });

  test('the moon never sits above the frame centre', () => {
    const cam = new THREE.PerspectiveCamera(60, 16 / 9, 1, ORB_FAR);
    for (const { c, R } of cases(60)) {
      for (const th of HOLD_TIMES) {
        const f = orbHoldFrame(c, R, th);
        cam.position.set(0, 0, 0);
        cam.lookAt(...f.look);
        cam.updateMatrixWorld();
        const m = new THREE.Vector3(...f.moon).applyMatrix4(cam.matrixWorldInverse);
        expect(m.y).toBeLessThan(0);
        expect(m.z).toBeLessThan(0);
      }
    }
  });

  test('the crest sun sits just off the limb on the lit side', () => {
    for (const { c, R } of cases(4)) {
      const f = orbHoldFrame(c, R, 10);
      const off = f.crest.map((v, i) => v - f.planet[i]);
      expect(len(off)).toBeCloseTo(Math.hypot(1.04 * R, 0.12 * R), 6);
      const sun = orbSunDir(c);
      expect(off[0] * sun[0] + off[1] * sun[1] + off[2] * sun[2]).toBeGreaterThan(0);
    }
    // A sun straight behind the planet still leaves the crest off the limb.
    const lifted = orbCrestPos([0, 0, -5000], 1000, [0, 0, -1]);
    expect(lifted[1]).toBeCloseTo(1040, 6);
  });

  test('the exit starts where the hold left off and ends with the moon gone and the rig out of frame', () => {
    const cam = new THREE.PerspectiveCamera(60, 16 / 9, 1, ORB_FAR);
    const frustum = new THREE.Frustum();
    const m = new THREE.Matrix4();
    for (const { S, c, R } of cases(60)) {
      const rs = orbRingScale(S.SEED);
      const last = orbHoldFrame(c, R, 27.3);
      const sink = orbSinkAngle(c, R, rs, last, Math.PI / 6);
      const e0 = orbExitFrame(c, R, last, 0, sink);
      for (const k of ['planet', 'crest', 'moon'] as const) e0[k].forEach((v, i) => expect(v).toBeCloseTo(last[k][i], 6));
      expect(e0.moonFade).toBe(1);
      expect(orbExitFrame(c, R, last, ORB_X_END, sink).moonFade).toBe(0);
      // From the end of the burn until the rig is hidden, nothing of it is in the flight's
      // frame, whatever the flight's sway, roll and cursor lean.
      for (const te of [ORB_RECEDE_END, 4.6, 4.99]) {
        const f = orbExitFrame(c, R, last, te, sink);
        for (const [lx, ly, roll] of [[0, 0, 0], [36, -23, 0.014], [-36, 23, -0.014]]) {
          cam.position.set(0, 0, 0);
          cam.up.set(Math.sin(roll), Math.cos(roll), 0);
          cam.lookAt(lx, ly, -600);
          cam.updateMatrixWorld();
          frustum.setFromProjectionMatrix(m.multiplyMatrices(cam.projectionMatrix, cam.matrixWorldInverse));
          const body = c.type === 3 ? orbReach(c, R, rs).ring : 1.075 * R;
          expect(frustum.intersectsSphere(new THREE.Sphere(new THREE.Vector3(...f.planet), body))).toBe(false);
          expect(frustum.intersectsSphere(new THREE.Sphere(new THREE.Vector3(...f.crest), 1300))).toBe(false);
        }
      }
    }
  });
});
