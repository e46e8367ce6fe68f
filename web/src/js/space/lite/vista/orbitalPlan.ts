// The orbital vista's numbers: the per-universe bodies, the four framings, the
// per-vista composition with its far-plane budget, and where the rig sits at
// every moment of the arrival, the hold and the departure. Plain arithmetic on
// records, so the whole choreography can be checked without a GPU.
import { hash2, mulberry32, type Stream, type Streams } from '../seed';
import type { OrbComposition, RGB } from './contract';

export const ORB_MOON_R = 420;
export const ORB_RING_IN = 1.4;
export const ORB_RING_OUT = 2.35;
/** Arrival, sky cross-fade, departure burn and exit end, in seconds. */
export const ORB_IN = 8.0;
export const ORB_X_FADE = 3.5;
export const ORB_RECEDE_END = 4.2;
export const ORB_X_END = 5.0;
export const ORB_DRIFT_X = 220;
export const ORB_DRIFT_Z = 160;
export const ORB_MOON_DRIFT = 45;
/** The camera's far plane and the share of it the rig may reach. */
export const ORB_FAR = 20000;
export const ORB_BUDGET = 0.92 * ORB_FAR;
/** Seconds of the gaze's turn from the planet to the flight's heading at the exit. */
export const ORB_GAZE_T = 2.5;
/** Seconds over which the moon dissolves before the exit ends. */
export const ORB_MOON_FADE = 1.8;

export interface Shot {
  /** Distance factor. */
  pk: number;
  /** Depth of the limb in the frame. */
  py: number;
  /** The moon's share of the frame. */
  ak: number;
}

/** 0 signature, 1 low pass over the limb, 2 far (the whole disc small), 3 close-up on the moon. */
export const SHOTS: readonly Shot[] = [
  { pk: 1.0, py: 1.0, ak: 1.0 },
  { pk: 0.62, py: 1.34, ak: 0.78 },
  { pk: 2.55, py: 0.56, ak: 0.62 },
  { pk: 1.85, py: 0.74, ak: 1.55 },
];

const frac1000 = (h: number) => (h % 1000) / 1000;

/** The orbital planet's radius of a universe. */
export const orbRadius = (SEED: number) => 1350 + Math.floor(650 * frac1000(hash2(SEED, 0x0bb4)));

/** The ring's uniform scale of a universe. */
export const orbRingScale = (SEED: number) => 0.85 + 0.35 * frac1000(hash2(SEED, 0x0bb3));

export interface MoonCharacter {
  icy: boolean;
  ocean: RGB;
  low: RGB;
  high: RGB;
  ice: RGB;
  /** Bake size of its surface at load. */
  size: number;
  /** Seed of the stream its bake parameters are drawn from. */
  bakeSeed: number;
}

/** The foreground moon's character, chosen once per universe. */
export function orbMoonCharacter(SEED: number): MoonCharacter {
  if (hash2(SEED, 0x0bb6) % 2 === 1) {
    return {
      icy: true, ocean: [0.3, 0.32, 0.36], low: [0.52, 0.55, 0.6], high: [0.78, 0.8, 0.84], ice: [0.9, 0.92, 0.95],
      size: 1024, bakeSeed: hash2(SEED, 0x0bb5),
    };
  }
  return {
    icy: false, ocean: [0.035, 0.032, 0.03], low: [0.085, 0.08, 0.074], high: [0.19, 0.175, 0.16], ice: [0.26, 0.245, 0.225],
    size: 1536, bakeSeed: hash2(SEED, 0x0bb0),
  };
}

/** The stream the moon is carved with once at load. */
export const orbMoonLoadStream = (SEED: number): Stream => mulberry32(hash2(SEED, 0x0bb7));

/** Draws the composition takes from its stream before the moon's re-carving continues it. */
export const ORB_COMP_DRAWS = 15;

/** The composition's stream, advanced past the composition: the moon's per-vista carving. */
export function orbMoonCarveStream(streams: Streams, sector: number): Stream {
  const vo = streams.tagged(0x0b0c, sector);
  for (let i = 0; i < ORB_COMP_DRAWS; i++) vo();
  return vo;
}

