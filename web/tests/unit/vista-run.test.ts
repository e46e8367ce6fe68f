// The surface vista's run: its one-time decisions (whose draw order is part of
// every universe), the timeline's curves and the camera of the hold and exit.
import { describe, expect, test } from 'vitest';
import { Streams } from '../../src/js/space/lite/seed';
import {
  ASC_RISE, ASC_VEIL, FORM, SURF_EXIT_END, TV_SWAP, VISTA_PALS, coverAt, decideVista, domeFadeAt, surfaceAscent, surfaceHold,
  veilAt, vistaHoldOf, type V3, type VistaDecisions,
} from '../../src/js/space/lite/vista/run';
import type { OrbComposition, OrbitalPlanner } from '../../src/js/space/lite/vista/contract';

const round = (v: unknown): unknown =>
  typeof v === 'number' ? +v.toPrecision(7) : Array.isArray(v) ? v.map(round)
    : v && typeof v === 'object' ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, round(x)])) : v;

const dir = (p: V3, q: V3): V3 => {
  const d: V3 = [q[0] - p[0], q[1] - p[1], q[2] - p[2]];
  const l = Math.hypot(...d);
  return [d[0] / l, d[1] / l, d[2] / l];
};

describe('vista decisions', () => {
  test('golden record for a few seeds and sectors', async () => {
    const cases: [number, number, object][] = [
      [1, 3, {}], [42, 7, {}], [9001, 12, {}], [777, 5, { forceorbital: true }], [2024, 9, { forcevista: 4 }],
    ];
    const out = cases.map(([seed, sec, pins]) => ({ seed, sec, pins, d: round(decideVista(new Streams(seed), sec, { pins })) }));
    await expect(JSON.stringify(out, null, 1)).toMatchFileSnapshot('./__golden__/vista-decisions.json');
  });

  test('the first draws come from the sector vista streams, in order', () => {
    for (const [seed, sec] of [[5, 2], [123456, 40]]) {
      const S = new Streams(seed);
      const vr = S.tagged(0x715b, sec);
      const d = decideVista(S, sec);
      expect(d.palIdx).toBe(Math.floor(18 * vr()));
      expect(d.seedV).toBeCloseTo(100 * vr(), 12);
      expect(vistaHoldOf(S, sec)).toBeCloseTo(22 + 20 * S.tagged(0x401d, sec)(), 12);
      expect(d.shot.eye).toBeCloseTo(60 + 180 * S.tagged(0xca11, sec)(), 12);
      const h = vistaHoldOf(S, sec);
      expect(h).toBeGreaterThanOrEqual(22);
      expect(h).toBeLessThan(42);
    }
  });

  test('the palette pin is clamped to the table and changes no other draw', () => {
    const S = new Streams(99);
    const free = decideVista(S, 4);
    for (const [pin, want] of [[99, 17], [17.4, 17], [-3, 0], [6, 6]]) {
      const d = decideVista(S, 4, { pins: { forcevista: pin } });
      expect(d.palIdx).toBe(want);
      expect(d.pal).toBe(VISTA_PALS[want]);
      expect(d.seedV).toBe(free.seedV);
      expect(d.shot).toEqual(free.shot);
    }
  });

  test('night palettes are never moonless and light the ground by the moon', () => {
    const nights = VISTA_PALS.flatMap((p, i) => (p.kind === 2 ? [i] : []));
    expect(nights).toEqual([4, 13]);
    for (const forcevista of nights) {
      for (let sec = 0; sec < 40; sec++) {
        const d = decideVista(new Streams(7 + sec * 31), sec, { pins: { forcevista, forceorbital: false } });
        expect(d.moonless).toBe(false);
        expect(d.sky.moonR).toBeGreaterThan(0);
        expect(d.sdSun[1]).toBeLessThan(0);
        expect(d.keyDir[1]).toBeGreaterThan(0.09);
        const mt = d.moon.mt;
        expect(d.keyCol).toEqual([0.3 * mt, 0.34 * mt, 0.46 * mt]);
        // The key light is the moon's direction, lifted clear of the horizon.
        expect(Math.sign(d.keyDir[0])).toBe(Math.sign(Math.sin(d.moon.az)) || 0);
      }
    }
  });

  test('ocean palettes get the sea but no boulders or far ranges; rocky forms get boulders', () => {
    const oceans = VISTA_PALS.flatMap((p, i) => (p.kind === 4 ? [i] : []));
    expect(oceans).toEqual([6, 7, 15, 16]);
    for (const forcevista of oceans) {
      for (let sec = 0; sec < 20; sec++) {
        const d = decideVista(new Streams(300 + sec), sec, { pins: { forcevista, forceorbital: false } });
        expect(d.ground!.boulders).toBe(false);
        expect(d.sky.farK).toBe(0);
        expect(d.ground!.sea).toBe(0.191);
        expect(d.ground!.ocean).not.toBeNull();
        expect([FORM.dunes, FORM.hills]).toContain(d.form);
      }
    }
    const rocky = decideVista(new Streams(3), 1, { pins: { forcevista: 0, forceform: FORM.mesa, forceorbital: false } });
    expect(rocky.ground!.boulders).toBe(true);
    expect(rocky.sky.farK).toBeGreaterThan(0.5);
    expect(rocky.ground!.ocean).toBeNull();
  });

  test('orbital draws: shown on the surface without a rig, from the composition with one; giants and lava stay on the surface', () => {
    const S = new Streams(11);
    const fallback = decideVista(S, 2, { pins: { forceorbital: true } });
    expect(fallback.orbital).toBe(true);
    expect(fallback.surface).toBe(true);
    expect(fallback.ground).not.toBeNull();
    const comp = { side: 1, sunAz: 0.8, sunEl: 0.22, sunZ: -0.28 } as OrbComposition;
    const planner: OrbitalPlanner = () => comp;
    const orbit = decideVista(S, 2, { pins: { forceorbital: true }, planOrbital: planner });
    expect(orbit.surface).toBe(false);
    expect(orbit.deck).toBe(0);
    expect(orbit.sky.space).toBe(true);
    expect(orbit.sky.starK).toBe(1);
    expect(orbit.weather).toBeNull();
    expect(orbit.ground).toBeNull();
    const l = Math.hypot(0.8, 0.22, -0.28);
    expect(orbit.sdSun.map((v) => +v.toFixed(9))).toEqual([0.8 / l, 0.22 / l, -0.28 / l].map((v) => +v.toFixed(9)));
    // The orbital branch draws nothing the surface branch does not, before the ground's own draws.
    expect(orbit.seedV).toBe(fallback.seedV);
    expect(orbit.moon).toEqual(fallback.moon);
    for (const pin of [{ forcegiant: true }, { forcelava: true }]) {
      const d = decideVista(S, 2, { pins: { forceorbital: true, ...pin }, planOrbital: planner });
      expect(d.orbital).toBe(false);
      expect(d.surface).toBe(true);
    }
  });
});

