// Page-side helpers of the vista ground test: three.js, the terrain and ground
// modules, a renderer on a small canvas, and a landing of plain colours.
import * as THREE from 'three';
import * as terrain from '../../../src/js/space/lite/vista/terrain';
import * as ground from '../../../src/js/space/lite/vista/ground';
import { VISTA_LAYER, type GroundLanding, type HeightTarget } from '../../../src/js/space/lite/vista/contract';

export { THREE, terrain, ground };

export function makeRenderer(w: number, h: number): THREE.WebGLRenderer {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  document.body.appendChild(canvas);
  const r = new THREE.WebGLRenderer({ canvas, preserveDrawingBuffer: true });
  r.setSize(w, h, false);
  return r;
}

/** Heights (r) of a baked map, read back as floats. */
export function readHeights(renderer: THREE.WebGLRenderer, rt: THREE.WebGLRenderTarget): { n: number; rgba: Float32Array } {
  const n = rt.width;
  const buf = new Uint16Array(n * n * 4);
  renderer.readRenderTargetPixels(rt, 0, 0, n, n, buf);
  const rgba = new Float32Array(buf.length);
  for (let i = 0; i < buf.length; i++) rgba[i] = THREE.DataUtils.fromHalfFloat(buf[i]);
  return { n, rgba };
}

export const SKY_LO: [number, number, number] = [0.62, 0.56, 0.5];
export const SKY_HI: [number, number, number] = [0.12, 0.2, 0.36];

export function landing(height: HeightTarget, detail: THREE.Texture, generic: THREE.Texture, sun: THREE.Vector3, ocean: boolean): GroundLanding {
  return {
    height,
    detail,
    generic,
    sun,
    sunCol: [1, 0.86, 0.7],
    rockLo: [0.22, 0.16, 0.12],
    rockHi: [0.55, 0.44, 0.34],
    rockLo2: [0.2, 0.19, 0.18],
    rockHi2: [0.5, 0.48, 0.45],
    oxide: [1.3, 0.74, 0.48],
    loose: [0.8, 0.66, 0.45],
    seedT: 11,
    skyLo: SKY_LO,
    skyHi: SKY_HI,
    veg: false,
    fogK: 0.0003,
    fogY0: height.floorY - 140,
    fogH: 400,
    gHazeK: 0.2,
    sea: ocean ? terrain.TER_SEA_H : 0,
    wet: false,
    cloudSh: 0.5,
    cloudW: [0.0001, 0.00005],
    cloudSeed: 3,
    ocean: ocean ? { swell: 0.8, glitter: 0.5, waterHi: [0.3, 0.45, 0.5], waterLo: [0.075, 0.126, 0.16], skyLo: SKY_LO } : null,
  };
}

/** The walking camera of a landing: near the basin's centre, eye above the corridor's crest, gazing ahead. */
export function walkingCamera(floorY: number, aspect: number): THREE.PerspectiveCamera {
  const cam = new THREE.PerspectiveCamera(60, aspect, 1, 12000);
  cam.position.set(0, floorY + 40, 1008);
  cam.lookAt(0, floorY + 10, 1008 - 2600);
  cam.layers.enable(VISTA_LAYER);
  cam.updateMatrixWorld();
  return cam;
}
