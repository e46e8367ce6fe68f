// The yardstick of lowest-tier-fps.mjs: an empty three.js scene drawn by the
// WebGL renderer on every animation frame, counting its frames as the
// engines count theirs.
import * as THREE from 'three';

export function runEmptyScene(canvas) {
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: false });
  renderer.setSize(window.innerWidth, window.innerHeight, false);
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(60, window.innerWidth / window.innerHeight, 1, 1000);
  const state = { frames: 0 };
  const loop = () => {
    renderer.render(scene, camera);
    state.frames++;
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  return state;
}