describe('vista timeline and camera', () => {
  test('cover, veil and dome fade at their marks', () => {
    const rows: [number, number][] = [
      [coverAt(0), 0], [coverAt(0.25), 0.5], [coverAt(0.5), 1], [coverAt(1.15), 0], [coverAt(3), 0],
      [veilAt(TV_SWAP), 0.92], [domeFadeAt(0), 0], [domeFadeAt(ASC_RISE), 0.25], [domeFadeAt(ASC_RISE + ASC_VEIL), 0.3],
      [domeFadeAt(SURF_EXIT_END), 1],
    ];
    for (const [got, want] of rows) expect(got).toBeCloseTo(want, 9);
    expect(veilAt(0)).toBeLessThan(0.02);
    expect(veilAt(SURF_EXIT_END)).toBeLessThan(0.02);
    // No step in the dome's fade at the phase borders.
    for (const t of [ASC_RISE, ASC_RISE + ASC_VEIL]) expect(Math.abs(domeFadeAt(t - 1e-6) - domeFadeAt(t + 1e-6))).toBeLessThan(1e-4);
  });

  test("the exit's first frame is the hold's last, in position and orientation", () => {
    for (let sec = 0; sec < 30; sec++) {
      const S = new Streams(1000 + sec);
      const d: VistaDecisions = decideVista(S, sec, { pins: { forceorbital: false } });
      const hold = vistaHoldOf(S, sec);
      const floor = 100 + 17 * sec;
      const th = hold - 0.5;
      const a = surfaceHold(d.shot, floor, th);
      const b = surfaceAscent(d.shot, floor, th, 0);
      for (let i = 0; i < 3; i++) expect(b.pos[i]).toBeCloseTo(a.pos[i], 9);
      const da = dir(a.pos, a.look);
      const db = dir(b.pos, b.look);
      for (let i = 0; i < 3; i++) expect(db[i]).toBeCloseTo(da[i], 9);
      // By the handoff the ascent has levelled onto the flight's straight −z gaze at the rise's top.
      const top = surfaceAscent(d.shot, floor, th + ASC_RISE + ASC_VEIL, ASC_RISE + ASC_VEIL);
      expect(top.pos[0]).toBeCloseTo(0, 9);
      expect(top.pos[1]).toBeCloseTo(1500, 9);
      expect(dir(top.pos, top.look)[2]).toBeCloseTo(-1, 2);
    }
  });

  test('the descent lands smoothly on the walk', () => {
    const d = decideVista(new Streams(5), 5, { pins: { forceorbital: false } });
    const before = surfaceHold(d.shot, 300, 5 - 1e-4);
    const after = surfaceHold(d.shot, 300, 5 + 1e-4);
    for (let i = 0; i < 3; i++) expect(Math.abs(after.pos[i] - before.pos[i])).toBeLessThan(0.05);
    const start = surfaceHold(d.shot, 300, 0);
    expect(start.pos[1] - 300 - d.shot.eye).toBeCloseTo(2100, 6);
    expect(start.gate).toBe(0);
    expect(after.gate).toBe(1);
  });

  test('a crater and an alpine landing with the same shot put the eye as high above their own floors', () => {
    const S = new Streams(64);
    const crater = decideVista(S, 8, { pins: { forcevista: 0, forceform: FORM.crater, forceorbital: false } });
    const alpine = decideVista(S, 8, { pins: { forcevista: 0, forceform: FORM.alpine, forceorbital: false } });
    expect(crater.form).toBe(FORM.crater);
    expect(alpine.form).toBe(FORM.alpine);
    expect(crater.shot).toEqual(alpine.shot);
    for (const th of [8, 15.5, 20]) {
      const c = surfaceHold(crater.shot, 140, th);
      const a = surfaceHold(alpine.shot, 610, th);
      expect(c.pos[1] - 140).toBeCloseTo(a.pos[1] - 610, 9);
      expect(c.pos[1] - 140).toBeGreaterThan(crater.shot.eye - 23);
    }
  });
});
