// Page side of the orbital vista test: bakes the four surface types small,
// draws the rig from the hold camera and at the exit's end, and returns pixel
// figures and PNGs. Runs inside Chromium on the test server (SwiftShader).
import * as THREE from 'three';
import { Streams, hash2 } from '/src/js/space/lite/seed';
import { VISTA_LAYER } from '/src/js/space/lite/vista/contract';
import { ORB_FAR, createOrbitalRig, orbSunDir, planOrbitalComposition } from '/src/js/space/lite/vista/orbital';

const W = 384;
const H = 216;

interface Px {
  data: Uint8ClampedArray;
  png: string;
}

function grab(canvas: HTMLCanvasElement, w: number, h: number): Px {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d')!;
  g.drawImage(canvas, 0, 0, w, h);
  return { data: g.getImageData(0, 0, w, h).data, png: c.toDataURL('image/png') };
}

function stats(d: Uint8ClampedArray) {
  let sum = 0;
  let sq = 0;
  const n = d.length / 4;
  const mean = [0, 0, 0];
  for (let i = 0; i < d.length; i += 4) {
    const l = (d[i] + d[i + 1] + d[i + 2]) / 3;
    sum += l;
    sq += l * l;
    mean[0] += d[i] / n;
    mean[1] += d[i + 1] / n;
    mean[2] += d[i + 2] / n;
  }
  const m = sum / n;
  return { mean, sd: Math.sqrt(Math.max(0, sq / n - m * m)) };
}

/** A universe seed whose moon has the asked character (icy or basalt). */
function seedWithMoon(icy: boolean, from: number): number {
  let s = from;
  while ((hash2(s, 0x0bb6) % 2 === 1) !== icy) s++;
  return s;
}

