// The helper page the wallpaper host opens beside the wallpaper on a
// software rasteriser (see space/lite/programWarmer.ts): it says it is
// ready, receives the wallpaper page's list, draws each program once in a
// renderer made as the wallpaper's is, and says it is done. It shows
// nothing; the host closes it when it is done.
import * as THREE from 'three';
import { post } from './shared/transport';
import { Baker, createRenderer } from './space/lite/engineBoot';
import { makeNearCloud } from './space/lite/nearCloud';
import { WARM_DONE, WARM_READY, buildAll, isPass, parseWarmList } from './space/lite/programWarmer';
import { makeDome, makeShared } from './space/lite/scenery';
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
    line = buildAll(list, (p) => {
      if (isPass(p)) {
        if (p.pass === 'dome') drawDome(renderer, camera);
        else if (p.pass === 'tiles') drawTile();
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
