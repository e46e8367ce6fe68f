// The 2D nebula renderer: a faint noise background over a carpet of point
// stars, a stack of semi-transparent nebula slices lit by a few bright stars,
// and the glare of those stars, painted through WebGL 1 float buffers into an
// image of any size. A picture of width W at offset (ox, oy) is exactly the
// region [ox, ox + W) of an infinite plane, so a narrower render with a
// shifted offset is a pixel-exact crop of a wider one (the tile baker prints
// its strips that way).
import createREGL from 'regl';
import {
  CARPET, makeCarpet, MAX_LIT_STARS, mergeParams, sliceDepth, splitOffset,
  type Space2DParams,
} from './nebula2dParams';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Regl = any;
type AnyCanvas = HTMLCanvasElement | OffscreenCanvas;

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

/**
 * A drawing context with its programs and buffers. Instances of Space2D may
 * share one (the tile baker does: a context per picture would pile up until
 * the browser drops the oldest, which can be the wallpaper's own).
 */
export class Space2DContext {
  readonly canvas: AnyCanvas;
  readonly regl: Regl;
  private readonly gl: WebGLRenderingContext;
  private destroyed = false;
  w = 0;
  h = 0;
  fbos: Regl[] = [];
  starPos: Regl;
  starCol: Regl;
  readonly draw: Record<string, Regl>;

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
    if (!gl) throw new Error('space-scene-2d: WebGL is not available');
    this.gl = gl;
    this.regl = createREGL({
      gl,
      extensions: ['OES_texture_float'],
      optionalExtensions: ['WEBGL_color_buffer_float'],
    });
    const r = this.regl;
    const tex = () => r.texture({ width: MAX_LIT_STARS, height: 1, format: 'rgb', type: 'float', min: 'nearest', mag: 'nearest' });
    this.starPos = tex();
    this.starCol = tex();
    const quad = [-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1];
    const base = {
      vert: VERT,
      attributes: { position: quad },
      count: 6,
      depth: { enable: false },
    };
    const off = {
      uOffI: r.prop('offI'),
      uOffF: r.prop('offF'),
    };
    this.draw = {
      bgStars: r({
        ...base,
        frag: BG_STARS,
        uniforms: { ...off, uCarpet: r.prop('carpet'), uDensity: r.prop('density'), uBrightness: r.prop('brightness') },
        framebuffer: r.prop('fbo'),
      }),
      bgNoise: r({
        ...base,
        frag: BG_NOISE,
        uniforms: {
          ...off, uScale: r.prop('scale'), uDepth: r.prop('depth'), uDensity: r.prop('density'), uFalloff: r.prop('falloff'),
          uOctaves: r.prop('octaves'), uLac: r.prop('lac'), uGain: r.prop('gain'), uColor: r.prop('color'),
        },
        blend: { enable: true, func: { src: 'one', dst: 'one' }, equation: 'add' },
        framebuffer: r.prop('fbo'),
      }),
      slice: r({
        ...base,
        frag: SLICE,
        uniforms: {
          ...off, uScale: r.prop('scale'), uZ: r.prop('z'), uDensity: r.prop('density'), uFalloff: r.prop('falloff'),
          uOctaves: r.prop('octaves'), uLac: r.prop('lac'), uGain: r.prop('gain'), uAbsorption: r.prop('absorption'),
          uEmLow: r.prop('emLow'), uEmHigh: r.prop('emHigh'), uEmOffset: r.prop('emOffset'), uEmScale: r.prop('emScale'),
          uAlbLow: r.prop('albLow'), uAlbHigh: r.prop('albHigh'), uAlbOffset: r.prop('albOffset'), uAlbScale: r.prop('albScale'),
          uLightStrength: r.prop('lightStrength'), uStarPos: () => this.starPos, uStarCol: () => this.starCol,
          uStarCount: r.prop('starCount'), uStarTex: MAX_LIT_STARS,
        },
        framebuffer: r.prop('fbo'),
      }),
      accum: r({
        ...base,
        frag: ACCUM,
        uniforms: { uIn: r.prop('src'), uSlice: r.prop('slice'), uSize: r.prop('size') },
        framebuffer: r.prop('fbo'),
      }),
      glare: r({
        ...base,
        frag: GLARE,
        uniforms: {
          ...off, uScale: r.prop('scale'), uStar: r.prop('star'), uColor: r.prop('color'), uFalloff: r.prop('falloff'),
          uSpikeFalloff: r.prop('spikeFalloff'), uSpikeScale: r.prop('spikeScale'),
        },
        blend: { enable: true, func: { src: 'one', dst: 'one' }, equation: 'add' },
        framebuffer: r.prop('fbo'),
      }),
      paste: r({
        ...base,
        frag: PASTE,
        uniforms: { uSrc: r.prop('src'), uSize: r.prop('size') },
        framebuffer: null,
      }),
    };
  }

  /** Resizes the canvas and the three float buffers (two ping-pong, one light). */
  size(w: number, h: number): void {
    if (w === this.w && h === this.h && this.fbos.length) return;
    this.canvas.width = w;
    this.canvas.height = h;
    for (const f of this.fbos) f.destroy();
    this.fbos = [0, 1, 2].map(() =>
      this.regl.framebuffer({
        color: this.regl.texture({ width: w, height: h, format: 'rgba', type: 'float', min: 'nearest', mag: 'nearest' }),
        depthStencil: false,
      }),
    );
    this.w = w;
    this.h = h;
  }

  get lost(): boolean {
    return this.destroyed || this.gl.isContextLost();
  }

  /** Frees every GPU resource and gives the context back to the browser at once. */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    try {
      this.regl.destroy();
    } catch {
      /* already gone with a lost context */
    }
    try {
      this.gl.getExtension('WEBGL_lose_context')?.loseContext();
    } catch {
      /* nothing left to release */
    }
  }
}

