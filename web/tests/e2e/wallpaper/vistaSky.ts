// Small vista-sky bakes in the page (for the vista sky test): figures read
// back from the panorama by direction, the ring's halves classified by the
// same geometry in JS, the dome drawn through a camera, and the panoramas as
// one PNG for the artefacts.
import * as THREE from 'three';
import { createVistaSky } from '../../../src/js/space/lite/vista/sky';
import type { SkyParams } from '../../../src/js/space/lite/vista/contract';

const W = 256;
const H = 128;
const v3 = (x: number, y: number, z: number) => new THREE.Vector3(x, y, z).normalize();
const dirAt = (az: number, el: number) => v3(Math.sin(az) * Math.cos(el), Math.sin(el), -Math.cos(az) * Math.cos(el));

type Pano = { px: Float32Array; w: number; h: number };

/** The texel a direction falls in (the panorama's own mapping). */
function texelOf(p: Pano, d: THREE.Vector3): number {
  const u = Math.atan2(d.z, d.x) / (2 * Math.PI) + 0.5;
  const v = Math.asin(Math.max(-1, Math.min(1, d.y))) / Math.PI + 0.5;
  const x = Math.min(p.w - 1, Math.floor(u * p.w));
  const y = Math.min(p.h - 1, Math.floor(v * p.h));
  return y * p.w + x;
}
/** The direction at a texel's centre. */
function dirOf(p: Pano, i: number): THREE.Vector3 {
  const u = ((i % p.w) + 0.5) / p.w;
  const v = (Math.floor(i / p.w) + 0.5) / p.h;
  const lon = (u - 0.5) * 2 * Math.PI;
  const lat = (v - 0.5) * Math.PI;
  return new THREE.Vector3(Math.cos(lat) * Math.cos(lon), Math.sin(lat), Math.cos(lat) * Math.sin(lon));
}
/** A half-float target read back as floats. */
function readHalf(renderer: THREE.WebGLRenderer, rt: THREE.WebGLRenderTarget): Float32Array {
  const raw = new Uint16Array(rt.width * rt.height * 4);
  renderer.readRenderTargetPixels(rt, 0, 0, rt.width, rt.height, raw);
  return Float32Array.from(raw, (v) => THREE.DataUtils.fromHalfFloat(v));
}
const lum = (p: Pano, i: number) => (p.px[4 * i] + p.px[4 * i + 1] + p.px[4 * i + 2]) / 3;
const diff = (a: Pano, b: Pano, i: number) =>
  Math.abs(a.px[4 * i] - b.px[4 * i]) + Math.abs(a.px[4 * i + 1] - b.px[4 * i + 1]) + Math.abs(a.px[4 * i + 2] - b.px[4 * i + 2]);

/** Ring classification in JS: [in band, near half] for the ray d, as the bake decides it. */
function ringSide(d: THREE.Vector3, c: THREE.Vector3, R: number, lo: number, hi: number): [boolean, boolean] {
  const up = new THREE.Vector3(0, 1, 0).addScaledVector(c, -c.y).normalize();
  const n = c.clone().multiplyScalar(0.42).addScaledVector(up, 0.9075).normalize();
  const den = d.dot(n);
  if (Math.abs(den) < 1e-5) return [false, false];
  const t = c.dot(n) / den;
  if (t <= 0) return [false, false];
  const r = d.clone().multiplyScalar(t).sub(c).length() / R;
  const b = d.dot(c);
  const h = b * b - 1 + R * R;
  const near = h > 0 ? t <= b - Math.sqrt(h) : t <= b;
  return [r > lo && r < hi, near];
}

/** A landing with every surface body at once, as a PNG (tone-mapped by sqrt). */
export const SHOWCASE: SkyParams = {
  skyLo: [0.8, 0.42, 0.14],
  skyHi: [0.1, 0.07, 0.06],
  sun: dirAt(0.5, 0.12),
  keyDir: dirAt(0.5, 0.12),
  sunCol: [1, 0.78, 0.5],
  moonDir: dirAt(-0.7, 0.3),
  moonR: 0.05,
  moonTint: [0.8, 0.76, 0.7],
  galAxis: dirAt(1.3, -0.1),
  starK: 0.6,
  seedS: 41.3,
  cloudK: 0.6,
  cldShape: 0.4,
  sun2: dirAt(1.1, 0.2),
  sun2K: 0.9,
  moon2Dir: dirAt(-1.6, 0.45),
  moon2R: 0.06,
  aurK: 0.8,
  giantDir: dirAt(-0.1, 0.3),
  giantR: 0.34,
  giantSpin: v3(0.2, 1, 0.22),
  giantRingK: 1,
  giantSeed: 28.1,
  arcAxis: dirAt(2.2, 0.05),
  arcK: 0.24,
  arcW: 0.025,
  farK: 1.1,
  airK: 0.5,
};

