// The 2D nebula renderer: a faint noise background over a carpet of point
// stars, a stack of semi-transparent nebula slices lit by a few bright stars,
// and the glare of those stars, painted through WebGL 1 float buffers into an
// image of any size. A picture of width W at offset (ox, oy) is exactly the
// region [ox, ox + W) of an infinite plane, so a narrower render with a
// shifted offset is a pixel-exact crop of a wider one (the tile baker prints
// its strips that way).
import {
  CARPET, makeCarpet, MAX_LIT_STARS, mergeParams, sliceDepth, splitOffset,
  type Space2DParams,
} from './nebula2dParams';

type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

/** The canvas gave no WebGL context (a worker's OffscreenCanvas in some web views). */
export class NoDrawingContext extends Error {}

const NOISE = /* glsl */ `
vec3 mod289(vec3 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 mod289(vec4 x) { return x - floor(x * (1.0 / 289.0)) * 289.0; }
vec4 permute(vec4 x) { return mod289(((x * 34.0) + 1.0) * x); }
vec4 taylorInvSqrt(vec4 r) { return 1.79284291400159 - 0.85373472095314 * r; }
vec3 fade(vec3 t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }
float cnoise(vec3 P) {
  vec3 Pi0 = floor(P);
  vec3 Pi1 = Pi0 + vec3(1.0);
  Pi0 = mod289(Pi0);
  Pi1 = mod289(Pi1);
  vec3 Pf0 = fract(P);
  vec3 Pf1 = Pf0 - vec3(1.0);
  vec4 ix = vec4(Pi0.x, Pi1.x, Pi0.x, Pi1.x);
  vec4 iy = vec4(Pi0.yy, Pi1.yy);
  vec4 iz0 = Pi0.zzzz;
  vec4 iz1 = Pi1.zzzz;
  vec4 ixy = permute(permute(ix) + iy);
  vec4 ixy0 = permute(ixy + iz0);
  vec4 ixy1 = permute(ixy + iz1);
  vec4 gx0 = ixy0 * (1.0 / 7.0);
  vec4 gy0 = fract(floor(gx0) * (1.0 / 7.0)) - 0.5;
  gx0 = fract(gx0);
  vec4 gz0 = vec4(0.5) - abs(gx0) - abs(gy0);
  vec4 sz0 = step(gz0, vec4(0.0));
  gx0 -= sz0 * (step(0.0, gx0) - 0.5);
  gy0 -= sz0 * (step(0.0, gy0) - 0.5);
  vec4 gx1 = ixy1 * (1.0 / 7.0);
  vec4 gy1 = fract(floor(gx1) * (1.0 / 7.0)) - 0.5;
  gx1 = fract(gx1);
  vec4 gz1 = vec4(0.5) - abs(gx1) - abs(gy1);
  vec4 sz1 = step(gz1, vec4(0.0));
  gx1 -= sz1 * (step(0.0, gx1) - 0.5);
  gy1 -= sz1 * (step(0.0, gy1) - 0.5);
  vec3 g000 = vec3(gx0.x, gy0.x, gz0.x);
  vec3 g100 = vec3(gx0.y, gy0.y, gz0.y);
  vec3 g010 = vec3(gx0.z, gy0.z, gz0.z);
  vec3 g110 = vec3(gx0.w, gy0.w, gz0.w);
  vec3 g001 = vec3(gx1.x, gy1.x, gz1.x);
  vec3 g101 = vec3(gx1.y, gy1.y, gz1.y);
  vec3 g011 = vec3(gx1.z, gy1.z, gz1.z);
  vec3 g111 = vec3(gx1.w, gy1.w, gz1.w);
  vec4 norm0 = taylorInvSqrt(vec4(dot(g000, g000), dot(g010, g010), dot(g100, g100), dot(g110, g110)));
  g000 *= norm0.x; g010 *= norm0.y; g100 *= norm0.z; g110 *= norm0.w;
  vec4 norm1 = taylorInvSqrt(vec4(dot(g001, g001), dot(g011, g011), dot(g101, g101), dot(g111, g111)));
  g001 *= norm1.x; g011 *= norm1.y; g101 *= norm1.z; g111 *= norm1.w;
  float n000 = dot(g000, Pf0);
  float n100 = dot(g100, vec3(Pf1.x, Pf0.yz));
  float n010 = dot(g010, vec3(Pf0.x, Pf1.y, Pf0.z));
  float n110 = dot(g110, vec3(Pf1.xy, Pf0.z));
  float n001 = dot(g001, vec3(Pf0.xy, Pf1.z));
  float n101 = dot(g101, vec3(Pf1.x, Pf0.y, Pf1.z));
  float n011 = dot(g011, vec3(Pf0.x, Pf1.yz));
  float n111 = dot(g111, Pf1);
  vec3 f = fade(Pf0);
  vec4 n_z = mix(vec4(n000, n100, n010, n110), vec4(n001, n101, n011, n111), f.z);
  vec2 n_yz = mix(n_z.xy, n_z.zw, f.y);
  return 2.2 * mix(n_yz.x, n_yz.y, f.x);
}
`;

