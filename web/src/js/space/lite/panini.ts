// Span projection correction: on very wide canvases every vertex is remapped
// horizontally along a stereographic curve so round bodies stay round at the
// side edges. On an ordinary monitor the strength is 0 and the map is identity.
import * as THREE from 'three';

export const PAN_SEG = 8;
export const PAN_SEG_HI = 16;

export const PANINI_GLSL = /* glsl */ `
uniform vec2 uPan;
float paniniX(float n) {
  if (uPan.x <= 0.0) return n;
  float th = atan(n * uPan.y);
  float the = atan(uPan.y);
  float xp = tan(th * 0.5) / tan(the * 0.5);
  float keep = smoothstep(1.0, 1.6, abs(n));
  return mix(mix(n, xp, uPan.x), n, keep);
}
float paniniInvX(float s) {
  float x = s;
  for (int i = 0; i < 3; i++) x = x - (paniniX(x) - s);
  return x;
}
vec4 panini(vec4 clip) {
  if (uPan.x <= 0.0 || clip.w <= 0.0) return clip;
  clip.x = paniniX(clip.x / clip.w) * clip.w;
  return clip;
}
`;

/** The shared span uniform: x = strength, y = tan(horizontal half field). */
export const uPan = { value: new THREE.Vector2(0, Math.tan(Math.PI / 6) * (16 / 9)) };

export interface MatSpec extends THREE.ShaderMaterialParameters {
  vertexShader: string;
  fragmentShader: string;
}

/** Wraps the first projected position of a vertex program in panini(). */
export function paniniVS<T extends MatSpec>(spec: T): T {
  const vs = spec.vertexShader;
  if (!vs.includes('projectionMatrix') || !/gl_Position\s*=/.test(vs)) return spec;
  const wrapped = vs.replace(/gl_Position\s*=\s*([^;]+);/, 'gl_Position = panini($1);');
  return {
    ...spec,
    vertexShader: PANINI_GLSL + wrapped,
    uniforms: { ...(spec.uniforms || {}), uPan },
  };
}

/** GLSL 3 fragment programs write one colour output, named as in GLSL 1. */
export function fragOut(src: string): string {
  return 'layout(location = 0) out highp vec4 pc_fragColor;\n#define gl_FragColor pc_fragColor\n' + src;
}

/** The single factory of scene shader materials (GLSL 3). */
export function mkMat(spec: MatSpec): THREE.ShaderMaterial {
  const s = paniniVS(spec);
  return new THREE.ShaderMaterial({ ...s, glslVersion: THREE.GLSL3, fragmentShader: fragOut(s.fragmentShader) });
}

/** The same curve in JS, for checks and screen-space work. */
export function paniniXJs(n: number, strength: number, tanH: number): number {
  if (strength <= 0) return n;
  const th = Math.atan(n * tanH);
  const the = Math.atan(tanH);
  const xp = Math.tan(th / 2) / Math.tan(the / 2);
  const t = Math.min(1, Math.max(0, (Math.abs(n) - 1) / 0.6));
  const keep = t * t * (3 - 2 * t);
  const inner = n + (xp - n) * strength;
  return inner + (n - inner) * keep;
}

/** Field of view and span strength of a canvas aspect ratio. */
export function spanFor(aspect: number): { vfov: number; strength: number; tanH: number } {
  const deg = Math.PI / 180;
  const h = 2 * Math.atan(Math.tan(30 * deg) * aspect);
  let vfov = 60 * deg;
  if (h > 105 * deg) vfov = 2 * Math.atan(Math.tan(52.5 * deg) / aspect);
  const strength = Math.min(1, Math.max(0, (h - 95 * deg) / (40 * deg))) * 0.65;
  return { vfov: vfov / deg, strength, tanH: Math.tan(vfov / 2) * aspect };
}