function toPng(s: Pano): string {
  const c = document.createElement('canvas');
  c.width = s.w;
  c.height = s.h;
  const g = c.getContext('2d')!;
  g.putImageData(imageOf(s), 0, 0);
  return c.toDataURL('image/png');
}
function imageOf(s: Pano): ImageData {
  const img = new ImageData(s.w, s.h);
  for (let y = 0; y < s.h; y++)
    for (let x = 0; x < s.w; x++) {
      const src = 4 * ((s.h - 1 - y) * s.w + x);
      const dst = 4 * (y * s.w + x);
      for (let c = 0; c < 3; c++) img.data[dst + c] = Math.round(255 * Math.sqrt(Math.max(0, Math.min(1, s.px[src + c]))));
      img.data[dst + 3] = 255;
    }
  return img;
}

/** The showcase at w × h with some values replaced; `dirs` gives directions as [azimuth, elevation]. */
export function showcase(w: number, h: number, over: Partial<SkyParams> = {}, dirs: Record<string, [number, number]> = {}): string {
  over = { ...over };
  for (const [k, [az, el]] of Object.entries(dirs)) (over as Record<string, unknown>)[k] = dirAt(az, el);
  THREE.ColorManagement.enabled = false;
  const renderer = new THREE.WebGLRenderer({ canvas: document.createElement('canvas') });
  const sky = createVistaSky(renderer, 2, 7, new THREE.Texture(), { nowx: true });
  const rt = sky.bakeSky({ ...SHOWCASE, ...over }, [w, h]);
  const png = toPng({ px: readHalf(renderer, rt), w, h });
  rt.dispose();
  sky.dispose();
  renderer.dispose();
  return png;
}

