// Which bodies and comets are near the demo engine's camera: static
// descriptors per landmark (built once from the landmark's own stream), the
// orbits of their planets and moons at the journey time, and a seeded comet
// schedule. At most ten bodies fill the shader's slots each frame.
import { makeRng, type Rng } from '../rng';
import type { JourneyDirector, Landmark } from '../JourneyDirector';

type V3 = [number, number, number];
export const BODY_TYPES = {
  terran: 0, lava: 1, ice: 2, gas: 3, star: 4, blackhole: 5, neutron: 6, ringed: 7, comet: 8, ocean: 9, desert: 10, toxic: 11,
} as const;
export const SPECTRAL_TINTS: readonly V3[] = [
  [0.45, 0.6, 1.0], [0.6, 0.74, 1.0], [0.82, 0.88, 1.0], [1.0, 0.97, 0.85], [1.0, 0.85, 0.5], [1.0, 0.68, 0.35], [1.0, 0.42, 0.28],
];
export const BODY_WINDOW = { ahead: 2200, behind: 160, fadeFull: 1400, slots: 10, cacheMax: 64, speed: 8 };
const SCALE_FACTOR: Record<string, number> = { far: 6, mid: 9, hero: 50 };

export interface BodySlot {
  x: number;
  y: number;
  z: number;
  radius: number;
  type: number;
  tint: V3;
  light: V3;
  seed: number;
}

interface Orbit {
  R: number;
  h: number;
  radius: number;
  a0: number;
  speed: number;
  incl: number;
  type: number;
  seed: number;
  moon: boolean;
}
interface StaticBody {
  centre: V3;
  radius: number;
  type: number;
  tint: V3;
  light: V3;
  seed: number;
}
export interface Descriptor {
  id: string;
  kind: Landmark['kind'];
  z: number;
  main: StaticBody;
  orbits: Orbit[];
}
interface CometEntry {
  x: number;
  y: number;
  z: number;
  radius: number;
  tint: V3;
  tail: V3;
  seed: number;
  side: number;
  vert: number;
}

const smoothstep = (e0: number, e1: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
};
const norm = (v: V3): V3 => {
  const l = Math.hypot(...v) || 1;
  return [v[0] / l, v[1] / l, v[2] / l];
};
const sign = (r: Rng) => (r.int(0, 1) === 1 ? 1 : -1);

