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
import { makeShared } from './space/lite/scenery';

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
      if (isPass(p)) makeNearCloud(makeShared()).render(renderer, camera, 8, 8);
      else if (!baker.precompile(p.fragment, p.mip, p.hdr)) throw new Error('not drawn');
    });
    baker.disposeKept();
    renderer.dispose();
  } catch (e) {
    line = `no renderer: ${e instanceof Error ? e.message : String(e)}`;
  }
  post(WARM_DONE + line);
};
post(WARM_READY);