/** The stream of a gas giant's ring: four strip draws, then the two tilt draws. */
export const orbRingStream = (streams: Streams, sector: number): Stream =>
  mulberry32(hash2(hash2(streams.SEED, 0x0b19), sector));

export interface OrbReach {
  ring: number;
  moon: number;
  drift: number;
  base: number;
}

/** How far each part of the rig reaches from the camera at unit distance factor. */
export function orbReach(c: OrbComposition, R: number, ringScale: number): OrbReach {
  return {
    ring: c.type === 3 ? ORB_RING_OUT * R * ringScale : 1.1 * R,
    moon: 1.3 * ORB_MOON_R * c.mS + ORB_MOON_DRIFT,
    drift: Math.max(ORB_DRIFT_X, ORB_DRIFT_Z),
    base: Math.hypot(c.px, c.pz * c.pyK, c.pz),
  };
}

const clamp = (v: number, a: number, b: number) => Math.min(b, Math.max(a, v));

/**
 * The composition of one orbital vista: fifteen draws in a fixed order from the
 * sector's tagged stream, the planet type, then the far-plane budget. A shot
 * pin replaces the framing after its draw, so nothing else moves with it.
 */
export function planOrbitalComposition(
  streams: Streams,
  sector: number,
  kind: number,
  horizon: RGB,
  pins: { forceorbshot: number | null },
  log?: (line: string) => void,
): OrbComposition {
  const R = orbRadius(streams.SEED);
  const vo = streams.tagged(0x0b0c, sector);
  const side: 1 | -1 = vo() < 0.5 ? -1 : 1;
  let framing = Math.floor(4 * vo());
  const pin = pins.forceorbshot;
  if (pin !== null && pin !== undefined && Number.isFinite(pin)) framing = clamp(Math.round(pin), 0, 3);
  const shot = SHOTS[framing];
  let pz = -R * (1.55 + 0.7 * vo()) * shot.pk;
  const pyK = (0.58 + 0.28 * vo()) * shot.py;
  let px = (560 + 680 * vo()) * side;
  const mAz = 0.3 + 0.36 * vo();
  const mEl = -0.46 + 0.32 * vo();
  const mS = 0.3 * Math.pow(8, vo());
  const app = (0.16 + 0.14 * vo()) * shot.ak;
  const mDist = (ORB_MOON_R * mS) / Math.tan(app);
  const rx = 2 * Math.PI * vo();
  const ry = 2 * Math.PI * vo();
  const rz = 2 * Math.PI * vo();
  const sunAz = 0.45 + 0.7 * vo();
  const sunEl = 0.08 + 0.28 * vo();
  const sunZ = -0.445 + 0.33 * vo();
  let type = 0;
  if (kind === 2) type = 2;
  else if (kind === 3) type = 3;
  else if (horizon[0] > horizon[2] + 0.15 && streams.tagged(0x1a7a, sector)() < 0.5) type = 1;

  const c: OrbComposition = {
    side, framing, pz, pyK, px, mAz, mEl, mS, mDist, rx, ry, rz, sunAz, sunEl, sunZ, type, akIn: 1, recK: 0,
  };
  const reach = orbReach(c, R, orbRingScale(streams.SEED));
  const budget = ORB_BUDGET;
  if ((reach.base + reach.ring + reach.drift) * 1.25 > budget && budget / 1.25 > reach.ring + reach.drift) {
    const k = Math.min(1, (budget / 1.25 - reach.ring - reach.drift) / Math.max(1, reach.base));
    px *= k;
    pz *= k;
    c.px = px;
    c.pz = pz;
    reach.base = Math.hypot(px, pz * pyK, pz);
  }
  const room = budget / Math.max(reach.base + reach.ring + reach.drift, mDist + reach.moon, 1);
  c.akIn = clamp(room, 1, 2.5);
  c.recK = Math.min(2.6, Math.max(0, room - 1));
  log?.(`orbital vista: shot ${framing} side ${side} moonR ${Math.round(ORB_MOON_R * mS)}`);
  return c;
}

export type V3 = [number, number, number];

/** The orbital key light: the composition's sun, mirrored with the shot. */
export function orbSunDir(c: OrbComposition): V3 {
  const x = c.sunAz * c.side;
  const l = Math.hypot(x, c.sunEl, c.sunZ) || 1;
  return [x / l, c.sunEl / l, c.sunZ / l];
}