/** fbm summing octaves + 1 terms (at most maxTerms). */
const fbm = (name: string, maxTerms: number) => /* glsl */ `
float ${name}(vec3 p, float octaves, float lacunarity, float gain) {
  float amp = 1.0;
  float freq = 1.0;
  float sum = 0.0;
  float weight = 0.0;
  for (int i = 0; i < ${maxTerms}; i++) {
    sum += amp * cnoise(freq * p);
    weight += amp;
    amp *= gain;
    freq *= lacunarity;
    if (float(i) >= octaves) break;
  }
  return sum / max(weight, 1e-6);
}
`;

// Global pixel position: integer part and fraction kept apart so a strip's
// pixel lands on exactly the same float as in the whole picture.
const PIXEL = /* glsl */ `
uniform vec2 uOffI;
uniform vec2 uOffF;
vec2 gpix() { return uOffI + floor(gl_FragCoord.xy); }
vec2 plane() { return gpix() + (uOffF + 0.5); }
`;

const VERT = /* glsl */ `
precision highp float;
attribute vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
`;

const BG_STARS = /* glsl */ `
precision highp float;
uniform sampler2D uCarpet;
uniform float uDensity;
uniform float uBrightness;
${PIXEL}
void main() {
  vec2 t = (mod(gpix(), ${CARPET}.0) + 0.5) / ${CARPET}.0;
  if (texture2D(uCarpet, t).a > uDensity) discard;
  float a = texture2D(uCarpet, t + 0.5).a;
  // A carpet byte of 255 would make the logarithm's argument 0: kept just
  // above it, the star still saturates to white without an infinity.
  float c = -uBrightness * log(max(1.0 - a, 1e-12));
  gl_FragColor = vec4(vec3(c), 1.0);
}
`;

const BG_NOISE = /* glsl */ `
precision highp float;
uniform float uScale;
uniform float uDepth;
uniform float uDensity;
uniform float uFalloff;
uniform float uOctaves;
uniform float uLac;
uniform float uGain;
uniform vec3 uColor;
${PIXEL}
${NOISE}
${fbm('fbmBg', 13)}
void main() {
  vec3 p = vec3(uScale * plane(), 0.002 * uDepth);
  float d = uDensity * exp(-uFalloff * (0.5 + 0.5 * fbmBg(p, uOctaves, uLac, uGain)));
  gl_FragColor = vec4(d * uColor, 1.0);
}
`;

const SLICE = /* glsl */ `
precision highp float;
uniform float uScale;
uniform float uZ;
uniform float uDensity;
uniform float uFalloff;
uniform float uOctaves;
uniform float uLac;
uniform float uGain;
uniform float uAbsorption;
uniform vec3 uEmLow;
uniform vec3 uEmHigh;
uniform vec3 uEmOffset;
uniform float uEmScale;
uniform vec3 uAlbLow;
uniform vec3 uAlbHigh;
uniform vec3 uAlbOffset;
uniform float uAlbScale;
uniform float uLightStrength;
uniform sampler2D uStarPos;
uniform sampler2D uStarCol;
uniform float uStarCount;
uniform float uStarTex;
${PIXEL}
${NOISE}
${fbm('fbmNeb', 32)}
void main() {
  vec3 p = vec3(uScale * plane(), 0.002 * uZ);
  float d = uDensity * exp(-uFalloff * abs(fbmNeb(p, uOctaves, uLac, uGain)));
  vec3 light = vec3(0.0);
  for (int i = 0; i < ${MAX_LIT_STARS}; i++) {
    if (float(i) >= uStarCount) break;
    vec2 uv = vec2((float(i) + 0.5) / uStarTex, 0.5);
    vec3 s = texture2D(uStarPos, uv).xyz;
    vec3 L = vec3(uScale * s.xy, 0.002 * s.z) - p;
    float len = length(L);
    float k = len > 0.0 ? max(0.0, -L.z / len) : 0.0;
    light += k * uLightStrength / (dot(L, L) + 0.01 * uLightStrength) * texture2D(uStarCol, uv).rgb;
  }
  vec3 glow = mix(uEmLow, uEmHigh, abs(cnoise(p * uEmScale + uEmOffset)));
  vec3 albedo = mix(uAlbLow, uAlbHigh, abs(cnoise(p * uAlbScale + uAlbOffset)));
  gl_FragColor = vec4(light * d * albedo + d * glow, d * uAbsorption);
}
`;

