// Builders of the flying gas: the eight layer textures (seven forms of
// domain-warped fbm marched through 16 depth slices), the shared flow map and
// the eight recycling planes. The builder owns its render targets and
// materials and frees them on dispose; textures replaced at a border are
// freed once no plane samples them.
//
// Where fill rate is scarce (the lowest tier, rasterizers on the processor)
// the planes are drawn into a target of a fraction of the drawing buffer and
// added to the picture by one full-screen pass: up to eight soft, mostly
// screen-filling planes cost a fraction of their pixels, and the gas has
// little detail that the smaller target would lose (near planes sample their
// layers with a strong mip bias anyway).
import * as THREE from 'three';
import { fragOut, mkMat } from './panini';
import { GRADE_GLSL, NOISE } from './glsl';
import type { Shared } from './scenery';
import type { BakeFn } from './planetBake';
import { N_PLANES, planeFade, type GasPlane, type LayerSpec } from './gasPlan';
import { hueRotate } from './backdrop';
import type { Palette, RGB } from '../palette';

// Where fill rate is scarce the bake marches the same 16 slices with one
// octave less in each noise sum: the finest octaves are what the planes' mip
// bias blurs away first, and the bake costs about a third less.
const layerFs = (low: boolean) => /* glsl */ `
#define OCT_WARP ${low ? 2 : 3}
#define OCT_DENS ${low ? 4 : 5}
#define OCT_LIGHT ${low ? 1 : 2}
uniform float uSeed;
uniform float uForm;
varying vec2 vUv;
${NOISE}
float shape(float d, vec2 q, vec3 p) {
  float r = length(q);
  if (uForm < 0.5) return smoothstep(0.42, 0.78, d) * smoothstep(1.0, 0.15, r);
  if (uForm < 1.5) return exp(-abs(r - 0.58 + 0.22 * (d - 0.5)) * 14.0) * smoothstep(0.3, 0.7, d) * 1.6;
  if (uForm < 2.5) {
    float e = length(vec2(q.x * 0.62 + q.y * 0.35, q.y * 1.9));
    return smoothstep(0.95, 0.15, e) * smoothstep(0.35, 0.72, d) * 1.3;
  }
  if (uForm < 3.5) {
    float pil = 0.0;
    for (int i = 0; i < 3; i++) {
      float c = -0.42 + 0.42 * float(i);
      float top = 0.25 + 0.35 * fract(uSeed * (0.37 + 0.11 * float(i)));
      pil = max(pil, exp(-abs(q.x - c + 0.12 * (d - 0.5)) * 9.0) * smoothstep(top + 0.1, top - 0.2, q.y));
    }
    return pil * smoothstep(0.3, 0.65, d) * 1.4;
  }
  if (uForm < 4.5) {
    float lobes = exp(-length(vec2(q.x * 1.4, abs(q.y) - 0.38)) * 3.4);
    return lobes * smoothstep(0.35, 0.7, d) * 1.2;
  }
  if (uForm < 5.5) {
    float grain = step(0.82, fract(sin(dot(floor(q * 90.0), vec2(12.9898, 78.233)) + uSeed) * 43758.5453));
    return (0.35 * smoothstep(0.4, 0.8, d) + grain * smoothstep(0.45, 0.7, d)) * smoothstep(1.0, 0.3, r);
  }
  float ridge = -0.15 + 0.35 * fbm(vec3(q.x * 2.6 + uSeed, 0.0, 1.7), 4);
  return smoothstep(0.05, -0.02, q.y - ridge) * smoothstep(0.3, 0.6, d) * 0.8;
}
void main() {
  vec2 q = vUv * 2.0 - 1.0;
  float T = 1.0;
  float lum = 0.0;
  float hue = 0.0;
  float acc = 0.0;
  for (int i = 0; i < 16; i++) {
    float z = float(i) / 16.0;
    vec3 p = vec3(q * 2.1, z * 0.9) + vec3(uSeed * 0.731, uSeed * 0.317, uSeed * 0.113);
    vec3 w = vec3(fbm(p + vec3(1.7, 9.2, 0.0), OCT_WARP), fbm(p + vec3(8.3, 2.8, 0.0), OCT_WARP), 0.0);
    float d = fbm(p * 1.3 + 2.2 * w, OCT_DENS);
    float a = clamp(shape(d, q, p), 0.0, 1.0) * 0.2;
    // Dust mountains are dark but for their lit crest.
    float light = uForm > 5.5 ? 0.15 + 1.8 * smoothstep(0.72, 0.95, d) : 0.6 + 0.8 * fbm(p * 3.1, OCT_LIGHT);
    lum += T * a * light;
    hue += T * a * w.x;
    acc += T * a * smoothstep(0.62, 0.9, d);
    T *= 1.0 - a;
  }
  float alpha = 1.0 - T;
  // Forced to nothing before the texture's border.
  float border = smoothstep(1.0, 0.82, max(abs(q.x), abs(q.y))) * smoothstep(1.12, 0.8, length(q));
  alpha *= border;
  float k = 1.0 / max(1.0 - T, 1e-3);
  gl_FragColor = vec4(clamp(hue * k, 0.0, 1.0), clamp(acc * k * 0.5, 0.0, 1.0), sqrt(clamp(lum * k, 0.0, 1.0)) * border, alpha);
}`;

