// The helper page the wallpaper host opens beside the wallpaper on a
// software rasteriser (see space/lite/programWarmer.ts): it says it is
// ready, receives the wallpaper page's list, draws each program once in a
// renderer made as the wallpaper's is, and says it is done. It shows
// nothing; the host closes it when it is done.
import * as THREE from 'three';
import { post } from './shared/transport';
import { Baker, CanvasPixel, createRenderer, drawAlone } from './space/lite/engineBoot';
import { makeNearCloud } from './space/lite/nearCloud';
import { WARM_DONE, WARM_READY, buildAll, isPass, parseWarmList, type GasWarm } from './space/lite/programWarmer';
import { makeDome, makeDust, makeShared, makeStarPoints } from './space/lite/scenery';
import { createCometLayers } from './space/lite/CometVisuals';
import { glowSprite } from './space/lite/glow';
import { rockMat } from './space/lite/rocks';
import { disposeMaps, warmPlanetShaders } from './space/lite/planetBake';
import { Streams, mulberry32 } from './space/lite/seed';
import { makeGas } from './space/lite/gasBuild';
import { layerSpecs } from './space/lite/gasPlan';
import { makeBackdropWall, tileTexture } from './space/lite/backdropWall';
import { skyTarget } from './space/lite/engineRegions';
import { Space2D } from './space/lite/space-scene-2d.umd';
import { buildParams } from './space/lite/SkyboxGenerator';

/** The dome over a panorama, drawn on the canvas as the page shows its first picture. */
function drawDome(renderer: THREE.WebGLRenderer, camera: THREE.Camera): void {
  const sky = skyTarget(8, 4);
  renderer.setRenderTarget(sky);
  renderer.clear();
  renderer.setRenderTarget(null);
  const dome = makeDome(makeShared(), sky.texture);
  const scene = new THREE.Scene();
  scene.add(dome.mesh);
  renderer.render(scene, camera);
  dome.dispose();
  sky.dispose();
}

/** A small picture of the far wall's tile baker: its context's programs, each drawn as a tile's bake draws it. */
function drawTile(): void {
  const r = new Space2D('carpet_warm');
  try {
    r.renderInPlace(16, 16, buildParams(16, 16, { seed: 'warm' }).params);
  } finally {
    r.dispose();
  }
}

/**
 * The objects every flight draws whatever its seed, each built as the page
 * builds its own (one point, one mote, a comet, a rock over tiny maps, a
 * glow sprite): a program's build depends on its code and on how it draws
 * (blending, its textures' formats and sampling), not on how much.
 */
function drawObjects(renderer: THREE.WebGLRenderer, pixel: CanvasPixel, camera: THREE.Camera, baker: Baker): void {
  const shared = makeShared();
  const one = (n: number, v = 1) => new Float32Array(n).fill(v);
  const stars = makeStarPoints({ count: 1, pos: new Float32Array([0, 0, -10]), col: one(3), size: one(1), tw: one(1, -1) }, shared);
  const dust = makeDust({ count: 1, pos: new Float32Array([0, 0, 100]), attr: new Float32Array([1, 0, 1, 0]) }, shared);
  dust.geometry.setDrawRange(0, 1);
  dust.uniforms.uCount.value = 1;
  const comet = createCometLayers(0, mulberry32(1));
  const maps = warmPlanetShaders(baker.bake, new Streams(1));
  const rockGeo = new THREE.SphereGeometry(1, 8, 6);
  const rock = new THREE.Mesh(rockGeo, rockMat(maps));
  rock.position.set(0, 0, -10);
  const glow = glowSprite(1, 'rgba(255,255,255,0.2)', 'rgba(0,0,0,0)', 1);
  try {
    for (const o of [stars.points, dust.points, comet.points, rock, glow]) drawAlone(renderer, o, camera, pixel);
  } finally {
    stars.dispose();
    dust.dispose();
    comet.points.geometry.dispose();
    comet.mat.dispose();
    rockGeo.dispose();
    (rock.material as THREE.Material).dispose();
    disposeMaps(maps);
    glow.material.dispose();
  }
}