export function describeLandmark(director: JourneyDirector, seed: string, lm: Landmark): Descriptor {
  const r = makeRng(seed + ':body:' + lm.id);
  const place = director.placementFor(lm);
  const scale = SCALE_FACTOR[lm.scale] ?? SCALE_FACTOR.mid;
  let jitter = r.range(0.7, 1.5);
  if (lm.scale === 'hero') jitter = 0.95 + (jitter - 0.7) * 0.15;
  const ang = r.range(0, Math.PI * 2);
  const roll = r.next();
  const farPush = r.range(350, 850);
  const nearPush = r.range(0, 90);
  const push = lm.scale === 'hero' ? 0 : roll < 0.7 ? farPush : nearPush;
  const centre: V3 = [place[0] + Math.cos(ang) * push, place[1] + Math.sin(ang) * push * 0.65, place[2]];
  const orbits: Orbit[] = [];
  const up: V3 = [0, 1, 0];
  let main: StaticBody;
  if (lm.kind === 'exotic') {
    const roll2 = r.next();
    const axis = norm([r.range(-1, 1), r.range(0.3, 1), r.range(-1, 1)]);
    const s = r.range(0, 30);
    if (roll2 < 0.3) {
      const a2 = r.range(0, Math.PI * 2);
      const d2 = r.range(650, 1150);
      main = { centre: [place[0] + Math.cos(a2) * d2, place[1] + Math.sin(a2) * d2 * 0.65, place[2]], radius: scale * 0.22 * jitter, type: 5, tint: [0, 0, 0], light: axis, seed: s };
    } else if (roll2 < 0.52) main = { centre, radius: scale * jitter * 0.5, type: 6, tint: [0.7, 0.85, 1.0], light: axis, seed: s };
    else if (roll2 < 0.74) main = { centre, radius: scale * jitter * 0.9, type: 7, tint: [1, 1, 1], light: axis, seed: s };
    else {
      const tint: V3 = r.next() < 0.55 ? [0.92, 0.95, 1.0] : [1.0, 0.5, 0.36];
      main = { centre, radius: scale * jitter * 0.32, type: 4, tint, light: up, seed: s };
    }
  } else if (lm.kind === 'system') {
    main = { centre, radius: scale * jitter, type: 4, tint: r.pick(SPECTRAL_TINTS), light: up, seed: r.range(0, 30) };
    const n = r.int(1, 3);
    const types = [0, 1, 2, 3];
    for (let i = 3; i >= 1; i--) {
      const j = r.int(0, i);
      [types[i], types[j]] = [types[j], types[i]];
    }
    for (let i = 0; i < n; i++) {
      const R = r.range(3.0, 6.5) * scale;
      const h = r.range(-0.7, 0.7) * scale;
      const radius = r.range(0.35, 0.6) * scale;
      const a0 = r.range(0, Math.PI * 2);
      const speed = r.range(0.06, 0.22) * sign(r);
      const incl = r.range(0.2, 0.8) * sign(r);
      orbits.push({ R, h, radius, a0, speed, incl, type: types[i], seed: r.range(0, 30), moon: false });
    }
  } else {
    let type: number;
    let tint: V3 = [1, 1, 1];
    let light: V3;
    if (lm.kind === 'star') {
      type = 4;
      tint = r.pick(SPECTRAL_TINTS);
      light = up;
    } else if (lm.kind === 'gasgiant') {
      if (r.next() < 0.4) {
        type = 7;
        light = norm([r.range(-1, 1), r.range(0.3, 1), r.range(-1, 1)]);
      } else {
        type = 3;
        light = norm([r.range(-1, 1), r.range(-1, 1), r.range(-0.45, 0.45)]);
      }
    } else {
      type = r.pick([0, 0, 1, 2, 9, 10, 11]);
      light = norm([r.range(-1, 1), r.range(-1, 1), r.range(-0.45, 0.45)]);
    }
    main = { centre, radius: scale * jitter, type, tint, light, seed: r.range(0, 30) };
    if ((lm.kind === 'planet' || lm.kind === 'gasgiant') && r.next() < 0.45) {
      const n = r.int(1, 3);
      for (let i = 0; i < n; i++) {
        const R = r.range(2.2, 4.0) * main.radius;
        const radius = r.range(0.16, 0.32) * main.radius;
        const a0 = r.range(0, Math.PI * 2);
        const speed = r.range(0.12, 0.4) * sign(r);
        const incl = r.range(-0.7, 0.7);
        orbits.push({ R, h: 0, radius, a0, speed, incl, type: r.pick([2, 2, 10]), seed: r.range(0, 30), moon: true });
      }
    }
  }
  return { id: lm.id, kind: lm.kind, z: main.centre[2], main, orbits };
}

export class DemoBodyScheduler {
  readonly descriptors = new Map<string, Descriptor>();
  readonly comets: CometEntry[] = [];
  cometDistance = 0;
  cometCount = 0;
  private readonly out: BodySlot[] = [];
  private readonly pool: BodySlot[] = [];

  constructor(
    private readonly seed: string,
    private readonly director: JourneyDirector,
  ) {}

  private slot(x: number, y: number, z: number, radius: number, type: number, tint: V3, light: V3, seed: number): void {
    const e = this.pool.pop() ?? ({ tint: [0, 0, 0], light: [0, 0, 0] } as unknown as BodySlot);
    e.x = x;
    e.y = y;
    e.z = z;
    e.radius = radius;
    e.type = type;
    e.tint[0] = tint[0];
    e.tint[1] = tint[1];
    e.tint[2] = tint[2];
    e.light[0] = light[0];
    e.light[1] = light[1];
    e.light[2] = light[2];
    e.seed = seed;
    this.out.push(e);
  }

