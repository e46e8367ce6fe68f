// The GPU tier lookup of the mesh and demo engines. The benchmark table is
// bundled with the page: a lookup never leaves the machine, is bounded in
// time, and anything it cannot place lands on the middle tier.

export type GpuTierType = 'BENCHMARK' | 'MEASURED' | 'FALLBACK' | 'WEBGL_UNSUPPORTED' | 'TIMEOUT';
export interface GpuTier {
  type: GpuTierType;
  tier: number;
  gpu?: string;
  /** The rasteriser runs on the processor (by its name, or by its measured fill rate). */
  software?: boolean;
  /** The fill probe's time in milliseconds, where it ran. */
  fillMs?: number;
}

/** Renderer-name patterns and their tiers (0 software .. 3 current discrete), first match wins. */
export const GPU_TABLE: readonly [RegExp, number][] = [
  [/swiftshader|llvmpipe|softpipe|software|basic render|lavapipe/i, 0],
  [/geforce (rtx|gtx 1[06-9]\d0|gtx 16)|radeon rx ?[5-9]\d{3}|radeon rx ?\d{4} ?xt|arc a\d|apple m[1-9]/i, 3],
  [/geforce (gtx (9|10)|mx)|radeon (rx ?[45]\d0|pro)|iris xe|iris\(r\) xe|adreno \(tm\) (6[4-9]|7)\d{2}|mali-g7/i, 2],
  [/intel.*(uhd|hd graphics|iris)|radeon (r[579]|hd)|adreno|mali|powervr|vivante/i, 1],
];

export const MIDDLE_TIER = 2;

/** A CPU rasteriser: work that takes a GPU milliseconds takes it minutes. */
export function isSoftwareRenderer(name: string | null): boolean {
  return name !== null && GPU_TABLE[0][0].test(name);
}

/** Reads the unmasked renderer name of a WebGL context, or null. */
export function rendererName(gl: WebGLRenderingContext | WebGL2RenderingContext | null | undefined): string | null {
  if (!gl) return null;
  try {
    const ext = gl.getExtension('WEBGL_debug_renderer_info');
    const name = ext ? gl.getParameter(ext.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    return typeof name === 'string' && name ? name : null;
  } catch {
    return null;
  }
}

export function classify(name: string | null, table: readonly [RegExp, number][] = GPU_TABLE): GpuTier {
  if (name === null) return { type: 'WEBGL_UNSUPPORTED', tier: MIDDLE_TIER };
  for (const [re, tier] of table) if (re.test(name)) return { type: 'BENCHMARK', tier, gpu: name, ...(isSoftwareRenderer(name) ? { software: true } : {}) };
  return { type: 'FALLBACK', tier: MIDDLE_TIER, gpu: name };
}

/**
 * The fill probe: a fixed amount of fragment work on a context of its own.
 * Some web views mask the renderer's name (WebKit answers "Apple GPU" on
 * any machine), so a name the table cannot place says nothing: a GPU does
 * this work in a few milliseconds, a rasteriser on the processor in about a
 * tenth of a second (llvmpipe: 41 ms for a third of it on a loaded machine).
 */
export const FILL_PROBE = { size: 256, draws: 24, loops: 24, softwareMs: 12 } as const;

const PROBE_VS = `#version 300 es
void main() { vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2); gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }`;
const PROBE_FS = `#version 300 es
precision highp float;
uniform float k;
out vec4 o;
void main() {
  vec2 p = gl_FragCoord.xy * 0.013 + k;
  float a = 0.0;
  for (int i = 0; i < ${FILL_PROBE.loops}; i++) { p = fract(p * 1.37 + sin(p.yx * 3.1 + a)); a += p.x * p.y; }
  o = vec4(fract(a), p, 1.0);
}`;

/**
 * Milliseconds the probe's draws take on a fresh WebGL 2 context (its
 * program compiled and drawn once first, outside the timing), or null where
 * no context or program can be had. The context is released at once.
 */
export function measureFillMs(make: () => WebGL2RenderingContext | null = probeContext): number | null {
  let gl: WebGL2RenderingContext | null = null;
  try {
    gl = make();
    if (!gl) return null;
    const sh = (type: number, src: string) => {
      const s = gl!.createShader(type)!;
      gl!.shaderSource(s, src);
      gl!.compileShader(s);
      return s;
    };
    const prog = gl.createProgram()!;
    gl.attachShader(prog, sh(gl.VERTEX_SHADER, PROBE_VS));
    gl.attachShader(prog, sh(gl.FRAGMENT_SHADER, PROBE_FS));
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) return null;
    gl.useProgram(prog);
    gl.viewport(0, 0, FILL_PROBE.size, FILL_PROBE.size);
    const k = gl.getUniformLocation(prog, 'k');
    const px = new Uint8Array(4);
    const run = (n: number) => {
      for (let i = 0; i < n; i++) {
        gl!.uniform1f(k, i * 0.1);
        gl!.drawArrays(gl!.TRIANGLES, 0, 3);
      }
      // Reading a pixel back waits for the draws.
      gl!.readPixels(0, 0, 1, 1, gl!.RGBA, gl!.UNSIGNED_BYTE, px);
    };
    run(1);
    const t0 = performance.now();
    run(FILL_PROBE.draws);
    return performance.now() - t0;
  } catch {
    return null;
  } finally {
    try {
      gl?.getExtension('WEBGL_lose_context')?.loseContext();
    } catch {
      /* gone already */
    }
  }
}

/** A small WebGL 2 context of its own, for the probe (the caller releases it). */
export function probeContext(): WebGL2RenderingContext | null {
  const opts = { antialias: false, depth: false, preserveDrawingBuffer: false };
  const { size } = FILL_PROBE;
  // A page canvas first: some web views give an off-screen canvas no WebGL.
  const canvases: (() => HTMLCanvasElement | OffscreenCanvas | null)[] = [
    () => (typeof document !== 'undefined' ? Object.assign(document.createElement('canvas'), { width: size, height: size }) : null),
    () => (typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(size, size) : null),
  ];
  for (const make of canvases) {
    try {
      const gl = make()?.getContext('webgl2', opts) as WebGL2RenderingContext | null | undefined;
      if (gl) return gl;
    } catch {
      /* the next kind */
    }
  }
  return null;
}

/**
 * The table's answer for a renderer name; a name it cannot place is settled
 * by the fill probe: slow fill is a software rasteriser (tier 0), anything
 * else stays the middle tier.
 */
export function placeGpu(name: string | null, measure: () => number | null = () => measureFillMs()): GpuTier {
  const t = classify(name);
  if (t.type !== 'FALLBACK') return t;
  const ms = measure();
  if (ms === null || !Number.isFinite(ms)) return t;
  if (ms >= FILL_PROBE.softwareMs) return { type: 'MEASURED', tier: 0, gpu: name ?? undefined, software: true, fillMs: ms };
  return { ...t, fillMs: ms };
}

/** The tier of a context, resolved within `timeoutMs`; a failure or a late answer is the middle tier. */
export async function getGpuTier(
  gl: WebGLRenderingContext | WebGL2RenderingContext | null | undefined,
  { timeoutMs = 2000, lookup = async (g: typeof gl) => placeGpu(rendererName(g)) } = {},
): Promise<GpuTier> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<GpuTier>((resolve) => {
    timer = setTimeout(() => resolve({ type: 'TIMEOUT', tier: MIDDLE_TIER }), timeoutMs);
  });
  try {
    return await Promise.race([lookup(gl), late]);
  } finally {
    clearTimeout(timer);
  }
}