/**
 * The gas planes as the page's gas draws them: over layers of the page's
 * kind (a power of two or not, half floats or bytes), on the canvas, or into
 * the gas's own smaller target and added to the canvas by its pass, first
 * small (as the laps draw it) and then at a size of no power of two (as a
 * frame does).
 */
function drawGas(renderer: THREE.WebGLRenderer, pixel: CanvasPixel, camera: THREE.Camera, baker: Baker, g: GasWarm): void {
  const gas = makeGas(makeShared(), baker.bake, layerSpecs(1), THREE.MathUtils.isPowerOfTwo(g.size) ? 16 : 15, g.hdr, 1, { lowRes: g.lowRes, lowOct: g.lowOct });
  try {
    const plane = gas.meshes[0];
    plane.uniforms.uFade.value = 1;
    plane.mesh.position.set(0, 0, -10);
    if (g.lowRes) {
      plane.mesh.visible = true;
      const composite = gas.group.children[0];
      for (const side of [4, Math.round(5 / g.lowRes)]) {
        composite.visible = true;
        gas.renderLow(renderer, camera, side, side);
        drawAlone(renderer, composite, camera, pixel);
      }
    } else drawAlone(renderer, plane.mesh, camera, pixel);
  } finally {
    gas.dispose();
  }
}

/**
 * The far wall's plane as it first draws (over no tile), then over one tile
 * and over two (a crossfade), for tiles of either kind of width.
 */
function drawWall(renderer: THREE.WebGLRenderer, pixel: CanvasPixel, camera: THREE.Camera): void {
  const wall = makeBackdropWall();
  const black = wall.uniforms.tA.value;
  const tiles = [4, 3].map((w) => {
    const img = document.createElement('canvas');
    img.width = w;
    img.height = 3;
    return tileTexture(img as unknown as ImageBitmap);
  });
  try {
    wall.mesh.position.set(0, 0, -10);
    drawAlone(renderer, wall.mesh, camera, pixel);
    for (const tex of tiles) {
      wall.setSlot('A', tex, 1);
      wall.setSlot('B', null, 1);
      drawAlone(renderer, wall.mesh, camera, pixel);
      wall.setSlot('B', tex, 1);
      drawAlone(renderer, wall.mesh, camera, pixel);
    }
  } finally {
    for (const tex of tiles) tex.dispose();
    black.dispose();
    wall.mesh.geometry.dispose();
    (wall.mesh.material as THREE.Material).dispose();
  }
}

(window as unknown as { __calyvaneWarm?: (text: string) => void }).__calyvaneWarm = (text: string) => {
  const list = parseWarmList(text);
  if (!list) {
    post(WARM_DONE + 'the list was not readable');
    return;
  }
  let line: string;
  try {
    const canvas = document.createElement('canvas');
    const { renderer } = createRenderer(canvas, list.tier);
    const baker = new Baker(renderer, 1);
    const camera = new THREE.PerspectiveCamera();
    const pixel = new CanvasPixel(renderer);
    line = buildAll(list, (p) => {
      if (isPass(p)) {
        if (p.pass === 'dome') drawDome(renderer, camera);
        else if (p.pass === 'tiles') drawTile();
        else if (p.pass === 'objects') drawObjects(renderer, pixel, camera, baker);
        else if (p.pass === 'gas') drawGas(renderer, pixel, camera, baker, p.gas!);
        else if (p.pass === 'wall') drawWall(renderer, pixel, camera);
        else makeNearCloud(makeShared()).render(renderer, camera, 8, 8);
      } else if (!baker.precompile(p.fragment, p.mip, p.hdr)) throw new Error('not drawn');
    });
    baker.disposeKept();
    renderer.dispose();
  } catch (e) {
    line = `no renderer: ${e instanceof Error ? e.message : String(e)}`;
  }
  post(WARM_DONE + line);
};
post(WARM_READY);
