// The scene events a planetary system raises for the soundscape: a moon in
// its planet's shadow, a flare of its star, and a planet or moon crossing
// the star's disc as seen from the camera. Plain arithmetic on the positions
// of the last frame, so the windows can be checked without a renderer.

type V3 = readonly [number, number, number];

export interface SystemSnapshot {
  /** World z of the system (the hero's z). */
  z: number;
  /** Camera and star positions, in the same space as the bodies. */
  cam: V3;
  sun: V3;
  /** The planet and its moons: centre and radius. */
  bodies: { pos: V3; r: number }[];
  /** Any moon more than half in the planet's shadow. */
  eclipsed: boolean;
  /** The flare envelope now (0 at rest). */
  flare: number;
}

export const ECLIPSE_RANGE = 2500;
export const FLARE_RANGE = 4000;
export const TRANSIT_RANGE = 2500;

/** Angle between the directions from `from` to `a` and to `b` (radians). */
function angleBetween(from: V3, a: V3, b: V3): number {
  const u = [a[0] - from[0], a[1] - from[1], a[2] - from[2]];
  const v = [b[0] - from[0], b[1] - from[1], b[2] - from[2]];
  const lu = Math.hypot(u[0], u[1], u[2]);
  const lv = Math.hypot(v[0], v[1], v[2]);
  if (lu < 1e-9 || lv < 1e-9) return Math.PI;
  const c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (lu * lv);
  return Math.acos(Math.min(1, Math.max(-1, c)));
}

/** Does the body lie over its star's direction, within a disc of 2.2 of its radii? */
export function inTransit(cam: V3, sun: V3, body: { pos: V3; r: number }): boolean {
  const d = Math.hypot(body.pos[0] - cam[0], body.pos[1] - cam[1], body.pos[2] - cam[2]);
  const sunD = Math.hypot(sun[0] - cam[0], sun[1] - cam[1], sun[2] - cam[2]);
  // Only a body in front of its star can cross it.
  if (d >= sunD) return false;
  return angleBetween(cam, body.pos, sun) < Math.atan2(2.2 * body.r, d);
}

/** The events of one system with the camera at world z `camZ` (distances along the flight axis). */
export function systemEvents(s: SystemSnapshot, camZ: number): string[] {
  const along = Math.abs(camZ - s.z);
  const out: string[] = [];
  if (s.eclipsed && along < ECLIPSE_RANGE) out.push('eclipse');
  if (s.flare > 0.05 && along < FLARE_RANGE) out.push('flare');
  if (along < TRANSIT_RANGE && s.bodies.some((b) => inTransit(s.cam, s.sun, b))) out.push('transit');
  return out;
}

/** The body events in the order the soundscape reads them; the running cinematics follow. */
export const BODY_EVENT_ORDER = ['comet', 'meteors', 'cluster', 'eclipse', 'flare', 'transit'] as const;

/** One list without repeats: body events in their fixed order, then the cinematic events as given. */
export function orderEvents(body: Iterable<string>, cinematic: readonly string[]): string[] {
  const have = new Set(body);
  const out: string[] = BODY_EVENT_ORDER.filter((e) => have.has(e));
  for (const e of have) if (!out.includes(e)) out.push(e);
  for (const e of cinematic) if (!out.includes(e)) out.push(e);
  return out;
}