export function runVistaSky(): Record<string, unknown> {
  THREE.ColorManagement.enabled = false;
  const canvas = document.createElement('canvas');
  canvas.width = 256;
  canvas.height = 144;
  const renderer = new THREE.WebGLRenderer({ canvas, preserveDrawingBuffer: true });
  renderer.setSize(256, 144, false);
  const detail = new THREE.DataTexture(new Uint8Array(64 * 64 * 4).map((_, i) => (i * 37) % 251), 64, 64);
  detail.wrapS = detail.wrapT = THREE.RepeatWrapping;
  detail.needsUpdate = true;
  const sky = createVistaSky(renderer, 1, 4242, detail, { skySize: [W, H], nowx: false });
  const shots: Pano[] = [];
  const bake = (p: SkyParams, size: [number, number] = [W, H]): Pano => {
    const rt = sky.bakeSky(p, size);
    const px = readHalf(renderer, rt);
    rt.dispose();
    const pano = { px, w: size[0], h: size[1] };
    if (size[0] === W) shots.push(pano);
    return pano;
  };
  const base: SkyParams = {
    skyLo: [0.55, 0.45, 0.4],
    skyHi: [0.1, 0.14, 0.25],
    sun: dirAt(0.3, 0.25),
    sunCol: [1, 0.9, 0.75],
    seedS: 3.7,
  };
  const out: Record<string, any> = {};


  // A moon or the giant in front of the sun hides its disc.
  const open = bake(base);
  const sunI = texelOf(open, base.sun);
  const moonIn = bake({ ...base, moonDir: base.sun.clone(), moonR: 0.12, moonTint: [0.8, 0.75, 0.7] });
  const giantIn = bake({ ...base, giantDir: base.sun.clone(), giantR: 0.3, giantSpin: v3(0.1, 1, 0.2) });
  out.sun = { open: lum(open, sunI), moon: lum(moonIn, sunI), giant: lum(giantIn, sunI) };

  // A set sun keeps only its wide glow.
  const upSun = dirAt(0.3, 0.05);
  const setSun = dirAt(0.3, -0.09);
  const risen = bake({ ...base, sun: upSun });
  const set = bake({ ...base, sun: setSun });
  let maxRisen = 0;
  let maxSet = 0;
  for (let i = 0; i < W * H; i++) {
    if (dirOf(set, i).y < 0) continue;
    maxRisen = Math.max(maxRisen, lum(risen, i));
    maxSet = Math.max(maxSet, lum(set, i));
  }
  out.set = {
    maxRisen,
    maxSet,
    toward: lum(set, texelOf(set, dirAt(0.3, 0.04))),
    away: lum(set, texelOf(set, dirAt(0.3 + Math.PI, 0.04))),
  };

  // The ring: its near half crosses the disc, its far half is hidden behind it
  // (a finer bake, so the narrow crossing holds whole texels).
  const mDir = dirAt(-0.6, 0.35);
  const mR = 0.09;
  const ringP: SkyParams = { ...base, moonDir: mDir, moonR: mR, moonTint: [0.8, 0.78, 0.74] };
  const bare = bake(ringP, [1024, 512]);
  const ringed = bake({ ...ringP, ringK: 1 }, [1024, 512]);
  const R = Math.sin(mR);
  const acc = { nearOnDisc: [0, 0], farOnDisc: [0, 0], farBeside: [0, 0] };
  for (let i = 0; i < bare.w * bare.h; i++) {
    const d = dirOf(bare, i);
    const ang = d.angleTo(mDir);
    if (ang > 3.5 * mR) continue;
    const [inBand, near] = ringSide(d, mDir, R, 1.6, 2.1);
    if (!inBand) continue;
    const key = ang < 0.86 * mR ? (near ? 'nearOnDisc' : 'farOnDisc') : ang > 1.15 * mR && !near ? 'farBeside' : null;
    if (!key) continue;
    acc[key][0] += 1;
    acc[key][1] = Math.max(acc[key][1], diff(bare, ringed, i));
  }
  out.ring = acc;

  // Air softens a low body toward the sky; crisp air keeps it.
  const low = dirAt(-1.2, 0.09);
  const air = (airK: number) => {
    const p: SkyParams = { ...base, airK, moonDir: low, moonR: 0.1, moonTint: [0.9, 0.86, 0.8] };
    const withMoon = bake(p);
    const without = bake({ ...p, moonR: 0 });
    let s = 0;
    let n = 0;
    for (let i = 0; i < W * H; i++) {
      if (dirOf(withMoon, i).angleTo(low) > 0.7 * 0.1) continue;
      s += diff(withMoon, without, i);
      n++;
    }
    return s / Math.max(1, n);
  };
  out.air = { crisp: air(0), misty: air(1) };

  // The dome draws the panorama: the view centre matches the texel it looks at.
  const rt = sky.bakeSky({ ...base, moonDir: dirAt(0, 0.2), moonR: 0.08, moonTint: [0.8, 0.78, 0.74], starK: 1 });
  const pano = { px: readHalf(renderer, rt), w: W, h: H };
  shots.push(pano);
  const scene = new THREE.Scene();
  scene.add(sky.group);
  const cam = new THREE.PerspectiveCamera(60, 256 / 144, 1, 20000);
  cam.layers.enable(1);
  cam.position.set(300, 120, -900);
  const look = dirAt(-0.9, 0.3);
  cam.lookAt(cam.position.clone().add(look));
  sky.setPanorama(rt);
  sky.setVisible(true);
  sky.update(10, cam);
  const centre = (): number[] => {
    renderer.setClearColor(0xff0000, 1);
    renderer.render(scene, cam);
    const gl = renderer.getContext();
    const px = new Uint8Array(4);
    gl.readPixels(128, 72, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return Array.from(px.slice(0, 3));
  };
  const frame = (): Uint8Array => {
    renderer.render(scene, cam);
    const gl = renderer.getContext();
    const px = new Uint8Array(256 * 144 * 4);
    gl.readPixels(0, 0, 256, 144, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return px;
  };
  const want = Array.from(pano.px.slice(4 * texelOf(pano, look), 4 * texelOf(pano, look) + 3)).map((v) => Math.round(255 * Math.min(1, v)));
  const drawn = centre();
  const png = canvas.toDataURL('image/png');
  // The live elements over the dome: a curtain ahead, snow around the camera, sheets above.
  const plain = frame();
  const ahead = cam.position.clone().addScaledVector(new THREE.Vector3(look.x, 0, look.z).normalize(), 700);
  sky.setAuroraCurtains(true);
  sky.setCurtain(0, ahead.x, 760, ahead.z, 0.5);
  sky.setVistaWeather('snow', 0.61);
  for (let i = 0; i < 30; i++) sky.stepVistaWeather(0.1, cam.position.x, cam.position.z);
  sky.setCloudSheets(true, 0.9, 0.3, 5);
  sky.update(10, cam);
  const live = frame();
  const livePng = canvas.toDataURL('image/png');
  let changed = 0;
  for (let i = 0; i < live.length; i += 4) changed += Math.abs(live[i] - plain[i]) + Math.abs(live[i + 1] - plain[i + 1]) + Math.abs(live[i + 2] - plain[i + 2]) > 12 ? 1 : 0;
  out.live = { changed: changed / (256 * 144), wxVisible: sky.weather.visible, sheetsVisible: sky.sheets.every((m) => m.visible) };
  sky.setAuroraCurtains(false);
  sky.setVistaWeather(null, 0);
  sky.stepVistaWeather(2, 0, 0);
  sky.setCloudSheets(false, 0, 0, 0);
  out.live.cleared = [...sky.curtains, ...sky.sheets, sky.weather].every((m) => !m.visible);
  sky.domeUniforms.uSkySat.value = 0;
  const grey = centre();
  sky.domeUniforms.uSkySat.value = 1;
  sky.domeUniforms.uHW.value = 0;
  sky.domeUniforms.uFadeK.value = 1;
  sky.update(10, cam);
  const gone = centre();
  // A wall far beyond the dome's radius, drawn before it, stays in front of it.
  sky.domeUniforms.uFadeK.value = 0;
  sky.update(10, cam);
  const wallMat = new THREE.MeshBasicMaterial({ color: 0x00ff00 });
  const wall = new THREE.Mesh(new THREE.PlaneGeometry(20000, 20000), wallMat);
  wall.layers.set(1);
  wall.position.copy(cam.position).addScaledVector(look, 9000);
  wall.lookAt(cam.position);
  wall.renderOrder = -1;
  scene.add(wall);
  const behind = centre();
  scene.remove(wall);
  wall.geometry.dispose();
  wallMat.dispose();
  out.dome = { want, drawn, grey, gone, behind, domeAt: sky.dome.position.toArray() };
  sky.setPanorama(null);
  rt.dispose();

  // A panorama larger than the GPU allows fails with a clear error.
  try {
    sky.bakeSky(base, [renderer.capabilities.maxTextureSize * 2, 8]);
    out.tooBig = 'baked';
  } catch (e) {
    out.tooBig = String((e as Error).message);
  }

  // Every panorama as a row of the artefact, in linear light clipped to 1.
  const sheet = document.createElement('canvas');
  sheet.width = W * 2;
  sheet.height = H * Math.ceil(shots.length / 2);
  const g = sheet.getContext('2d')!;
  shots.forEach((s, k) => g.putImageData(imageOf(s), (k % 2) * W, Math.floor(k / 2) * H));
  out.finite = shots.every((s) => s.px.every((v) => Number.isFinite(v)));
  out.pngs = { panoramas: sheet.toDataURL('image/png'), dome: png, live: livePng };
  sky.dispose();
  renderer.dispose();
  return out;
}

/** Bake times in ms (for the bench): the first, compiling bake and the median of each size. */
export function timeBakes(repeats: number): Record<string, number> {
  const renderer = new THREE.WebGLRenderer({ canvas: document.createElement('canvas') });
  const sky = createVistaSky(renderer, 2, 7, new THREE.Texture(), { nowx: true });
  const time = (size: [number, number]) => {
    const t0 = performance.now();
    const rt = sky.bakeSky(SHOWCASE, size);
    // Reading one texel waits for the bake to finish.
    renderer.readRenderTargetPixels(rt, 0, 0, 1, 1, new Uint16Array(4));
    rt.dispose();
    return performance.now() - t0;
  };
  const out: Record<string, number> = { first: time([16, 8]) };
  for (const size of [[2048, 1024], [4096, 2048]] as [number, number][]) {
    const ms = Array.from({ length: repeats }, () => time(size)).sort((a, b) => a - b);
    out[`${size[0]}x${size[1]}`] = ms[Math.floor(ms.length / 2)];
  }
  sky.dispose();
  renderer.dispose();
  return out;
}
