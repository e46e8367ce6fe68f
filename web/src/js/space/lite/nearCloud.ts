// The near-field volumetric nebula: one cloud ray-marched at half resolution
// behind a ray-sphere gate, blurred to integrate its 16 jitter phases, and
// composited over the scene. It owns its targets and materials.
import * as THREE from 'three';
import { fragOut, PANINI_GLSL, uPan } from './panini';
import { DITHER_GLSL, NOISE } from './glsl';
import type { Shared } from './scenery';

const QUAD_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

const MARCH_FS = /* glsl */ `
uniform mat4 uInvVP;
uniform vec3 uCam;
uniform vec3 uC;
uniform float uR;
uniform float uSeed;
uniform float uDens;
uniform float uTime;
uniform float uFade;
uniform float uSteps;
uniform vec3 uColA;
uniform vec3 uColB;
uniform vec3 uLight;
varying vec2 vUv;
${NOISE}
${PANINI_GLSL}
float bayer4(vec2 p) {
  vec2 q = mod(floor(p), 4.0);
  float i = q.x + 4.0 * q.y;
  // Ordered 4 x 4 pattern, 16 phases.
  float m[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
  return m[int(i)] / 16.0;
}
float field(vec3 q) {
  vec3 base = 2.1 * q + 3.1 * uSeed + vec3(0.0, 0.008 * uTime, 0.0);
  float wx = fbm(base * 0.8 + vec3(5.1, 0.0, 0.0), 2) - 0.5;
  float wy = fbm(base * 0.8 + vec3(0.0, 7.3, 0.0), 2) - 0.5;
  return fbm(1.7 * base + vec3(wx, wy, 0.0), 3);
}
void main() {
  vec2 ndc = vUv * 2.0 - 1.0;
  // On a span canvas the pixel shows what the remap moved there.
  ndc.x = paniniInvX(ndc.x);
  vec4 n = uInvVP * vec4(ndc, -1.0, 1.0);
  vec4 f = uInvVP * vec4(ndc, 1.0, 1.0);
  vec3 rd = normalize(f.xyz / f.w - n.xyz / n.w);
  vec3 oc = uCam - uC;
  float b = dot(oc, rd);
  float c = dot(oc, oc) - uR * uR;
  float h = b * b - c;
  if (h <= 0.0) { gl_FragColor = vec4(0.0); return; }
  h = sqrt(h);
  float t0 = max(-b - h, 0.0);
  float t1 = -b + h;
  if (t1 <= 0.0) { gl_FragColor = vec4(0.0); return; }
  float dt = (t1 - t0) / uSteps;
  float j = bayer4(gl_FragCoord.xy);
  float T = 1.0;
  vec3 col = vec3(0.0);
  for (int i = 0; i < 26; i++) {
    if (float(i) >= uSteps) break;
    vec3 p = uCam + rd * (t0 + (float(i) + j) * dt);
    vec3 q = (p - uC) / uR;
    float d = smoothstep(0.44, 0.90, field(q)) * smoothstep(1.0, 0.35, length(q));
    if (d > 0.002) {
      float sh = fbm(2.1 * (q + uLight * 0.16) + 3.1 * uSeed, 2);
      float lit = exp(-3.0 * sh);
      vec3 em = mix(uColA, uColB, smoothstep(0.0, 0.7, d)) * (0.32 + 0.95 * lit);
      float ab = clamp(d * (dt / uR) * 6.0 * uDens, 0.0, 1.0);
      col += T * em * ab * 2.2;
      T *= 1.0 - ab;
      if (T < 0.04) break;
    }
  }
  gl_FragColor = vec4(col, 1.0 - T) * uFade;
}`;

const BLUR_FS = /* glsl */ `
uniform sampler2D tSrc;
uniform vec2 uStep;
varying vec2 vUv;
void main() {
  vec4 s = texture(tSrc, vUv) * 6.0;
  s += (texture(tSrc, vUv - uStep) + texture(tSrc, vUv + uStep)) * 4.0;
  s += texture(tSrc, vUv - 2.0 * uStep) + texture(tSrc, vUv + 2.0 * uStep);
  gl_FragColor = s / 16.0;
}`;

const COMP_FS = /* glsl */ `
uniform sampler2D tCloud;
uniform vec2 uHalf;
uniform vec2 uFull;
${DITHER_GLSL}
void main() {
  vec2 uv = gl_FragCoord.xy / uFull;
  vec2 o = 0.5 / uHalf;
  vec4 c = (texture(tCloud, uv + vec2(-o.x, -o.y)) + texture(tCloud, uv + vec2(o.x, -o.y))
    + texture(tCloud, uv + vec2(-o.x, o.y)) + texture(tCloud, uv + vec2(o.x, o.y))) * 0.25;
  // A veil: everything behind reads through the gas.
  c *= 0.60;
  c.rgb += dither(floor(gl_FragCoord.xy)) * 1.5 / 255.0 * step(0.001, c.a);
  gl_FragColor = c;
}`;