/** The moon's offset from the camera at drift angle oa and distance factor k. */
export function orbMoonPos(c: OrbComposition, oa: number, factor: number, out: V3 = [0, 0, 0]): V3 {
  const d = c.mDist * factor;
  out[0] = -c.side * Math.sin(c.mAz) * Math.cos(c.mEl) * d + ORB_MOON_DRIFT * Math.sin(0.7 * oa);
  out[1] = Math.sin(c.mEl) * d;
  out[2] = -Math.cos(c.mAz) * Math.cos(c.mEl) * d + ORB_MOON_DRIFT * Math.cos(0.7 * oa);
  return out;
}

/** The crest sun just off the lit limb, a touch toward the camera (offsets from the camera). */
export function orbCrestPos(planet: V3, R: number, sun: V3): V3 {
  const pl = Math.hypot(...planet) || 1;
  const p: V3 = [planet[0] / pl, planet[1] / pl, planet[2] / pl];
  const ps = p[0] * sun[0] + p[1] * sun[1] + p[2] * sun[2];
  let q: V3 = [sun[0] - ps * p[0], sun[1] - ps * p[1], sun[2] - ps * p[2]];
  const ql = Math.hypot(...q);
  // A sun straight behind (or in front of) the planet has no limb to crest: lift it to the top.
  q = ql > 1e-6 ? [q[0] / ql, q[1] / ql, q[2] / ql] : [0, 1, 0];
  return [
    planet[0] + 1.04 * R * q[0] - 0.12 * R * p[0],
    planet[1] + 1.04 * R * q[1] - 0.12 * R * p[1],
    planet[2] + 1.04 * R * q[2] - 0.12 * R * p[2],
  ];
}

/** Where everything is at one moment, as offsets from the camera. */
export interface OrbFrame {
  /** Distance factor of the arrival (1 once settled). */
  ak: number;
  /** Drift angle. */
  oa: number;
  planet: V3;
  crest: V3;
  moon: V3;
  /** The moon's pose. */
  moonRot: V3;
  moonFade: number;
  /** Planet spin about its axis. */
  spin: number;
  /** Point the hold camera looks at. */
  look: V3;
  /** Angle the departure has turned the rig under the frame. */
  sink: number;
}

/**
 * Turns a camera-relative offset (x right, y up, -z ahead) into the frame of a
 * camera at the origin looking at `look` (level roll).
 */
export function orbInGaze(v: V3, look: V3, out: V3 = [0, 0, 0]): V3 {
  const yaw = Math.atan2(-look[0], -look[2]);
  const pitch = Math.atan2(look[1], Math.hypot(look[0], look[2]));
  // Pitch about x, then yaw about y: the camera's own turn.
  const cp = Math.cos(pitch);
  const sp = Math.sin(pitch);
  const y1 = v[1] * cp - v[2] * sp;
  const z1 = v[1] * sp + v[2] * cp;
  const cy = Math.cos(yaw);
  const sy = Math.sin(yaw);
  out[0] = v[0] * cy + z1 * sy;
  out[1] = y1;
  out[2] = -v[0] * sy + z1 * cy;
  return out;
}

/**
 * The hold at th seconds since the cover peaked: the arrival eases in over
 * ORB_IN, then a slow drift. The moon's bearing and elevation are taken from
 * the gaze, so it stays below the frame centre whatever the framing's tilt:
 * measured from a level horizon it would float above the centre in steeply
 * tilted shots and could cover the crest sun.
 */
export function orbHoldFrame(c: OrbComposition, R: number, th: number): OrbFrame {
  const oa = 0.012 * th;
  const e = 1 - Math.min(1, Math.max(0, th) / ORB_IN);
  const ak = 1 + (c.akIn - 1) * e * e * e;
  const planet: V3 = [
    (c.px + ORB_DRIFT_X * Math.sin(oa)) * ak,
    c.pz * c.pyK * ak,
    (c.pz + ORB_DRIFT_Z * Math.cos(oa)) * ak,
  ];
  const look: V3 = [0.5 * planet[0], planet[1] + 900, planet[2]];
  return {
    ak, oa, planet, look,
    crest: orbCrestPos(planet, R, orbSunDir(c)),
    moon: orbInGaze(orbMoonPos(c, oa, ak), look),
    moonRot: [c.rx, c.ry + 0.006 * th, c.rz],
    moonFade: 1,
    spin: 0.01 * th,
    sink: 0,
  };
}

