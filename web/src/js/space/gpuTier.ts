// The GPU tier lookup of the mesh and demo engines. The benchmark table is
// bundled with the page: a lookup never leaves the machine, is bounded in
// time, and anything it cannot place lands on the middle tier.

export type GpuTierType = 'BENCHMARK' | 'FALLBACK' | 'WEBGL_UNSUPPORTED' | 'TIMEOUT';
export interface GpuTier {
  type: GpuTierType;
  tier: number;
  gpu?: string;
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
  for (const [re, tier] of table) if (re.test(name)) return { type: 'BENCHMARK', tier, gpu: name };
  return { type: 'FALLBACK', tier: MIDDLE_TIER, gpu: name };
}

/** The tier of a context, resolved within `timeoutMs`; a failure or a late answer is the middle tier. */
export async function getGpuTier(
  gl: WebGLRenderingContext | WebGL2RenderingContext | null | undefined,
  { timeoutMs = 2000, lookup = async (g: typeof gl) => classify(rendererName(g)) } = {},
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