  private growComets(camZ: number): void {
    const until = BODY_WINDOW.ahead - camZ + 800;
    while (this.cometDistance < until) {
      const r = makeRng(this.seed + ':comet:' + this.cometCount++);
      this.cometDistance += r.range(280, 760);
      const ang = r.range(0, Math.PI * 2);
      const reach = r.range(120, 460);
      const tail = norm([r.range(-1, 1), r.range(-1, 1), r.range(-0.5, 0.5)]);
      const radius = r.range(2.2, 4.8);
      const w = r.next();
      const tint: V3 = [0.6 + 0.4 * w, 0.8 + 0.05 * w, 1.0 - 0.45 * w];
      const seed = r.range(0, 30);
      const side = r.range(0.28, 0.52) * sign(r);
      const vert = r.range(0.2, 0.4) * sign(r);
      this.comets.push({ x: Math.cos(ang) * reach, y: Math.sin(ang) * reach * 0.7, z: -this.cometDistance, radius, tint, tail, seed, side, vert });
    }
  }

  /** At most ten bodies near the camera, nearest first. The list and its entries are reused. */
  active(camZ: number, comets: boolean, exotic: boolean): BodySlot[] {
    for (const e of this.out) this.pool.push(e);
    this.out.length = 0;
    const tau = -camZ / BODY_WINDOW.speed;
    const lms = this.director.landmarksInWindow(Math.max(0, tau - BODY_WINDOW.behind / BODY_WINDOW.speed), tau + BODY_WINDOW.ahead / BODY_WINDOW.speed);
    for (const lm of lms) {
      let d = this.descriptors.get(lm.id);
      if (!d) {
        d = describeLandmark(this.director, this.seed, lm);
        this.descriptors.set(lm.id, d);
      }
      if (d.z > camZ + BODY_WINDOW.behind || camZ - d.z > BODY_WINDOW.ahead) continue;
      if (lm.kind === 'exotic' && !exotic) continue;
      const fade = smoothstep(BODY_WINDOW.ahead, BODY_WINDOW.fadeFull, Math.abs(camZ - d.z));
      const m = d.main;
      this.slot(m.centre[0], m.centre[1], m.centre[2], m.radius * fade, m.type, m.tint, m.light, m.seed);
      for (const o of d.orbits) {
        const a = o.a0 + o.speed * tau;
        const x = m.centre[0] + Math.cos(a) * o.R;
        const y = m.centre[1] + o.h + Math.sin(a) * o.R * Math.sin(o.incl);
        const z = m.centre[2] + Math.sin(a) * o.R * Math.cos(o.incl);
        // Planets are lit from their star; moons like their planet.
        const light: V3 = o.moon ? m.light : norm([m.centre[0] - x, m.centre[1] - y, m.centre[2] - z]);
        this.slot(x, y, z, o.radius * fade, o.type, [1, 1, 1], light, o.seed);
      }
    }
    // Comets are scheduled and dropped whether or not they are shown.
    this.growComets(camZ);
    let cut = 0;
    while (cut < this.comets.length && this.comets[cut].z > camZ + BODY_WINDOW.behind + 800) cut++;
    if (cut) this.comets.splice(0, cut);
    if (comets) {
      for (const c of this.comets) {
        const p = camZ - c.z;
        if (p < -BODY_WINDOW.behind || p > BODY_WINDOW.ahead) continue;
        const r = c.radius * smoothstep(2200, 1400, Math.abs(p)) * (0.35 + 0.65 * smoothstep(40, 260, Math.abs(p)));
        this.slot(c.x + c.side * p, c.y + c.vert * p, c.z, r, 8, c.tint, c.tail, c.seed);
      }
    }
    if (this.descriptors.size > BODY_WINDOW.cacheMax) {
      for (const [id, d] of this.descriptors) if (d.z > camZ + BODY_WINDOW.behind + 800) this.descriptors.delete(id);
    }
    this.out.sort((a, b) => Math.abs(camZ - a.z) - Math.abs(camZ - b.z));
    while (this.out.length > BODY_WINDOW.slots) this.pool.push(this.out.pop()!);
    return this.out;
  }
}
