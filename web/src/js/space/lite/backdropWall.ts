// The backdrop wall plane: one large 2D nebula tile behind the flying gas and
// in front of the sky dome, with two texture slots for the crossfade at region
// borders and a palette remap shared with the palette lock.
import * as THREE from 'three';
import { mkMat } from './panini';
import { DITHER_GLSL } from './glsl';
import type { Palette } from '../palette';

export const WALL_W = 11000;
export const WALL_H = 6190;
export const WALL_DIST = 5200;

const VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const FS = /* glsl */ `
uniform sampler2D tA;
uniform sampler2D tB;
uniform float uGainA;
uniform float uGainB;
uniform float uMix;
uniform float uOpacity;
uniform vec3 uRemapA;
uniform vec3 uRemapB;
uniform vec3 uRemapC;
uniform float uRemapK;
varying vec2 vUv;
${DITHER_GLSL}
// Lifted by the tile's gain below the knee, rolled off softly above it, so
// bright strands never clip to white; a gain of 1 leaves the tile exact.
vec3 lift(vec3 v, float g) {
  if (g <= 1.0001) return v;
  const float K = 185.0 / 255.0;
  const float R = 70.0 / 255.0;
  vec3 u = v * g;
  vec3 hi = K + R * (1.0 - exp(-(u - K) / R));
  return mix(u, hi, step(K, u));
}
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
  vec3 c;
  if (uMix < 0.001) c = lift(texture2D(tA, vUv).rgb, uGainA);
  else if (uMix > 0.999) c = lift(texture2D(tB, vUv).rgb, uGainB);
  else c = mix(lift(texture2D(tA, vUv).rgb, uGainA), lift(texture2D(tB, vUv).rgb, uGainB), uMix);
  if (uRemapK > 0.001) {
    float l = luma(c);
    vec3 p = mix(uRemapA, uRemapB, smoothstep(0.04, 0.42, l));
    p = mix(p, uRemapC, smoothstep(0.42, 0.9, l));
    vec3 re = p * l / max(luma(p), 1e-4);
    c = mix(c, re, uRemapK);
  }
  c *= uOpacity;
  float lit = smoothstep(0.0, 0.02, c.r + c.g + c.b);
  c += lit * dither(gl_FragCoord.xy) / 255.0;
  gl_FragColor = vec4(c, 1.0);
}`;

/** A texture from a transferred bitmap, uploaded as it arrives (the baker flipped it already). */
export function tileTexture(bitmap: ImageBitmap): THREE.Texture {
  const t = new THREE.Texture(bitmap as unknown as HTMLImageElement);
  t.flipY = false;
  t.generateMipmaps = false;
  t.minFilter = THREE.LinearFilter;
  t.magFilter = THREE.LinearFilter;
  t.wrapS = t.wrapT = THREE.ClampToEdgeWrapping;
  t.needsUpdate = true;
  return t;
}

export function freeTileTexture(t: THREE.Texture): void {
  const img = t.image as ImageBitmap | undefined;
  t.dispose();
  try {
    img?.close?.();
  } catch {
    /* closed already */
  }
}

export function makeBackdropWall() {
  const black = new THREE.DataTexture(new Uint8Array([0, 0, 0, 255]), 1, 1);
  black.needsUpdate = true;
  const uniforms = {
    tA: { value: black as THREE.Texture },
    tB: { value: black as THREE.Texture },
    uGainA: { value: 1 },
    uGainB: { value: 1 },
    uMix: { value: 0 },
    uOpacity: { value: 0 },
    uRemapA: { value: new THREE.Vector3(1, 1, 1) },
    uRemapB: { value: new THREE.Vector3(1, 1, 1) },
    uRemapC: { value: new THREE.Vector3(1, 1, 1) },
    uRemapK: { value: 0 },
  };
  const mat = mkMat({
    vertexShader: VS,
    fragmentShader: FS,
    uniforms,
    transparent: true,
    depthWrite: false,
    depthTest: false,
    blending: THREE.AdditiveBlending,
  });
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(WALL_W, WALL_H, 8, 8), mat);
  mesh.renderOrder = -19.5;
  mesh.frustumCulled = false;
  mesh.visible = false;
  const remapTarget = { a: new THREE.Vector3(1, 1, 1), b: new THREE.Vector3(1, 1, 1), c: new THREE.Vector3(1, 1, 1) };

  return {
    mesh,
    uniforms,
    setSlot(slot: 'A' | 'B', tex: THREE.Texture | null, gain: number) {
      if (slot === 'A') {
        uniforms.tA.value = tex ?? black;
        uniforms.uGainA.value = gain;
      } else {
        uniforms.tB.value = tex ?? black;
        uniforms.uGainB.value = gain;
      }
    },
    /** Centred on the flight axis ahead of the camera, covering the view with 18 % margin. */
    place(camera: THREE.PerspectiveCamera, camLocalZ: number) {
      mesh.position.set(0, 0, camLocalZ - WALL_DIST);
      const need = 2 * WALL_DIST * Math.tan((camera.fov * Math.PI) / 360) * 1.18;
      const s = Math.max((need * camera.aspect) / WALL_W, need / WALL_H);
      mesh.scale.set(s, s, 1);
    },
    setOpacity(v: number) {
      uniforms.uOpacity.value = v;
      mesh.visible = v > 0.004;
    },
    /** The remap colours; the amount is eased by the caller. */
    setRemap(p: Palette, k: number, ease: number) {
      remapTarget.a.set(...p.a);
      remapTarget.b.set(...p.b);
      remapTarget.c.set(...p.c);
      uniforms.uRemapA.value.lerp(remapTarget.a, ease);
      uniforms.uRemapB.value.lerp(remapTarget.b, ease);
      uniforms.uRemapC.value.lerp(remapTarget.c, ease);
      uniforms.uRemapK.value = k;
    },
    dispose() {
      mesh.geometry.dispose();
      mat.dispose();
      black.dispose();
    },
  };
}
export type BackdropWall = ReturnType<typeof makeBackdropWall>;
