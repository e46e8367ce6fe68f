// The system star's sprites and its companions, built from the star plan:
// the granulated disc, glare, halo and corona, the optional reflection veil,
// the zodiacal cone, the flare's prominence, a companion (in contact with a
// bridge and heating glows when close) and a third sun. Textures of the disc,
// glare, glows, veil and cone are shared; the prominence is the system's own.
import * as THREE from 'three';
import { hash2, mulberry32 } from './seed';
import { glowSprite, parseRgba, spikeSprite } from './glow';
import { STAR_CLASSES, flareK, isCool, type StarClass, type StarPlan } from './systemStar';
import { prominenceSprite, reflectionVeil, starDiscSprite, zodiacalSprite } from './starSprites';
import type { Steps } from './steps';

/** Disc texture size per tier. */
export const SUN_GRAN = [256, 256, 384] as const;

const classOf = (name: string, fallback: StarClass) => STAR_CLASSES.find((c) => c.name === name) ?? fallback;

/** The disc's opacity under the auto-exposure: a dimmed view keeps the star at least half bright. */
export const discOpacity = (exposure: number) => 1 - 0.5 * (1 - exposure);

export interface StarFrame {
  /** The star's position in the system group (light vector × distance). */
  sun: THREE.Vector3;
  /** World position of the system group, the camera, the clocks, the auto-exposure. */
  groupWorld: THREE.Vector3;
  camera: THREE.Camera;
  animT: number;
  simT: number;
  exposure: number;
}

export interface StarView {
  group: THREE.Group;
  /** The flare envelope (0..1) of this frame, for the light colour. */
  update(f: StarFrame): number;
}