export async function runOrbital(opts: { kind: number; shot: number; icy: boolean; sector: number; maps: boolean }) {
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  document.body.appendChild(canvas);
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(W, H, false);
  renderer.setClearColor(0x000000, 1);
  const seed = seedWithMoon(opts.icy, 1000 + opts.kind * 10);
  const rig = createOrbitalRig(renderer, 0, seed, { sizes: { surf: 256, norm: 128, moon: 128 } });
  const out: Record<string, unknown> = { seed };
  try {
    rig.warmUp();
    if (opts.maps) {
      // The four surface types, side by side.
      const maps: { type: number; mean: number[]; sd: number; png: string }[] = [];
      const quadScene = new THREE.Scene();
      const quadMat = new THREE.MeshBasicMaterial();
      const quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), quadMat);
      quadScene.add(quad);
      const quadCam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
      renderer.setSize(256, 128, false);
      for (const type of [0, 1, 2, 3]) {
        const rt = rig.bakeOrbitalSurf(37.5, type);
        quadMat.map = rt.texture;
        quadMat.needsUpdate = true;
        renderer.render(quadScene, quadCam);
        const px = grab(canvas, 256, 128);
        maps.push({ type, ...stats(px.data), png: px.png });
        rt.dispose();
      }
      const nrt = rig.bakeOrbitalNorm(37.5);
      quadMat.map = nrt.texture;
      quadMat.needsUpdate = true;
      renderer.render(quadScene, quadCam);
      const npx = grab(canvas, 256, 128);
      out.norm = { ...stats(npx.data), png: npx.png };
      nrt.dispose();
      quadMat.dispose();
      quad.geometry.dispose();
      out.maps = maps;
    }

    // The rig from the hold camera.
    renderer.setSize(W, H, false);
    const streams = new Streams(seed);
    const horizon: [number, number, number] = [0.5, 0.5, 0.6];
    const logs: string[] = [];
    const comp = planOrbitalComposition(streams, opts.sector, opts.kind, horizon, { forceorbshot: opts.shot }, (l) => logs.push(l));
    const scene = new THREE.Scene();
    scene.add(rig.group);
    const camera = new THREE.PerspectiveCamera(60, W / H, 1, ORB_FAR);
    camera.layers.set(VISTA_LAYER);
    rig.begin(comp, 42.25, opts.sector, new THREE.Vector3(...orbSunDir(comp)));
    rig.hold(20, camera);
    const holdQ = camera.quaternion.clone();
    const holdPlanet = rig.planet.position.clone();
    renderer.render(scene, camera);
    const hold = grab(canvas, W, H);
    rig.moon.visible = false;
    renderer.render(scene, camera);
    const noMoon = grab(canvas, W, H);
    rig.moon.visible = true;
    rig.planet.visible = false;
    renderer.render(scene, camera);
    const noPlanet = grab(canvas, W, H);
    rig.planet.visible = true;
    const centre = rig.planet.position.clone().project(camera);
    const discR = Math.asin(Math.min(1, rig.R / rig.planet.position.length()));
    let planetPx = 0;
    let moonPx = 0;
    let bluish = 0;
    let lit = 0;
    for (let i = 0; i < hold.data.length; i += 4) {
      const [r, g, b] = [hold.data[i], hold.data[i + 1], hold.data[i + 2]];
      if (Math.abs(r - noMoon.data[i]) + Math.abs(g - noMoon.data[i + 1]) + Math.abs(b - noMoon.data[i + 2]) > 6) moonPx++;
      if (Math.abs(r - noPlanet.data[i]) + Math.abs(g - noPlanet.data[i + 1]) + Math.abs(b - noPlanet.data[i + 2]) > 6) planetPx++;
      if (b > 40 && b > r + 15) bluish++;
      if (r + g + b > 60) lit++;
    }
    // Top and bottom rows: the limb crosses the lower frame, the sky above is open.
    const rowLit = (y: number) => {
      let n = 0;
      for (let x = 0; x < W; x++) {
        const o = (y * W + x) * 4;
        if (hold.data[o] + hold.data[o + 1] + hold.data[o + 2] > 30) n++;
      }
      return n / W;
    };
    // The disc's expected area in pixels (vertical field 60°).
    const discPx = Math.PI * ((Math.tan(discR) / Math.tan(Math.PI / 6)) * (H / 2)) ** 2;
    out.hold = {
      comp, logs, moonPx, planetPx, discPx, centreY: centre.y, bluish, lit, total: W * H, top: rowLit(2), png: hold.png,
    };

    // The exit's last moments from the flight's pose: nothing of the rig left in the frame.
    const flight = new THREE.PerspectiveCamera(60, W / H, 1, ORB_FAR);
    flight.layers.set(VISTA_LAYER);
    const pose = () => {
      flight.position.set(6, -3, -2400);
      flight.up.set(0, 1, 0);
      flight.lookAt(3, -1.5, -3000);
    };
    pose();
    const fade0 = rig.exit(0, flight);
    const stitchAngle = flight.quaternion.angleTo(holdQ);
    const stitchShift = rig.planet.position.clone().sub(flight.position).distanceTo(holdPlanet);
    pose();
    const fadeMid = rig.exit(4.6, flight);
    // The moon is dissolving on its own clock; the rest of the rig must have left.
    const moonFading = rig.moon.visible;
    rig.moon.visible = false;
    renderer.render(scene, flight);
    rig.moon.visible = moonFading;
    const late = grab(canvas, W, H);
    let lateLit = 0;
    for (let i = 0; i < late.data.length; i += 4) if (late.data[i] + late.data[i + 1] + late.data[i + 2] > 12) lateLit++;
    pose();
    const fadeEnd = rig.exit(5.0, flight);
    out.exit = {
      fade0, fadeMid, fadeEnd, lateLit, moonOpacity: rig.moon.visible ? 1 : 0,
      stitchAngle, stitchShift,
      hiddenAfter: !rig.group.visible, png: late.png,
    };
    // A device without half-float colour buffers gets a clear error the run can catch.
    const has = renderer.extensions.has;
    renderer.extensions.has = () => false;
    try {
      rig.bakeOrbitalSurf(1, 0).dispose();
      out.allocError = null;
    } catch (e) {
      out.allocError = String((e as Error).message);
    } finally {
      renderer.extensions.has = has;
    }
  } finally {
    rig.dispose();
    renderer.dispose();
    canvas.remove();
  }
  return out;
}

/** Bake times at the lowest tier's sizes and the hold's frame rate at 640x360 (for the bench). */
export async function benchOrbital(seconds: number) {
  const canvas = document.createElement('canvas');
  document.body.appendChild(canvas);
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false });
  renderer.setPixelRatio(1);
  renderer.setSize(640, 360, false);
  const gl = renderer.getContext();
  const finish = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  let t = performance.now();
  const rig = createOrbitalRig(renderer, 0, 1234);
  finish();
  const load = performance.now() - t;
  const seed = 1234;
  const comp = planOrbitalComposition(new Streams(seed), 3, 0, [0.5, 0.5, 0.6], { forceorbshot: 0 });
  t = performance.now();
  rig.begin(comp, 42.25, 3, new THREE.Vector3(...orbSunDir(comp)));
  finish();
  const begin = performance.now() - t;
  const scene = new THREE.Scene();
  scene.add(rig.group);
  const camera = new THREE.PerspectiveCamera(60, 640 / 360, 1, ORB_FAR);
  camera.layers.set(VISTA_LAYER);
  rig.hold(10, camera);
  renderer.render(scene, camera);
  finish();
  let frames = 0;
  t = performance.now();
  while (performance.now() - t < seconds * 1000) {
    rig.hold(10 + frames / 60, camera);
    renderer.render(scene, camera);
    finish();
    frames++;
    await new Promise((r) => setTimeout(r, 0));
  }
  const fps = frames / ((performance.now() - t) / 1000);
  rig.dispose();
  renderer.dispose();
  canvas.remove();
  return { loadMs: Math.round(load), beginMs: Math.round(begin), fps: +fps.toFixed(1) };
}