const FLOW_FS = /* glsl */ `
uniform float uDepth;
varying vec2 vUv;
${NOISE}
void main() {
  vec3 p = vec3(vUv * 4.0, uDepth);
  gl_FragColor = vec4(fbm(p, 4), fbm(p + vec3(5.2, 1.3, 0.0), 4), 0.0, 1.0);
}`;

const PLANE_VS = /* glsl */ `
varying vec2 vUv;
varying float vDist;
void main() {
  vUv = uv;
  vec4 mv = modelViewMatrix * vec4(position, 1.0);
  vDist = -mv.z;
  gl_Position = projectionMatrix * mv;
}`;

const PLANE_FS = /* glsl */ `
uniform sampler2D tLayer;
uniform sampler2D tFlow;
uniform float uTime;
uniform float uFade;
uniform float uWarm;
uniform vec3 uBody;
uniform vec3 uC;
varying vec2 vUv;
varying float vDist;
${GRADE_GLSL}
void main() {
  vec2 flow = texture(tFlow, vUv).xy * 2.0 - 1.0;
  float ph = uTime * 0.018;
  float f1 = fract(ph);
  float f2 = fract(ph + 0.5);
  float bias = 3.5 * (1.0 - smoothstep(520.0, 2200.0, vDist));
  vec4 s1 = texture(tLayer, vUv + flow * 0.04 * f1, bias);
  vec4 s2 = texture(tLayer, vUv + flow * 0.04 * f2, bias);
  vec4 s = mix(s1, s2, abs(1.0 - 2.0 * f1));
  float lum = s.z * s.z;
  float accent = s.y * 2.0;
  vec3 col = uBody * lum * 1.5 + mix(uBody, uC, 0.4) * accent * 0.9 * lum;
  col *= mix(vec3(1.0), vec3(1.16, 1.05, 0.90), uWarm);
  col = grade(col, uGradeT, uGradeK) * s.w * uFade;
  gl_FragColor = vec4(col, 1.0);
}`;

const QUAD_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

const COMP_FS = /* glsl */ `
uniform sampler2D tGas;
varying vec2 vUv;
void main() {
  gl_FragColor = vec4(texture(tGas, vUv).rgb, 1.0);
}`;

/** The colour a plane's body takes: its palette end, turned by its jitter and saturated. */
export function planeBody(pal: Palette, end: number, jitter: number): RGB {
  const base = hueRotate(end ? pal.b : pal.a, jitter * 110);
  const m = (base[0] + base[1] + base[2]) / 3;
  return base.map((v) => Math.max(0, m + (v - m) * 1.5)) as RGB;
}