const passMat = (fs: string, uniforms: Record<string, THREE.IUniform>, extra: Partial<THREE.ShaderMaterialParameters> = {}) =>
  new THREE.ShaderMaterial({
    glslVersion: THREE.GLSL3,
    vertexShader: QUAD_VS,
    fragmentShader: fragOut(fs),
    uniforms,
    depthTest: false,
    depthWrite: false,
    ...extra,
  });

export function makeNearCloud(shared: Shared) {
  const rtOpts = { depthBuffer: false, type: THREE.HalfFloatType, minFilter: THREE.LinearFilter, magFilter: THREE.LinearFilter, generateMipmaps: false };
  const march = new THREE.WebGLRenderTarget(1, 1, rtOpts);
  const blur = new THREE.WebGLRenderTarget(1, 1, rtOpts);
  const mu = {
    uInvVP: { value: new THREE.Matrix4() },
    uCam: { value: new THREE.Vector3() },
    uC: { value: new THREE.Vector3() },
    uR: { value: 1000 },
    uSeed: { value: 0 },
    uDens: { value: 1 },
    uTime: shared.uTime,
    uFade: { value: 0 },
    uSteps: { value: 12 },
    uColA: { value: new THREE.Vector3(1, 1, 1) },
    uColB: { value: new THREE.Vector3(1, 1, 1) },
    uLight: { value: new THREE.Vector3(0, 1, 0) },
    uPan,
  };
  const marchMat = passMat(MARCH_FS, mu);
  const bu = { tSrc: { value: march.texture as THREE.Texture }, uStep: { value: new THREE.Vector2() } };
  const blurMat = passMat(BLUR_FS, bu);
  const cu = { tCloud: { value: march.texture }, uHalf: { value: new THREE.Vector2(1, 1) }, uFull: { value: new THREE.Vector2(1, 1) } };
  const compMat = passMat(COMP_FS, cu, {
    transparent: true,
    blending: THREE.CustomBlending,
    blendEquation: THREE.AddEquation,
    blendSrc: THREE.OneFactor,
    blendDst: THREE.OneMinusSrcAlphaFactor,
  });
  const geo = new THREE.PlaneGeometry(2, 2);
  const composite = new THREE.Mesh(geo, compMat);
  composite.frustumCulled = false;
  composite.renderOrder = -18;
  composite.visible = false;
  const passScene = new THREE.Scene();
  const passCam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  const quad = new THREE.Mesh(geo, marchMat);
  quad.frustumCulled = false;
  passScene.add(quad);

  return {
    composite,
    uniforms: mu,
    /** Marches, blurs and arms the composite for this frame. */
    render(renderer: THREE.WebGLRenderer, camera: THREE.PerspectiveCamera, bufW: number, bufH: number) {
      const w = Math.ceil(bufW / 2);
      const h = Math.ceil(bufH / 2);
      if (march.width !== w || march.height !== h) {
        march.setSize(w, h);
        blur.setSize(w, h);
      }
      camera.updateMatrixWorld();
      mu.uInvVP.value.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse).invert();
      mu.uCam.value.copy(camera.position);
      const prev = renderer.getRenderTarget();
      const prevClear = renderer.getClearAlpha();
      const clearColor = renderer.getClearColor(new THREE.Color());
      renderer.setClearColor(0x000000, 0);
      quad.material = marchMat;
      renderer.setRenderTarget(march);
      renderer.clear();
      renderer.render(passScene, passCam);
      quad.material = blurMat;
      bu.tSrc.value = march.texture;
      bu.uStep.value.set(1 / w, 0);
      renderer.setRenderTarget(blur);
      renderer.render(passScene, passCam);
      bu.tSrc.value = blur.texture;
      bu.uStep.value.set(0, 1 / h);
      renderer.setRenderTarget(march);
      renderer.render(passScene, passCam);
      renderer.setRenderTarget(prev);
      renderer.setClearColor(clearColor, prevClear);
      cu.uHalf.value.set(w, h);
      cu.uFull.value.set(bufW, bufH);
      composite.visible = true;
    },
    hide() {
      composite.visible = false;
    },
    dispose() {
      geo.dispose();
      marchMat.dispose();
      blurMat.dispose();
      compMat.dispose();
      march.dispose();
      blur.dispose();
    },
  };
}
export type NearCloudView = ReturnType<typeof makeNearCloud>;
