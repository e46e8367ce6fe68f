// A sphere impostor: one camera-facing quad whose fragment stage rebuilds a
// unit sphere analytically. Edges are anti-aliased at any size, only the
// body's pixels are shaded, and an atmosphere or corona falls off inside the
// quad's reach of 1.45 radii without a separate shell.
import * as THREE from 'three/webgpu';
import {
  Fn, cameraProjectionMatrix, cameraWorldMatrix, float, fwidth, length, max, modelViewMatrix, modelWorldMatrix,
  normalize, smoothstep, sqrt, uniform, uv, vec3, vec4, type N,
} from '../../tsl/nodes';

export const REACH = 1.45;
export const FADE_IN = 1.6;

export interface Geo {
  /** Unspun world normal. */
  worldN: N;
  /** World normal turned about the world vertical by the body's angle. */
  objN: N;
  r: N;
  coverage: N;
  /** World direction toward the camera. */
  view: N;
  time: N;
}

/** What every body factory returns. */
export interface Body {
  group: THREE.Group;
  update(dt: number): void;
  setLight?(dir: THREE.Vector3, colour: THREE.Color): void;
  lightDir?(): THREE.Vector3;
  lightColor?(): THREE.Color;
}

export interface Impostor {
  mesh: THREE.Mesh;
  time: { value: number };
  opacity: { value: number };
  /** Advances the body's clock and its fade-in. */
  step(dt: number): void;
}

/** Builds an impostor around a colour function of the sphere geometry (returning vec4 colour, alpha). */
export function makeImpostor(colour: (g: Geo) => N, spin: number): Impostor {
  const time = uniform(0);
  const opacity = uniform(0);
  const mat = new THREE.MeshBasicNodeMaterial({ transparent: true, depthWrite: false, side: THREE.DoubleSide });
  // Billboard in view space: the quad always faces the camera, sized by the body's world scale.
  const scale = length(modelWorldMatrix.mul(vec4(1, 0, 0, 0)).xyz);
  const centre = modelViewMatrix.mul(vec4(0, 0, 0, 1));
  const corner = uv().mul(2).sub(1).mul(REACH * 1.0);
  mat.vertexNode = cameraProjectionMatrix.mul(vec4(centre.xyz.add(vec3(corner.mul(scale), 0)), 1));
  mat.colorNode = Fn(() => {
    const p = uv().mul(2).sub(1).mul(REACH).toVar();
    const r2 = p.dot(p).toVar();
    const r = sqrt(r2).toVar();
    const z = sqrt(max(float(0), float(1).sub(r2)));
    const nView = vec3(p.x, p.y, z);
    const worldN = normalize(cameraWorldMatrix.mul(vec4(nView, 0)).xyz).toVar();
    const a = fwidth(r2).mul(1.5).add(0.0001);
    const coverage = smoothstep(a.add(1), float(1).sub(a), r2).toVar();
    const ang = time.mul(spin);
    const c = ang.cos();
    const s = ang.sin();
    const objN = vec3(worldN.x.mul(c).sub(worldN.z.mul(s)), worldN.y, worldN.x.mul(s).add(worldN.z.mul(c))).toVar();
    const view = normalize(cameraWorldMatrix.mul(vec4(0, 0, 1, 0)).xyz);
    const out = colour({ worldN, objN, r, coverage, view, time }).toVar();
    return vec4(out.rgb, out.a.mul(opacity));
  })();
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), mat);
  mesh.frustumCulled = false;
  return {
    mesh,
    time,
    opacity,
    step(dt: number) {
      time.value += dt;
      opacity.value = Math.min(1, time.value / FADE_IN);
    },
  };
}

/** Frees every geometry and material under an object. */
export function disposeTree(root: THREE.Object3D): void {
  root.traverse((o) => {
    const m = o as THREE.Mesh;
    m.geometry?.dispose();
    const mat = m.material as THREE.Material | THREE.Material[] | undefined;
    if (Array.isArray(mat)) mat.forEach((x) => x.dispose());
    else mat?.dispose();
  });
}
