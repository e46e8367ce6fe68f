// Bakes every sky type at a small size in the page (for the sky test): the
// mean change each type's own branch makes to the common base, and the nine
// side by side as one PNG.
import * as THREE from 'three';
import { skyFragment } from '../../../src/js/space/lite/skyBake';
import { fragOut } from '../../../src/js/space/lite/panini';

export function bakeSkyTypes(names: string[]): { out: { name: string; change: number }[]; png: string } {
  const W = 512;
  const H = 256;
  THREE.ColorManagement.enabled = false;
  const canvas = document.createElement('canvas');
  const renderer = new THREE.WebGLRenderer({ canvas });
  const scene = new THREE.Scene();
  const cam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  const quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2));
  quad.frustumCulled = false;
  scene.add(quad);
  const v3 = (x: number, y: number, z: number) => new THREE.Vector3(x, y, z);
  const uniforms = {
    uSeed: { value: 37.31 },
    uA: { value: v3(0.75, 0.1, 0.22) },
    uB: { value: v3(0.12, 0.47, 0.68) },
    uC: { value: v3(1.0, 0.85, 0.5) },
    uSkyPx: { value: 4096 },
    uGrainK: { value: 1 },
    uMwPin: { value: new THREE.Vector2(-1, -1) },
    uGalDome: { value: 1 },
    uVeilA: { value: v3(0.25, 0.9, 1.02) },
    uVeilB: { value: v3(1.0, 0.34, 0.52) },
    uEdgeK: { value: v3(47, 0.4, 0.29) },
    uSkyForm: { value: v3(0, 1, 0) },
    uBand: { value: v3(0.6, 0.78, 0.17).normalize() },
    uClus: { value: v3(0.2, 0.05, -0.98).normalize() },
  };
  const vs = 'varying vec2 vUv; void main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }';
  const bake = (skyType: number) => {
    const rt = new THREE.WebGLRenderTarget(W, H, { depthBuffer: false });
    const mat = new THREE.ShaderMaterial({
      glslVersion: THREE.GLSL3,
      vertexShader: vs,
      fragmentShader: fragOut(skyFragment({ skyType, rimK: 0, rimM: 0, tier: 1 })),
      uniforms,
    });
    quad.material = mat;
    renderer.setRenderTarget(rt);
    renderer.render(scene, cam);
    const px = new Uint8Array(W * H * 4);
    renderer.readRenderTargetPixels(rt, 0, 0, W, H, px);
    renderer.setRenderTarget(null);
    mat.dispose();
    rt.dispose();
    return px;
  };
  const base = bake(-1);
  // Linear light (the bake stores sqrt), over the forward half the camera sees.
  const lin = (v: number) => (v / 255) ** 2;
  const out = [];
  const grid = document.createElement('canvas');
  grid.width = W * 3;
  grid.height = H * 3;
  const g = grid.getContext('2d')!;
  for (let t = 0; t < 9; t++) {
    const px = bake(t);
    let diff = 0;
    let n = 0;
    for (let y = H / 4; y < (3 * H) / 4; y++) {
      for (let x = W / 4; x < (3 * W) / 4; x++) {
        const i = (y * W + x) * 4;
        for (let c = 0; c < 3; c++) diff += Math.abs(lin(px[i + c]) - lin(base[i + c]));
        n += 3;
      }
    }
    out.push({ name: names[t], change: diff / n });
    // Shown with the sky's own square restored and a 4x lift, so faint structure is visible too.
    const img = new ImageData(W, H);
    for (let i = 0; i < px.length; i += 4) {
      for (let c = 0; c < 3; c++) img.data[i + c] = Math.min(255, lin(px[i + c]) * 4 * 255);
      img.data[i + 3] = 255;
    }
    const tile = document.createElement('canvas');
    tile.width = W;
    tile.height = H;
    tile.getContext('2d')!.putImageData(img, 0, 0);
    g.save();
    g.translate((t % 3) * W, Math.floor(t / 3) * H + H);
    g.scale(1, -1);
    g.drawImage(tile, 0, 0);
    g.restore();
    g.fillStyle = '#fff';
    g.font = '16px sans-serif';
    g.fillText(names[t], (t % 3) * W + 8, Math.floor(t / 3) * H + 20);
  }
  return { out, png: grid.toDataURL('image/png') };
}