export class Space2D {
  private readonly ctx: Space2DContext;
  private readonly ownsContext: boolean;
  private carpet: Regl | null;

  /** The carpet is a pure function of the seed text. */
  constructor(carpetSeed?: string, shared?: unknown) {
    const reuse = shared instanceof Space2DContext && !shared.lost;
    this.ctx = reuse ? (shared as Space2DContext) : new Space2DContext();
    this.ownsContext = !reuse;
    this.carpet = this.ctx.regl.texture({
      width: CARPET,
      height: CARPET,
      format: 'alpha',
      data: makeCarpet(carpetSeed),
      wrap: 'repeat',
      min: 'nearest',
      mag: 'nearest',
    });
  }

  /** The instance's own canvas; its drawing buffer is preserved after a render. */
  get canvas(): AnyCanvas {
    return this.ctx.canvas;
  }

  render(width: number, height: number, params?: Partial<Space2DParams>): AnyCanvas {
    if (!this.carpet) throw new Error('space-scene-2d: renderer disposed');
    const w = Math.max(1, Math.floor(width));
    const h = Math.max(1, Math.floor(height));
    const p = mergeParams(params);
    const ctx = this.ctx;
    const r = ctx.regl;
    ctx.size(w, h);
    r.poll();
    const [ping, pong, lightBuf] = ctx.fbos;
    for (const fbo of [null, ping, pong, lightBuf]) r.clear({ color: [0, 0, 0, 0], framebuffer: fbo });

    const [oxI, oxF] = splitOffset(p.offset[0]);
    const [oyI, oyF] = splitOffset(p.offset[1]);
    const off = { offI: [oxI, oyI], offF: [oxF, oyF] };
    const stars = p.stars.slice(0, 1024);
    const pos = new Float32Array(1024 * 3);
    const col = new Float32Array(1024 * 3);
    stars.forEach((s, i) => {
      pos.set(s.position, i * 3);
      col.set(s.color, i * 3);
    });
    ctx.starPos.subimage({ width: 1024, height: 1, data: pos });
    ctx.starCol.subimage({ width: 1024, height: 1, data: col });
    const size = [w, h];

    ctx.draw.bgStars({ ...off, fbo: ping, carpet: this.carpet, density: p.backgroundStarDensity, brightness: p.backgroundStarBrightness });
    ctx.draw.bgNoise({
      ...off, fbo: ping, scale: p.backgroundScale, depth: p.backgroundDepth, density: p.backgroundDensity,
      falloff: p.backgroundFalloff, octaves: p.backgroundOctaves, lac: p.backgroundLacunarity, gain: p.backgroundGain,
      color: p.backgroundColor,
    });
    ctx.draw.paste({ src: ping, size });

    let cur = ping;
    let other = pong;
    const layers = Math.max(2, Math.floor(p.nebulaLayers));
    for (let i = 0; i < layers; i++) {
      const z = sliceDepth(i, p);
      r.clear({ color: [0, 0, 0, 0], framebuffer: lightBuf });
      ctx.draw.slice({
        ...off, fbo: lightBuf, scale: p.scale, z, density: p.nebulaDensity, falloff: p.nebulaFalloff,
        octaves: p.nebulaOctaves, lac: p.nebulaLacunarity, gain: p.nebulaGain, absorption: p.nebulaAbsorption,
        emLow: p.nebulaEmissiveLow, emHigh: p.nebulaEmissiveHigh, emOffset: p.nebulaEmissiveOffset, emScale: p.nebulaEmissiveScale,
        albLow: p.nebulaAlbedoLow, albHigh: p.nebulaAlbedoHigh, albOffset: p.nebulaAlbedoOffset, albScale: p.nebulaAlbedoScale,
        lightStrength: p.starLightStrength, starCount: stars.length,
      });
      ctx.draw.accum({ fbo: other, src: cur, slice: lightBuf, size });
      [cur, other] = [other, cur];
    }
    for (const s of stars) {
      ctx.draw.glare({
        ...off, fbo: cur, scale: p.scale, star: [s.position[0], s.position[1]], color: s.color, falloff: s.falloff,
        spikeFalloff: s.diffractionSpikeFalloff, spikeScale: s.diffractionSpikeScale,
      });
    }
    ctx.draw.paste({ src: cur, size });
    r._gl.flush();

    const out = newCanvas();
    out.width = w;
    out.height = h;
    const g = (out as OffscreenCanvas).getContext('2d') as OffscreenCanvasRenderingContext2D | null;
    if (!g) throw new Error('space-scene-2d: no 2D context');
    g.drawImage(ctx.canvas, 0, 0);
    return out;
  }

  /** Frees the carpet; a context of the instance's own is released to the browser. */
  dispose(): void {
    if (this.carpet) {
      try {
        this.carpet.destroy();
      } catch {
        /* lost with its context */
      }
      this.carpet = null;
    }
    if (this.ownsContext) this.ctx.destroy();
  }
}

const api = { Space2D, Space2DContext };
export default api;

/** Makes the renderer available under its global name, where the recipe builder looks it up. */
export function registerSpace2D(): void {
  (globalThis as Record<string, unknown>)['space-scene-2d'] = api;
}