const ACCUM = /* glsl */ `
precision highp float;
uniform sampler2D uIn;
uniform sampler2D uSlice;
uniform vec2 uSize;
void main() {
  vec2 uv = gl_FragCoord.xy / uSize;
  vec4 s = texture2D(uSlice, uv);
  gl_FragColor = vec4(texture2D(uIn, uv).rgb * exp(-s.a) + s.rgb, 1.0);
}
`;

const GLARE = /* glsl */ `
precision highp float;
uniform float uScale;
uniform vec2 uStar;
uniform vec3 uColor;
uniform float uFalloff;
uniform float uSpikeFalloff;
uniform float uSpikeScale;
${PIXEL}
void main() {
  vec2 L = uScale * uStar - uScale * plane();
  float r = length(L);
  // A spike scale of 0 means no spikes (not 1 / 0 times a possible 0).
  float spikes = uSpikeScale > 0.0
    ? (exp(-uSpikeFalloff * abs(L.x)) + exp(-uSpikeFalloff * abs(L.y))) * exp(-(uFalloff / uSpikeScale) * r)
    : 0.0;
  float light = spikes + exp(-uFalloff * r);
  float m = length(uColor);
  vec3 c = m > 0.0 ? uColor / m : vec3(0.0);
  gl_FragColor = vec4(light * 4.0 * c, 0.0);
}
`;

const PASTE = /* glsl */ `
precision highp float;
uniform sampler2D uSrc;
uniform vec2 uSize;
void main() {
  gl_FragColor = vec4(texture2D(uSrc, gl_FragCoord.xy / uSize).rgb, 1.0);
}
`;

function newCanvas(): AnyCanvas {
  if (typeof document !== 'undefined' && document.createElement) return document.createElement('canvas') as AnyCanvas;
  return new OffscreenCanvas(1, 1);
}

type UniformValue = number | readonly number[] | Float32Array | Texture;

/** A texture of the renderer's context. */
export interface Texture {
  readonly tex: WebGLTexture;
}

interface Program {
  readonly prog: WebGLProgram;
  readonly uniforms: Map<string, { loc: WebGLUniformLocation; type: number }>;
  readonly additive: boolean;
}

interface Target {
  readonly fbo: WebGLFramebuffer;
  readonly color: Texture;
}

type ProgramName = 'bgStars' | 'bgNoise' | 'slice' | 'accum' | 'glare' | 'paste';

/**
 * A drawing context with its programs and buffers. Instances of Space2D may
 * share one (the tile baker does: a context per picture would pile up until
 * the browser drops the oldest, which can be the wallpaper's own).
 *
 * The programs are compiled straight through WebGL: the wallpaper's script
 * policy allows no code generated at run time, so a helper that builds its
 * draw calls as JavaScript source cannot run here.
 */
export class Space2DContext {
  readonly canvas: AnyCanvas;
  private readonly gl: WebGLRenderingContext;
  private destroyed = false;
  w = 0;
  h = 0;
  fbos: Target[] = [];
  /** Each buffer's size: a resize in pieces leaves them apart for a while. */
  private fboSizes: [number, number][] = [];
  /** Programs not drawn yet (null: none warmed so far); see warmStep. */
  private cold: ProgramName[] | null = null;
  readonly starPos: Texture;
  readonly starCol: Texture;
  private readonly quad: WebGLBuffer;
  private readonly programs: Record<ProgramName, Program>;
  private readonly textures = new Set<WebGLTexture>();

