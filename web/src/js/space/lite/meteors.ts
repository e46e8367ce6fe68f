// The meteor shower: a few parallel streaks out of a radiant while the camera
// crosses the shower's zone. The plan is a plain record from the sector's
// shower stream; the view is a group of streak sprites placed relative to the
// camera every frame.
import * as THREE from 'three';
import { hash2, type Streams } from './seed';
import { SECTOR } from './regions';
import type { SectorPlan } from './sectorPlan';
import { meteorTexture } from './cinematics';
import type { BodyFrame, SectorBody } from './bodies';

export const METEOR_TINTS = [0xffffff, 0xbdf5c8, 0xffd9a0, 0xcfe4ff, 0xffc9b8, 0xd9fff0];

export interface StreakSpec {
  a: number;
  ph: number;
  spd: number;
  len: number;
  off: number;
  br: number;
  fire: boolean;
}

export interface ShowerPlan {
  idx: number;
  zM: number;
  rad: [number, number];
  tint: number;
  T: number;
  A0: number;
  list: StreakSpec[];
}

export function planShower(S: Streams, plan: SectorPlan, forcemtint: number | null = null): ShowerPlan | null {
  if (!plan.meteors) return null;
  const idx = plan.idx;
  const srM = S.xor(idx, 0x3e7e0);
  srM();
  const zM = -(idx + 0.25 + 0.5 * srM()) * SECTOR;
  const rad: [number, number] = [(srM() - 0.5) * 0.8, (srM() - 0.5) * 0.5];
  let tint = Math.min(5, Math.floor(6 * srM()));
  if (forcemtint !== null) tint = Math.min(5, Math.max(0, Math.round(forcemtint)));
  const n = 8 + Math.floor(10 * srM());
  const nFire = srM() < 0.16 ? 2 : 1;
  const T = 5 + Math.floor(5 * srM());
  const list: StreakSpec[] = [];
  for (let i = 0; i < n; i++) {
    const a = 2 * Math.PI * srM();
    const ph = srM();
    let spd = 0.75 + 0.5 * srM();
    let len = 130 + 90 * srM();
    const fire = i < nFire;
    if (fire) {
      spd *= 0.6;
      len *= 2.1;
    }
    list.push({ a, ph, spd, len, off: (a / 6.2832 - 0.5) * 1040, br: 0.62 + (0.38 * (Math.sin(13.7 * a) + 1)) / 2, fire });
  }
  const A0 = (hash2(S.SEED, ((idx * 31 + 5) ^ 0x3e77) >>> 0) % 6283) / 1000;
  return { idx, zM, rad, tint, T, A0, list };
}

/** How strongly the shower shows with the camera at z: full within 540 units of its centre, none beyond 900. */
export function showerZone(camZ: number, zM: number): number {
  return Math.min(1, Math.max(0, (1 - Math.abs(camZ - zM) / 900) * 2.5));
}

/** Where the shower's group sits: ahead of the camera toward the radiant, wider on a wide span. */
export function showerAnchor(cam: { x: number; y: number; z: number }, rad: [number, number], aspect: number): [number, number, number] {
  const m = Math.max(1, aspect / 1.78);
  return [cam.x + 2400 * m * rad[0], cam.y + 2400 * rad[1], cam.z - 2600];
}

/** One streak at time `time`: its place along the shower direction and its opacity (0 outside its flight). */
export function streakAt(s: StreakSpec, time: number, T: number, A0: number, aspect: number, zone: number) {
  const t = (((time / T + s.ph) % 1) + 1) % 1;
  if (t >= 0.16) return { x: 0, y: 0, opacity: 0 };
  const k = t / 0.16;
  const m = Math.max(1, aspect / 1.78);
  const d = 140 + 1500 * s.spd * k;
  const c = Math.cos(A0);
  const sn = Math.sin(A0);
  const off = s.off * m;
  return { x: c * d - sn * off, y: sn * d + c * off, opacity: Math.sin(Math.PI * k) * (s.fire ? 1 : s.br) * zone };
}

export function buildShower(p: ShowerPlan): SectorBody {
  const group = new THREE.Group();
  const tex = meteorTexture();
  const sprites = p.list.map((s) => {
    const sp = new THREE.Sprite(
      new THREE.SpriteMaterial({
        map: tex, color: new THREE.Color(p.tint), transparent: true, opacity: 0,
        blending: THREE.AdditiveBlending, depthWrite: false, rotation: p.A0,
      }),
    );
    sp.scale.set(s.len, s.len * (s.fire ? 0.075 : 0.05), 1);
    group.add(sp);
    return sp;
  });
  let zone = 0;
  return {
    kind: 'meteors', group, z: p.zM, lens: null,
    events: (cam) => (Math.abs(cam.z - p.zM) < 900 ? ['meteors'] : []),
    update(f: BodyFrame) {
      zone = showerZone(f.cam.z, p.zM);
      const cam = f.camera.position;
      const [x, y, z] = showerAnchor({ x: cam.x, y: cam.y, z: cam.z }, p.rad, f.camera.aspect);
      group.position.set(x, y, z);
      p.list.forEach((s, i) => {
        const at = zone > 0 ? streakAt(s, f.simT, p.T, p.A0, f.camera.aspect, zone) : { x: 0, y: 0, opacity: 0 };
        sprites[i].position.set(at.x, at.y, 0);
        sprites[i].material.opacity = at.opacity;
        sprites[i].visible = at.opacity > 0.002;
      });
    },
    dispose() {
      // The streak texture is shared: only the materials go with the sector.
      sprites.forEach((s) => s.material.dispose());
      group.clear();
    },
  };
}