const smooth01 = (x: number) => {
  const t = clamp(x, 0, 1);
  return t * t * (3 - 2 * t);
};

/** The departure's progress 0..1 at exit time te (complete at ORB_RECEDE_END). */
export const orbBurn = (te: number) => Math.min(1, Math.max(0, te) / ORB_RECEDE_END);

/** The departure factor at exit time te: a burn that pushes the rig away until ORB_RECEDE_END. */
export function orbRecede(c: OrbComposition, te: number): number {
  const r = orbBurn(te);
  return 1 + c.recK * r * r;
}

/** Share of the gaze turned from the hold's planet look to the flight's heading. */
export const orbGazeK = (te: number) => smooth01(te / ORB_GAZE_T);

/** The dome's fade from the baked space to the live one. */
export const orbDomeFade = (te: number) => Math.min(1, Math.max(0, te) / ORB_X_FADE);

/** Rotates an offset about the x axis so it sinks by angle a (positive: downward, ahead goes under). */
export function orbSinkBy(v: V3, a: number, out: V3 = [0, 0, 0]): V3 {
  const c = Math.cos(a);
  const s = Math.sin(a);
  const y = v[1] * c + v[2] * s;
  const z = -v[1] * s + v[2] * c;
  out[0] = v[0];
  out[1] = y;
  out[2] = z;
  return out;
}

/** The crest sun's glow reaches half its widest sprite around its centre. */
export const ORB_CREST_REACH = 1300;

/**
 * The angle the departure must sink the rig by so that, at its full burn, the
 * planet with its air or ring and the crest sun lie wholly below the flight's
 * frame (vertical half field `halfV`, with a margin for the flight's sway,
 * roll and parallax). The burn pushes the rig away, but where the budget
 * leaves little room the planet would still fill the lower frame when it is
 * hidden; turning it under the camera keeps every distance, so the far plane
 * still holds.
 */
export function orbSinkAngle(c: OrbComposition, R: number, ringScale: number, last: OrbFrame, halfV: number): number {
  const f = orbRecede(c, ORB_RECEDE_END);
  const reach = orbReach(c, R, ringScale).ring;
  const planet: V3 = [last.planet[0] * f, last.planet[1] * f, last.planet[2] * f];
  const parts: [V3, number][] = [
    [planet, reach],
    [orbCrestPos(planet, R, orbSunDir(c)), ORB_CREST_REACH],
  ];
  const h = halfV + 0.1;
  // Inward normal of the frame's bottom plane for a camera looking down -z.
  const nb: V3 = [0, Math.cos(h), -Math.sin(h)];
  const below = (a: number) =>
    parts.every(([p, r]) => {
      const q = orbSinkBy(p, a);
      return q[0] * nb[0] + q[1] * nb[1] + q[2] * nb[2] < -r;
    });
  for (let a = 0; a < Math.PI; a += 0.01) if (below(a)) return a;
  return Math.PI;
}

/**
 * The exit at te seconds: the offsets the rig held at the hold's last frame,
 * pushed out by the departure burn and sunk under the frame by `sink` at the
 * burn's end; the moon dissolves before the end.
 */
export function orbExitFrame(c: OrbComposition, R: number, last: OrbFrame, te: number, sink = 0): OrbFrame {
  const f = orbRecede(c, te);
  const r = orbBurn(te);
  const a = sink * r * r;
  const planet = orbSinkBy([last.planet[0] * f, last.planet[1] * f, last.planet[2] * f], a);
  const moon = orbSinkBy(orbInGaze(orbMoonPos(c, last.oa, last.ak * f), last.look), a);
  return {
    ...last,
    planet,
    crest: orbCrestPos(planet, R, orbSunDir(c)),
    moon,
    moonFade: smooth01((ORB_X_END - te) / ORB_MOON_FADE),
    sink: a,
  };
}