  constructor() {
    this.canvas = newCanvas();
    this.canvas.width = 1;
    this.canvas.height = 1;
    const gl = (this.canvas as HTMLCanvasElement).getContext('webgl', {
      preserveDrawingBuffer: true,
      alpha: false,
      antialias: false,
      depth: false,
      stencil: false,
      premultipliedAlpha: false,
    }) as WebGLRenderingContext | null;
    if (!gl) throw new NoDrawingContext('space-scene-2d: WebGL is not available');
    this.gl = gl;
    if (!gl.getExtension('OES_texture_float')) {
      this.destroy();
      throw new NoDrawingContext('space-scene-2d: float textures (OES_texture_float) are not available');
    }
    gl.getExtension('WEBGL_color_buffer_float');
    gl.disable(gl.DEPTH_TEST);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    this.quad = gl.createBuffer()!;
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1]), gl.STATIC_DRAW);
    this.starPos = this.texture(MAX_LIT_STARS, 1, gl.RGB, gl.FLOAT, null, gl.CLAMP_TO_EDGE);
    this.starCol = this.texture(MAX_LIT_STARS, 1, gl.RGB, gl.FLOAT, null, gl.CLAMP_TO_EDGE);
    this.programs = {
      bgStars: this.program(BG_STARS, false),
      bgNoise: this.program(BG_NOISE, true),
      slice: this.program(SLICE, false),
      accum: this.program(ACCUM, false),
      glare: this.program(GLARE, true),
      paste: this.program(PASTE, false),
    };
  }

  private program(frag: string, additive: boolean): Program {
    const gl = this.gl;
    const shader = (type: number, src: string) => {
      const sh = gl.createShader(type)!;
      gl.shaderSource(sh, src);
      gl.compileShader(sh);
      if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS) && !gl.isContextLost()) {
        const info = gl.getShaderInfoLog(sh);
        gl.deleteShader(sh);
        throw new Error('space-scene-2d: shader does not compile: ' + info);
      }
      return sh;
    };
    const vs = shader(gl.VERTEX_SHADER, VERT);
    const fs = shader(gl.FRAGMENT_SHADER, frag);
    const prog = gl.createProgram()!;
    gl.attachShader(prog, vs);
    gl.attachShader(prog, fs);
    gl.bindAttribLocation(prog, 0, 'position');
    gl.linkProgram(prog);
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS) && !gl.isContextLost()) {
      const info = gl.getProgramInfoLog(prog);
      gl.deleteProgram(prog);
      throw new Error('space-scene-2d: program does not link: ' + info);
    }
    const uniforms = new Map<string, { loc: WebGLUniformLocation; type: number }>();
    const n = (gl.getProgramParameter(prog, gl.ACTIVE_UNIFORMS) as number) || 0;
    for (let i = 0; i < n; i++) {
      const info = gl.getActiveUniform(prog, i);
      const loc = info && gl.getUniformLocation(prog, info.name);
      if (info && loc) uniforms.set(info.name, { loc, type: info.type });
    }
    return { prog, uniforms, additive };
  }

  /** A texture with nearest filtering; data null leaves it uninitialised. */
  texture(w: number, h: number, format: number, type: number, data: ArrayBufferView | null, wrap: number): Texture {
    const gl = this.gl;
    const tex = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texImage2D(gl.TEXTURE_2D, 0, format, w, h, 0, format, type, data);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, wrap);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, wrap);
    this.textures.add(tex);
    return { tex };
  }

  /** The carpet: one byte per texel, repeating. */
  carpetTexture(data: Uint8Array): Texture {
    const gl = this.gl;
    return this.texture(CARPET, CARPET, gl.ALPHA, gl.UNSIGNED_BYTE, data, gl.REPEAT);
  }

  freeTexture(t: Texture | null): void {
    if (!t || !this.textures.has(t.tex)) return;
    this.textures.delete(t.tex);
    this.gl.deleteTexture(t.tex);
  }

  /** Uploads the star positions and colours (one texel per star). */
  uploadStars(pos: Float32Array, col: Float32Array): void {
    const gl = this.gl;
    for (const [t, data] of [[this.starPos, pos], [this.starCol, col]] as const) {
      gl.bindTexture(gl.TEXTURE_2D, t.tex);
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, MAX_LIT_STARS, 1, gl.RGB, gl.FLOAT, data);
    }
  }

  /** Resizes the canvas and the three float buffers (two ping-pong, one light). */
  size(w: number, h: number): void {
    while (!this.sizeStep(w, h));
  }

  /**
   * One piece of a resize: the canvas first, then one float buffer a call;
   * true once all of them are w x h. A caller on the page's own thread
   * spreads a large resize over frames: a software rasteriser takes a long
   * frame to make three float buffers of a large picture.
   */
  sizeStep(w: number, h: number): boolean {
    if (w === this.w && h === this.h && this.fbos.length === 3) return true;
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
      return false;
    }
    const k = this.fbos.length < 3 ? this.fbos.length : this.fboSizes.findIndex(([fw, fh]) => fw !== w || fh !== h);
    if (k >= 0) {
      const old = this.fbos[k];
      if (old) {
        this.gl.deleteFramebuffer(old.fbo);
        this.freeTexture(old.color);
      }
      this.fbos[k] = this.target(w, h);
      this.fboSizes[k] = [w, h];
      return false;
    }
    this.w = w;
    this.h = h;
    return true;
  }

  private target(w: number, h: number): Target {
    const gl = this.gl;
    const color = this.texture(w, h, gl.RGBA, gl.FLOAT, null, gl.CLAMP_TO_EDGE);
    const fbo = gl.createFramebuffer()!;
    gl.bindFramebuffer(gl.FRAMEBUFFER, fbo);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, color.tex, 0);
    const status = gl.checkFramebufferStatus(gl.FRAMEBUFFER);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    if (status !== gl.FRAMEBUFFER_COMPLETE && !gl.isContextLost()) {
      throw new Error(`space-scene-2d: float buffer of ${w}x${h} is not renderable (0x${status.toString(16)})`);
    }
    return { fbo, color };
  }

  private freeTargets(): void {
    for (const f of this.fbos) {
      this.gl.deleteFramebuffer(f.fbo);
      this.freeTexture(f.color);
    }
    this.fbos = [];
    this.fboSizes = [];
  }

  /** Clears a buffer (null: the canvas) to transparent black. */
  clear(target: Target | null): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, target ? target.fbo : null);
    gl.viewport(0, 0, this.w, this.h);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }

  /**
   * Draws the next program not drawn yet once, on one pixel of the kind of
   * buffer it draws into and with textures of the kinds it reads (the pixel
   * is cleared by the next render's start). A software rasteriser compiles
   * a program at its first draw: three or four of them at a render's start
   * made one long frame. True once every program has been drawn.
   */
  warmStep(carpet: Texture | null): boolean {
    const gl = this.gl;
    if (!this.cold) this.cold = Object.keys(this.programs) as ProgramName[];
    const name = this.cold.shift();
    if (name === undefined || this.fbos.length < 2) return true;
    const values: Record<string, UniformValue> = {};
    for (const [u, { type }] of this.programs[name].uniforms) {
      if (type === gl.SAMPLER_2D) {
        values[u] = u === 'uCarpet' && carpet ? carpet : u === 'uStarPos' ? this.starPos : u === 'uStarCol' ? this.starCol : this.fbos[0].color;
      } else if (type === gl.FLOAT_VEC2) values[u] = [0, 0];
      else if (type === gl.FLOAT_VEC3) values[u] = [0, 0, 0];
      else values[u] = 0;
    }
    this.draw(name, name === 'paste' ? null : this.fbos[1], values, true);
    this.finish();
    return this.cold.length === 0;
  }

  /** One full-screen pass of a program into a buffer (null: the canvas); `onePixel` draws only the corner pixel. */
  draw(name: ProgramName, target: Target | null, values: Record<string, UniformValue>, onePixel = false): void {
    const gl = this.gl;
    const p = this.programs[name];
    gl.bindFramebuffer(gl.FRAMEBUFFER, target ? target.fbo : null);
    gl.viewport(0, 0, onePixel ? 1 : this.w, onePixel ? 1 : this.h);
    gl.useProgram(p.prog);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    if (p.additive) {
      gl.enable(gl.BLEND);
      gl.blendEquation(gl.FUNC_ADD);
      gl.blendFunc(gl.ONE, gl.ONE);
    } else gl.disable(gl.BLEND);
    let unit = 0;
    for (const [name, u] of p.uniforms) {
      const v = values[name];
      if (v === undefined) throw new Error(`space-scene-2d: uniform ${name} has no value`);
      if (u.type === gl.SAMPLER_2D) {
        gl.activeTexture(gl.TEXTURE0 + unit);
        gl.bindTexture(gl.TEXTURE_2D, (v as Texture).tex);
        gl.uniform1i(u.loc, unit++);
      } else if (u.type === gl.FLOAT) gl.uniform1f(u.loc, v as number);
      else if (u.type === gl.FLOAT_VEC2) gl.uniform2fv(u.loc, v as number[]);
      else if (u.type === gl.FLOAT_VEC3) gl.uniform3fv(u.loc, v as number[]);
      else throw new Error(`space-scene-2d: uniform ${name} of an unexpected type`);
    }
    gl.drawArrays(gl.TRIANGLES, 0, 6);
  }

  flush(): void {
    this.gl.flush();
  }

  /** Waits for the GPU to finish the work queued so far (a one-pixel read). */
  finish(): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  }

  get lost(): boolean {
    return this.destroyed || this.gl.isContextLost();
  }

  /** Frees every GPU resource and gives the context back to the browser at once. */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    const gl = this.gl;
    try {
      this.freeTargets();
      for (const t of this.textures) gl.deleteTexture(t);
      this.textures.clear();
      for (const p of Object.values(this.programs ?? {})) gl.deleteProgram(p.prog);
      if (this.quad) gl.deleteBuffer(this.quad);
    } catch {
      /* already gone with a lost context */
    }
    try {
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    } catch {
      /* nothing left to release */
    }
  }
}

