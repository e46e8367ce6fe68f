// Which parts of the backdrop a machine gets, and how they are drawn. Where
// fill rate is scarce (the lowest tier, a rasterizer on the processor) the
// gas planes are drawn into a target of a fraction of the drawing buffer and
// their layers are baked with an octave less; a software rasterizer also
// bakes the layers smaller. So drawn, wall and gas together cost a software
// frame under half again the frame without them. A software rasterizer
// still leaves both out: the wall's tile bake holds the processor for many
// minutes (even the smallest product tile, each of its slices a full-size
// pass), and with the gas alone its frame rate already sinks below what the
// render scale's auto-degrade keeps, so the picture would turn soft. The
// `tile` measurement pin turns both on anyway. (The near-field cloud stays
// off on software rendering too; the lowest tier never has one.)

export interface BackdropPlan {
  /** The wall plane and its tile baker. */
  wall: boolean;
  /** The flying gas planes and their layer bakes. */
  gas: boolean;
  /**
   * The gas planes' target as a fraction of the drawing buffer per axis, or
   * null to draw them straight into the picture.
   */
  gasRes: number | null;
  /** Bake the gas layers with an octave less in each noise sum. */
  gasLowOct: boolean;
  /** The gas layers' bake size in place of the tier's pass-by size, or null. */
  gasSize: number | null;
  /** A log line saying what was left out, or null. */
  note: string | null;
}

/** The gas target's fraction of the drawing buffer on the lowest tier and on software rendering. */
export const LOW_GAS_RES = 0.5;
export const SOFT_GAS_RES = 0.35;
/** The gas layers' bake size on software rendering. */
export const SOFT_GAS_SIZE = 256;

/** Renderer names of rasterizers that run on the processor. */
const SOFTWARE = /swiftshader|llvmpipe|softpipe|basic render driver|software rasterizer|software adapter/i;

export function isSoftwareRenderer(name: string): boolean {
  return SOFTWARE.test(name);
}

export function backdropPlan(tier: number, rendererName: string, pinned: boolean): BackdropPlan {
  const soft = isSoftwareRenderer(rendererName);
  const drawn = {
    gasRes: soft ? SOFT_GAS_RES : tier <= 0 ? LOW_GAS_RES : null,
    gasLowOct: soft || tier <= 0,
    gasSize: soft ? SOFT_GAS_SIZE : null,
  };
  if (soft && !pinned) {
    return { wall: false, gas: false, ...drawn, note: `backdrop wall, gas planes and near-field cloud off on software rendering (${rendererName})` };
  }
  return { wall: true, gas: true, ...drawn, note: null };
}

/** The GPU's renderer name (the unmasked one where the browser gives it), or an empty text. */
export function gpuRenderer(gl: WebGLRenderingContext | WebGL2RenderingContext): string {
  try {
    const dbg = gl.getExtension('WEBGL_debug_renderer_info');
    return String(gl.getParameter(dbg ? dbg.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
  } catch {
    return '';
  }
}