/** Builds the star a sprite a step (`Steps`): the first sprite of a look computes its map, a fifth of a second or more on a slow page. */
export function* buildStar(st: StarPlan, cls: StarClass, idx: number, SEED: number, tier: 0 | 1 | 2): Steps<StarView> {
  const group = new THREE.Group();
  const starGroup = new THREE.Group();
  const gran = SUN_GRAN[tier];
  const hashAngle = (tag: number) => (hash2(SEED, (idx ^ tag) >>> 0) % 6283) / 1000;
  const tint = new THREE.Color(st.spriteTint[0], st.spriteTint[1], st.spriteTint[2]);

  const disc = starDiscSprite(st.size, cls, 1.0, hash2(SEED, (idx ^ 0x5da1) >>> 0), gran);
  disc.material.color.copy(tint);
  yield;
  const spike = spikeSprite(4.2 * st.size, cls.inner, 0.35 * cls.spk);
  spike.material.color.copy(tint);
  yield;
  const oc = parseRgba(cls.outer);
  const rgb = `${oc[0]},${oc[1]},${oc[2]}`;
  const halo = glowSprite(2.9 * st.size, `rgba(${rgb},0.5)`, `rgba(${rgb},0.16)`, 0.8);
  halo.material.color.copy(tint);
  yield;
  const cool = isCool(cls);
  const corona = glowSprite(9.5 * st.size, `rgba(${rgb},${cool ? 0.085 : 0.07})`, `rgba(${rgb},0.010)`, 0.5, true);
  corona.material.color.setRGB(cls.tint[0], cool ? 0.78 * cls.tint[1] : cls.tint[1], cool ? 0.55 * cls.tint[2] : cls.tint[2]);
  starGroup.add(corona, halo, disc, spike);
  yield;

  // A basis across the spawn light: companions orbit in it, the veil is shifted in it.
  const L = new THREE.Vector3(...st.light);
  const b1 = new THREE.Vector3(-L.z, 0, L.x).normalize();
  if (b1.lengthSq() < 0.5) b1.set(1, 0, 0);
  const b2 = new THREE.Vector3().crossVectors(L, b1);

  if (st.veil) {
    const veil = reflectionVeil(8.5 * st.size, 0.7);
    veil.material.rotation = hashAngle(0x5ef7);
    const a = 6.283 * ((hash2(SEED, (idx ^ 0x5ef8) >>> 0) % 1000) / 1000);
    veil.position.copy(b1).multiplyScalar(Math.cos(a) * 2 * st.size).addScaledVector(b2, Math.sin(a) * 2 * st.size);
    starGroup.add(veil);
    yield;
  }
  const zodi = zodiacalSprite();
  starGroup.add(zodi);
  yield;
  const prom = prominenceSprite(0.62 * cls.size, mulberry32(hash2(SEED, (idx ^ 0x1eb0) >>> 0)));
  if (prom) {
    prom.material.rotation = hashAngle(0x9207);
    starGroup.add(prom);
  }
  group.add(starGroup);

  // Companions.
  const bin = st.binary;
  let comp: THREE.Sprite | null = null;
  let compSpike: THREE.Sprite | null = null;
  let comp2: THREE.Sprite | null = null;
  let bridge: THREE.Sprite | null = null;
  let heatA: THREE.Sprite | null = null;
  let heatB: THREE.Sprite | null = null;
  let cc = cls;
  if (bin) {
    cc = classOf(bin.comp.cls, cls);
    comp = starDiscSprite(bin.comp.size, cc, bin.comp.opacity, hash2(SEED, (idx ^ 0x5da2) >>> 0), gran);
    yield;
    compSpike = spikeSprite(4.2 * bin.comp.size, cc.inner, 0.24 * cc.spk);
    group.add(comp, compSpike);
    yield;
    if (bin.contact) {
      bridge = glowSprite(120, 'rgba(255,220,170,0.85)', 'rgba(255,150,70,0.0)', 0.9);
      bridge.material.opacity = 0.5;
      group.add(bridge);
    }
    if (bin.heatA > 0) {
      heatA = glowSprite(0.55 * cls.size, 'rgba(255,226,182,0.85)', 'rgba(255,150,80,0.0)', bin.heatA);
      heatB = glowSprite(0.42 * cc.size, 'rgba(255,222,176,0.85)', 'rgba(255,150,80,0.0)', bin.heatB);
      group.add(heatA, heatB);
      yield;
    }
    if (bin.comp2) {
      const c3 = classOf(bin.comp2.cls, cls);
      comp2 = starDiscSprite(bin.comp2.size, c3, bin.comp2.opacity, hash2(SEED, (idx ^ 0x5da3) >>> 0), gran);
      group.add(comp2);
    }
  }
  group.traverse((o) => void (o.renderOrder = -1));

  const baseSun = st.size;
  const baseSpike = 4.2 * st.size;
  const spikeAlpha = 0.35 * cls.spk;
  const va = new THREE.Vector3();
  const vb = new THREE.Vector3();
  const orbit = (out: THREE.Vector3, sun: THREE.Vector3, ph: number, rate: number, sep: number, t: number) => {
    const a = ph + rate * t;
    return out.copy(sun).addScaledVector(b1, Math.cos(a) * sep).addScaledVector(b2, Math.sin(a) * sep);
  };
  /** Screen angle of the segment from a to b (group frame), corrected for the aspect. */
  const screenAngle = (f: StarFrame, a: THREE.Vector3, b: THREE.Vector3) => {
    const pa = va.copy(a).add(f.groupWorld).project(f.camera);
    const px = pa.x;
    const py = pa.y;
    const pb = vb.copy(b).add(f.groupWorld).project(f.camera);
    const aspect = (f.camera as THREE.PerspectiveCamera).aspect ?? 1;
    return Math.atan2(pb.y - py, (pb.x - px) * aspect);
  };
  const compPos = new THREE.Vector3();
  const tmp = new THREE.Vector3();

  const update = (f: StarFrame): number => {
    const { sun, animT, simT } = f;
    f.camera.updateMatrixWorld();
    starGroup.position.copy(sun);
    disc.material.rotation = 0.02 * animT;
    disc.material.opacity = discOpacity(f.exposure);
    // The zodiacal cone lies along the ecliptic through the star.
    const v = tmp.copy(sun).normalize();
    const along = new THREE.Vector3(-v.z, 0, v.x).multiplyScalar(600).add(sun);
    zodi.material.rotation = screenAngle(f, sun, along);
    if (bin && comp) {
      orbit(compPos, sun, bin.comp.ph, bin.comp.rate, bin.comp.sep, animT);
      comp.position.copy(compPos);
      comp.material.rotation = -0.02 * animT;
      compSpike!.position.copy(compPos);
      if (bin.comp2 && comp2) {
        orbit(comp2.position, sun, bin.comp2.ph, bin.comp2.rate, bin.comp2.sep, animT);
        comp2.material.rotation = 0.013 * animT;
      }
      const d = compPos.distanceTo(sun);
      const dir = tmp.subVectors(compPos, sun).normalize();
      if (bridge) {
        bridge.position.copy(sun).add(compPos).multiplyScalar(0.5);
        bridge.scale.set(1.15 * d, 0.16 * d, 1);
        bridge.material.rotation = screenAngle(f, sun, compPos);
      }
      if (heatA && heatB) {
        heatA.position.copy(sun).addScaledVector(dir, 0.34 * cls.size);
        heatB.position.copy(compPos).addScaledVector(dir, -0.15 * cc.size);
      }
    }
    const k = flareK(st.flare, simT);
    const ka = k * st.flare.amp;
    disc.scale.setScalar(baseSun * (1 + 0.5 * ka));
    halo.material.opacity = 0.8 * (1 + 0.7 * ka);
    spike.scale.setScalar(baseSpike * (1 + 0.35 * ka));
    spike.material.opacity = spikeAlpha * (1 + 0.9 * ka);
    if (prom) prom.material.opacity = Math.min(1, 1.2 * k) * 0.85;
    return ka;
  };
  return { group, update };
}
