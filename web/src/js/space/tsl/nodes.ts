// three.js's node language for the mesh and demo engines' shaders. The node
// builders are re-exported loosely typed: shader graphs are checked when they
// compile on the GPU, and the library's generic node types add nothing there.
import * as TSL from 'three/tsl';

/* eslint-disable @typescript-eslint/no-explicit-any */
export type N = any;
const L = TSL as unknown as Record<string, any>;

export const {
  Fn, If, Loop, Break, abs, atan, attribute, cameraPosition, cameraWorldMatrix, clamp, cos, cross, dot, exp, float,
  floor, fract, fwidth, instancedBufferAttribute, int, length, log, mat3, max, min, mix, modelViewMatrix, modelWorldMatrix,
  normalize, pass, positionLocal, positionWorld, pow, reflect, screenUV, select, sign, sin, smoothstep, sqrt, step,
  texture, uniform, uv, varying, vec2, vec3, vec4, mod, positionView, screenSize, acos, asin, luminance,
  cameraProjectionMatrix, cameraViewMatrix, positionGeometry, normalWorld, uniformArray, equirectUV, tan, round,
  greaterThan, lessThan, and, or, not, bool, ivec2, vertexStage, time,
} = L;
