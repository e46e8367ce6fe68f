// Which parts of the backdrop a machine gets. The wall's tile bakes and the
// gas planes with their eight layer bakes are the costliest things the lite
// engine does besides its sky bakes: the lowest tier leaves both out so a weak
// GPU keeps its frame rate, and so does a software rasterizer at any tier (one
// wall tile would hold the processor for minutes and the layer bakes delay the
// first frame by as much, the wallpaper's own frames starved meanwhile). The
// `tile` measurement pin turns both back on. (The near-field cloud follows
// the same rule on software rendering; the lowest tier never has one.)

export interface BackdropPlan {
  /** The wall plane and its tile baker. */
  wall: boolean;
  /** The flying gas planes and their layer bakes. */
  gas: boolean;
  /** A log line saying what was left out, or null. */
  note: string | null;
}

/** Renderer names of rasterizers that run on the processor. */
const SOFTWARE = /swiftshader|llvmpipe|softpipe|basic render driver|software rasterizer|software adapter/i;

export function isSoftwareRenderer(name: string): boolean {
  return SOFTWARE.test(name);
}

export function backdropPlan(tier: number, rendererName: string, pinned: boolean): BackdropPlan {
  if (pinned) return { wall: true, gas: true, note: null };
  if (tier <= 0) return { wall: false, gas: false, note: 'backdrop wall and gas planes off on the lowest tier' };
  if (isSoftwareRenderer(rendererName)) {
    return { wall: false, gas: false, note: `backdrop wall, gas planes and near-field cloud off on software rendering (${rendererName})` };
  }
  return { wall: true, gas: true, note: null };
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