/** A render under way: `step(n)` draws up to n more slices and, after the last, the glare; true once done. */
export interface Space2DRender {
  readonly w: number;
  readonly h: number;
  readonly layers: number;
  /** Slices drawn so far. */
  readonly drawn: number;
  step(maxLayers: number): boolean;
  /** Waits for the GPU to finish what was drawn so far. */
  sync(): void;
}

export class Space2D {
  private readonly ctx: Space2DContext;
  private readonly ownsContext: boolean;
  private carpet: Texture | null;

  /** The carpet is a pure function of the seed text. */
  constructor(carpetSeed?: string, shared?: unknown) {
    const reuse = shared instanceof Space2DContext && !shared.lost;
    this.ctx = reuse ? (shared as Space2DContext) : new Space2DContext();
    this.ownsContext = !reuse;
    this.carpet = this.ctx.carpetTexture(makeCarpet(carpetSeed));
  }

  /** The instance's own canvas; its drawing buffer is preserved after a render. */
  get canvas(): AnyCanvas {
    return this.ctx.canvas;
  }

  /** Renders and returns a new 2D canvas holding the picture. */
  render(width: number, height: number, params?: Partial<Space2DParams>): AnyCanvas {
    const src = this.renderInPlace(width, height, params);
    const out = newCanvas();
    out.width = src.width;
    out.height = src.height;
    const g = (out as OffscreenCanvas).getContext('2d') as OffscreenCanvasRenderingContext2D | null;
    if (!g) throw new Error('space-scene-2d: no 2D context');
    g.drawImage(src, 0, 0);
    return out;
  }

