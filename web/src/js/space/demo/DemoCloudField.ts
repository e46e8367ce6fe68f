// Where the demo engine's fly-through gas clouds are: a seeded schedule along
// the flight, grown ahead of the camera and cut behind it, from which at most
// six clouds near the camera fill the shader's slots each frame.
import { makeRng } from '../rng';
import { hsl, type RGB } from '../palette';

export interface GasCloud {
  x: number;
  y: number;
  z: number;
  radius: number;
  a: RGB;
  b: RGB;
}
export interface ActiveCloud extends GasCloud {
  fade: number;
}

export const CLOUD = { slots: 6, ahead: 3000, behind: 180, cutBehind: 1200, gapMin: 550, gapMax: 1350, maxClouds: 10_000_000 };
const HERO_PAIRS: readonly [number, number][] = [
  [0.72, 0.5], [0.62, 0.88], [0.83, 0.52], [0.68, 0.93], [0.52, 0.75], [0.97, 0.6],
];

const smoothstep = (e0: number, e1: number, x: number) => {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
};
const mod1 = (v: number) => ((v % 1) + 1) % 1;
/** Keeps hues out of the muddy band between orange and green. */
export function foldHue(v: number): number {
  const h = mod1(v);
  if (h > 0.06 && h < 0.45) return h < 0.25 ? 0.06 : 0.45;
  return h;
}

export class DemoCloudField {
  readonly schedule: GasCloud[] = [];
  distance = 0;
  count = 0;
  hue = 0;
  gapScale = 1;
  private readonly out: ActiveCloud[] = [];
  private readonly pool: ActiveCloud[] = [];

  constructor(private readonly seed: string) {}

  setGapScale(s: number): void {
    if (typeof s === 'number' && Number.isFinite(s)) this.gapScale = Math.min(4, Math.max(0.25, s));
  }

  private generate(i: number): GasCloud {
    const r = makeRng(this.seed + ':cloud:' + i);
    this.distance += r.range(CLOUD.gapMin, CLOUD.gapMax) * this.gapScale;
    const peripheral = r.next() > 0.4;
    let reach = peripheral ? r.range(400, 1300) : r.range(0, 55);
    const angle = r.range(0, Math.PI * 2);
    let radius = peripheral ? r.range(220, 520) : r.next() < 0.18 ? r.range(260, 420) : r.range(60, 180);
    const hero = i % 3 === 2;
    if (hero) {
      radius = 400 + (radius % 160);
      reach = radius * (0.75 + (0.5 * angle) / (Math.PI * 2));
    }
    const p = makeRng(this.seed + ':cloudpal:' + i);
    if (i === 0) this.hue = p.next();
    else {
      const step = p.range(0.08, 0.2);
      const sign = p.int(0, 1) === 1 ? 1 : -1;
      this.hue = mod1(this.hue + step * sign + 1);
    }
    const f = foldHue(this.hue);
    const base = 0.54 + mod1(f * 7) * 0.34;
    const sat = p.range(0.45, 0.72);
    let a = hsl(base, sat, p.range(0.24, 0.38));
    let b = hsl(foldHue(base + p.range(0.06, 0.14)), 0.9 * sat, p.range(0.52, 0.66));
    if (hero) {
      const [shadow, lit] = HERO_PAIRS[Math.floor(mod1(f * 13) * 6)];
      a = hsl(shadow, Math.min(0.85, 1.2 * sat), 0.2);
      b = hsl(lit, Math.min(0.9, 1.25 * sat), 0.55);
    }
    return { x: Math.cos(angle) * reach, y: Math.sin(angle) * reach * 0.7, z: -this.distance, radius, a, b };
  }

  private grow(camZ: number): void {
    const until = CLOUD.ahead - camZ + CLOUD.gapMax;
    while (this.distance < until && this.count < CLOUD.maxClouds) {
      this.schedule.push(this.generate(this.count));
      this.count++;
    }
  }

  /** At most six clouds near the camera, nearest first. The list and its entries are reused. */
  active(camZ: number): ActiveCloud[] {
    this.grow(camZ);
    // Passed clouds go in one cut from the front.
    let cut = 0;
    while (cut < this.schedule.length && this.schedule[cut].z > camZ + CLOUD.behind + CLOUD.cutBehind) cut++;
    if (cut) this.schedule.splice(0, cut);
    const out = this.out;
    for (const c of out) this.pool.push(c);
    out.length = 0;
    for (const c of this.schedule) {
      const ahead = camZ - c.z;
      if (ahead < -CLOUD.behind || ahead > CLOUD.ahead) continue;
      const dist = Math.hypot(c.x, c.y, c.z - camZ);
      const fade = smoothstep(3000, 1800, Math.abs(ahead)) * smoothstep(0.05, 0.12, c.radius / Math.max(dist, 1e-6));
      if (fade <= 0.003) continue;
      const e = this.pool.pop() ?? ({} as ActiveCloud);
      Object.assign(e, c);
      e.fade = fade;
      out.push(e);
    }
    out.sort((p, q) => Math.abs(camZ - p.z) - Math.abs(camZ - q.z));
    while (out.length > CLOUD.slots) this.pool.push(out.pop()!);
    return out;
  }
}