const LAYER_FS = layerFs(false);
const LAYER_FS_LOW = layerFs(true);

/**
 * One gas layer; `low` drops an octave of each noise sum. The planes only
 * turn about the view axis, so they always face the camera squarely:
 * anisotropic filtering buys nothing there, costs many taps per sample on a
 * software rasterizer, and there, under the near planes' mip bias, returned
 * stray dark and bright texels in short vertical dashes. A render target
 * takes its sampling at allocation, so the layer is made without it.
 */
export function bakeLayer(bake: BakeFn, spec: LayerSpec, size: number, hdr: boolean, low = false): THREE.WebGLRenderTarget {
  return (bake as (...a: unknown[]) => THREE.WebGLRenderTarget)(
    size, size, low ? LAYER_FS_LOW : LAYER_FS, { uSeed: { value: spec.seed }, uForm: { value: spec.form } }, true, THREE.ClampToEdgeWrapping, hdr, false,
  );
}

/**
 * The flying gas. With `lowRes` (a fraction of the drawing buffer per axis)
 * the planes are drawn into a smaller target by `renderLow` before the scene,
 * and `group` holds the pass that adds that target to the picture.
 */
export function makeGas(
  shared: Shared,
  bake: BakeFn,
  layers: LayerSpec[],
  size: number,
  hdr: boolean,
  flowDepth: number,
  { lowRes = null, lowOct = false }: { lowRes?: number | null; lowOct?: boolean } = {},
) {
  const targets: THREE.WebGLRenderTarget[] = layers.map((l) => bakeLayer(bake, l, size, hdr, lowOct));
  const flow = bake(256, 256, FLOW_FS, { uDepth: { value: flowDepth } });
  flow.texture.wrapS = flow.texture.wrapT = THREE.RepeatWrapping;
  const retired: THREE.WebGLRenderTarget[] = [];
  const geo = new THREE.PlaneGeometry(1, 1);
  const group = new THREE.Group();
  // The reduced-resolution path: the planes live in a scene of their own.
  const low = lowRes
    ? (() => {
        const rt = new THREE.WebGLRenderTarget(1, 1, { depthBuffer: false, minFilter: THREE.LinearFilter, magFilter: THREE.LinearFilter, generateMipmaps: false });
        const mat = new THREE.ShaderMaterial({
          glslVersion: THREE.GLSL3,
          vertexShader: QUAD_VS,
          fragmentShader: fragOut(COMP_FS),
          uniforms: { tGas: { value: rt.texture } },
          transparent: true,
          depthTest: false,
          depthWrite: false,
          blending: THREE.AdditiveBlending,
        });
        const quadGeo = new THREE.PlaneGeometry(2, 2);
        const composite = new THREE.Mesh(quadGeo, mat);
        composite.frustumCulled = false;
        composite.renderOrder = -15;
        composite.visible = false;
        group.add(composite);
        return { rt, mat, quadGeo, composite, scene: new THREE.Scene(), clear: new THREE.Color() };
      })()
    : null;
  const planeParent = low ? low.scene : group;
  const meshes = Array.from({ length: N_PLANES }, (_, i) => {
    const uniforms = {
      tLayer: { value: targets[i].texture },
      tFlow: { value: flow.texture },
      uTime: shared.uTime,
      uFade: { value: 0 },
      uWarm: { value: 0 },
      uBody: { value: new THREE.Vector3(1, 1, 1) },
      uC: { value: new THREE.Vector3(1, 1, 1) },
      uGradeT: shared.uGradeT,
      uGradeK: shared.uGradeK,
      uExpo: shared.uExpo,
    };
    const mat = mkMat({
      vertexShader: PLANE_VS,
      fragmentShader: PLANE_FS,
      uniforms,
      transparent: true,
      depthWrite: false,
      depthTest: false,
      blending: THREE.AdditiveBlending,
      side: THREE.DoubleSide,
    });
    const m = new THREE.Mesh(geo, mat);
    m.frustumCulled = false;
    m.renderOrder = -15;
    m.visible = false;
    planeParent.add(m);
    return { mesh: m, uniforms, mat };
  });

  return {
    group,
    meshes,
    /** How the gas is made, for building its planes' programs ahead (programWarmer.ts). */
    warm: { size, hdr, lowRes, lowOct },
    /** The bake programs, as they are drawn (for building them ahead: programWarmer.ts). */
    programs: [
      { fragment: lowOct ? LAYER_FS_LOW : LAYER_FS, mip: true, hdr },
      { fragment: FLOW_FS, mip: false, hdr: false },
    ],
    /** A plane takes its slot's current texture (at recycling). */
    bind(i: number, slot: number) {
      meshes[i].uniforms.tLayer.value = targets[slot].texture;
    },
    /** Bakes a slot's texture anew; the old one is freed once no plane samples it. */
    rebake(spec: LayerSpec) {
      retired.push(targets[spec.slot]);
      targets[spec.slot] = bakeLayer(bake, spec, size, hdr, lowOct);
    },
    /** Frees retired textures that no plane samples any more. */
    collect() {
      for (let i = retired.length - 1; i >= 0; i--) {
        const t = retired[i].texture;
        if (meshes.some((m) => m.uniforms.tLayer.value === t)) continue;
        retired[i].dispose();
        retired.splice(i, 1);
      }
    },
    /** Places and shades every plane for this frame. */
    update(planes: GasPlane[], camZ: number, localZ: (z: number) => number, palOf: (region: number) => Palette, on = true) {
      for (const p of planes) {
        const m = meshes[p.i];
        const dist = Math.abs(camZ - p.z);
        // Switched off: nothing is drawn at once; switched on, planes light up as they recycle.
        const f = on ? planeFade(dist, p.gain) : 0;
        m.uniforms.uFade.value = f;
        m.mesh.visible = f > 0.001;
        if (!m.mesh.visible) continue;
        const pal = palOf(p.region);
        m.uniforms.uBody.value.set(...planeBody(pal, p.end, p.jitter));
        m.uniforms.uC.value.set(...pal.c);
        m.uniforms.uWarm.value = p.warmth;
        const s = p.size * p.scale;
        m.mesh.position.set(p.x, p.y, localZ(p.z));
        m.mesh.rotation.set(0, 0, p.turn);
        m.mesh.scale.set(p.mirror ? -s : s, s * p.squash, 1);
      }
      if (low) low.composite.visible = meshes.some((m) => m.mesh.visible);
    },
    /**
     * The reduced-resolution path: draws the planes into their target for this
     * frame (nothing when none is drawn or the gas is hidden).
     */
    /** Draws the planes into the reduced target; false when there is nothing to draw. */
    renderLow(renderer: THREE.WebGLRenderer, camera: THREE.Camera, bufW: number, bufH: number): boolean {
      if (!low || !group.visible || !low.composite.visible) return false;
      const w = Math.max(1, Math.round(bufW * lowRes!));
      const h = Math.max(1, Math.round(bufH * lowRes!));
      if (low.rt.width !== w || low.rt.height !== h) low.rt.setSize(w, h);
      const prev = renderer.getRenderTarget();
      const prevAlpha = renderer.getClearAlpha();
      renderer.getClearColor(low.clear);
      renderer.setClearColor(0x000000, 1);
      renderer.setRenderTarget(low.rt);
      renderer.clear();
      renderer.render(low.scene, camera);
      renderer.setRenderTarget(prev);
      renderer.setClearColor(low.clear, prevAlpha);
      return true;
    },
    dispose() {
      geo.dispose();
      for (const m of meshes) m.mat.dispose();
      for (const t of targets) t.dispose();
      for (const t of retired) t.dispose();
      flow.dispose();
      if (low) {
        low.rt.dispose();
        low.mat.dispose();
        low.quadGeo.dispose();
      }
    },
  };
}
export type GasView = ReturnType<typeof makeGas>;