  /** Renders into the instance's own canvas and returns it (no copy; valid until the next render). */
  renderInPlace(width: number, height: number, params?: Partial<Space2DParams>): AnyCanvas {
    const job = this.begin(width, height, params);
    job.step(Infinity);
    return this.ctx.canvas;
  }

  /**
   * Gets a w x h render ready one piece a call: its buffers, then each
   * program's first draw; true once all is ready. Optional: `begin` makes
   * whatever is still missing, all at once.
   */
  prepare(width: number, height: number): boolean {
    if (!this.ctx.sizeStep(Math.max(1, Math.floor(width)), Math.max(1, Math.floor(height)))) return false;
    return this.ctx.warmStep(this.carpet);
  }

  /**
   * Starts a render that is drawn a few nebula slices at a time (`step`), so
   * a caller on the page's own thread can spread it over many frames. The
   * context's buffers hold the picture in between: nothing else may draw on
   * the context until the render is done.
   */
  begin(width: number, height: number, params?: Partial<Space2DParams>): Space2DRender {
    if (!this.carpet) throw new Error('space-scene-2d: renderer disposed');
    const w = Math.max(1, Math.floor(width));
    const h = Math.max(1, Math.floor(height));
    const p = mergeParams(params);
    const ctx = this.ctx;
    ctx.size(w, h);
    const [ping, pong, lightBuf] = ctx.fbos;
    for (const fbo of [null, ping, pong, lightBuf]) ctx.clear(fbo);

    const [oxI, oxF] = splitOffset(p.offset[0]);
    const [oyI, oyF] = splitOffset(p.offset[1]);
    const off = { uOffI: [oxI, oyI], uOffF: [oxF, oyF] };
    const stars = p.stars.slice(0, MAX_LIT_STARS);
    const pos = new Float32Array(MAX_LIT_STARS * 3);
    const col = new Float32Array(MAX_LIT_STARS * 3);
    stars.forEach((s, i) => {
      pos.set(s.position, i * 3);
      col.set(s.color, i * 3);
    });
    ctx.uploadStars(pos, col);
    const uSize = [w, h];

    ctx.draw('bgStars', ping, {
      ...off, uCarpet: this.carpet, uDensity: p.backgroundStarDensity, uBrightness: p.backgroundStarBrightness,
    });
    ctx.draw('bgNoise', ping, {
      ...off, uScale: p.backgroundScale, uDepth: p.backgroundDepth, uDensity: p.backgroundDensity,
      uFalloff: p.backgroundFalloff, uOctaves: p.backgroundOctaves, uLac: p.backgroundLacunarity, uGain: p.backgroundGain,
      uColor: p.backgroundColor,
    });
    ctx.draw('paste', null, { uSrc: ping.color, uSize });

    let cur = ping;
    let other = pong;
    const layers = Math.max(2, Math.floor(p.nebulaLayers));
    const slice = {
      ...off, uScale: p.scale, uDensity: p.nebulaDensity, uFalloff: p.nebulaFalloff,
      uOctaves: p.nebulaOctaves, uLac: p.nebulaLacunarity, uGain: p.nebulaGain, uAbsorption: p.nebulaAbsorption,
      uEmLow: p.nebulaEmissiveLow, uEmHigh: p.nebulaEmissiveHigh, uEmOffset: p.nebulaEmissiveOffset, uEmScale: p.nebulaEmissiveScale,
      uAlbLow: p.nebulaAlbedoLow, uAlbHigh: p.nebulaAlbedoHigh, uAlbOffset: p.nebulaAlbedoOffset, uAlbScale: p.nebulaAlbedoScale,
      uLightStrength: p.starLightStrength, uStarPos: ctx.starPos, uStarCol: ctx.starCol,
      uStarCount: stars.length, uStarTex: MAX_LIT_STARS, uZ: 0,
    };
    let i = 0;
    const step = (max: number): boolean => {
      if (i > layers) return true;
      const end = Math.min(layers, i + Math.max(1, Math.floor(Math.min(max, layers))));
      for (; i < end; i++) {
        slice.uZ = sliceDepth(i, p);
        // The slice program writes every pixel of the light buffer without
        // blending, so the buffer needs no clear of its own between slices.
        ctx.draw('slice', lightBuf, slice);
        ctx.draw('accum', other, { uIn: cur.color, uSlice: lightBuf.color, uSize });
        [cur, other] = [other, cur];
      }
      if (i < layers) return false;
      for (const s of stars) {
        ctx.draw('glare', cur, {
          ...off, uScale: p.scale, uStar: [s.position[0], s.position[1]], uColor: s.color, uFalloff: s.falloff,
          uSpikeFalloff: s.diffractionSpikeFalloff, uSpikeScale: s.diffractionSpikeScale,
        });
      }
      ctx.draw('paste', null, { uSrc: cur.color, uSize });
      ctx.flush();
      i = layers + 1;
      return true;
    };
    return {
      w,
      h,
      layers,
      get drawn() {
        return Math.min(i, layers);
      },
      step,
      sync: () => ctx.finish(),
    };
  }

  /** Waits for the GPU to finish the last render (a one-pixel read), so its time can be measured. */
  sync(): void {
    this.ctx.finish();
  }

  /** Frees the carpet; a context of the instance's own is released to the browser. */
  dispose(): void {
    if (this.carpet) {
      try {
        this.ctx.freeTexture(this.carpet);
      } catch {
        /* lost with its context */
      }
      this.carpet = null;
    }
    if (this.ownsContext) this.ctx.destroy();
  }
}

const api = { Space2D, Space2DContext, NoDrawingContext };
export default api;

/** Makes the renderer available under its global name, where the recipe builder looks it up. */
export function registerSpace2D(): void {
  (globalThis as Record<string, unknown>)['space-scene-2d'] = api;
}
