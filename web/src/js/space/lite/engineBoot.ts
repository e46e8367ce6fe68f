// Start-up and quality for the lite engine: the WebGL renderer and the bake
// machinery every baked texture goes through, the render-scale ladder with
// the resize it drives, the warm-up that compiles the programs before the
// first real frame, and the reloads a new quality tier or seed needs (both are
// fixed for a page's life, so changing one loads the page again).
import * as THREE from 'three';
import { DegradeLadder, tierName, type DegradeInput, type Tier } from './quality';
import { fragOut } from './panini';

export const innerW = () => window.innerWidth || 1280;
export const innerH = () => window.innerHeight || 720;
export const dpr = () => window.devicePixelRatio || 1;

/** The renderer, set up before any bake. */
export function createRenderer(canvas: HTMLCanvasElement, tier: Tier) {
  THREE.ColorManagement.enabled = false;
  const renderer = new THREE.WebGLRenderer({
    canvas,
    antialias: tier > 0,
    powerPreference: 'high-performance',
  });
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.toneMapping = THREE.NoToneMapping;
  renderer.autoClear = true;
  renderer.setClearColor(0x000000, 1);
  renderer.setSize(innerW(), innerH(), false);
  const gl = renderer.getContext() as WebGL2RenderingContext;
  const maxTex = renderer.capabilities.maxTextureSize;
  const maxAniso = renderer.capabilities.getMaxAnisotropy();
  return { renderer, gl, maxTex, maxAniso };
}

export const BAKE_VS = /* glsl */ `
varying vec2 vUv;
void main() {
  vUv = uv;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

export type BakeFn = (
  w: number,
  h: number,
  fragment: string,
  uniforms: Record<string, THREE.IUniform>,
  mip?: boolean,
  wrapT?: THREE.Wrapping,
  hdr?: boolean,
  aniso?: boolean,
) => THREE.WebGLRenderTarget;

/** Bake machinery: one orthographic quad rendered into a new target. */
export class Baker {
  readonly scene = new THREE.Scene();
  readonly cam = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  readonly quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2));
  // Bake programs stay compiled: the first material of each fragment program
  // is kept, so the next body baked with it does not compile it again.
  private readonly keep = new Map<string, THREE.ShaderMaterial>();

  constructor(private readonly renderer: THREE.WebGLRenderer, private readonly maxAniso: number) {
    this.quad.frustumCulled = false;
    this.scene.add(this.quad);
  }

  readonly bake: BakeFn = (w, h, fragment, uniforms, mip = false, wrapT = THREE.ClampToEdgeWrapping, hdr = false, aniso = true) => {
    const { renderer } = this;
    const mirrored = wrapT === THREE.MirroredRepeatWrapping;
    const rt = new THREE.WebGLRenderTarget(w, h, {
      depthBuffer: false,
      type: hdr ? THREE.HalfFloatType : THREE.UnsignedByteType,
      minFilter: mip ? THREE.LinearMipmapLinearFilter : THREE.LinearFilter,
      magFilter: THREE.LinearFilter,
      generateMipmaps: mip,
      wrapS: mirrored ? THREE.MirroredRepeatWrapping : THREE.RepeatWrapping,
      wrapT,
      anisotropy: mip && aniso ? Math.min(16, this.maxAniso) : 1,
    });
    const mat = new THREE.ShaderMaterial({
      glslVersion: THREE.GLSL3,
      vertexShader: BAKE_VS,
      fragmentShader: fragOut(fragment),
      uniforms,
      depthTest: false,
      depthWrite: false,
    });
    this.quad.material = mat;
    const prev = renderer.getRenderTarget();
    renderer.setRenderTarget(rt);
    renderer.render(this.scene, this.cam);
    renderer.setRenderTarget(prev);
    if (!this.keep.has(fragment) && this.keep.size < 64) this.keep.set(fragment, mat);
    else mat.dispose();
    return rt;
  };

  /** The kept programs. */
  disposeKept(): void {
    this.keep.forEach((m) => m.dispose());
  }
  disposeQuad(): void {
    this.quad.geometry.dispose();
    (this.quad.material as THREE.Material).dispose();
  }
}

/**
 * Render scale and resize. Resizing clears the drawing buffer, so a size
 * change is made where a render follows in the same task: a window resize
 * is followed by its animation frame (which then draws even under a frame
 * cap, or while paused), and a render-scale change waits for the next
 * frame that draws. A frame presented between would show the bare page.
 */
export class RenderScale {
  readonly ladder = new DegradeLadder();
  bufW = 0;
  bufH = 0;
  /** The drawing buffer was cleared and nothing drawn since. */
  undrawn = false;
  /** A render-scale change waits for the next frame that draws. */
  rescale = false;

  constructor(
    private readonly renderer: THREE.WebGLRenderer,
    /** The drawing buffer's new size, for what depends on it. */
    private readonly onResize: (bufW: number, bufH: number) => void,
  ) {}

  pixelRatio(): number {
    return Math.min(dpr(), 1.5) * this.ladder.scale;
  }

  readonly resize = () => {
    this.undrawn = true;
    const pr = this.pixelRatio();
    this.renderer.setPixelRatio(pr);
    this.renderer.setSize(innerW(), innerH(), false);
    const v = this.renderer.getDrawingBufferSize(new THREE.Vector2());
    this.bufW = v.x;
    this.bufH = v.y;
    this.onResize(this.bufW, this.bufH);
  };

  /** The ladder judges wall time: a frame that took seconds counts as those seconds. */
  judge(gapMs: number, input: DegradeInput, share: () => string, log: (line: string) => void): void {
    const change = this.ladder.tick(gapMs / 1000, input);
    if (!change) return;
    this.rescale = true;
    const cap = change.cap;
    log(`render-scale ${change.dir} → ${change.factor} (${Math.floor(innerW() * this.pixelRatio())}px) fps=${(input.fps ?? 0).toFixed(1)}/${Math.round(cap)} gpuMs=${input.gpuMs.toFixed(2)} share=${share()}`);
  }
}

/** Steps the flight ahead and renders off screen, so the programs compile before the first shown frame. */
export function warmUp(
  laps: number,
  step: (dt: number) => void,
  renderer: THREE.WebGLRenderer,
  scene: THREE.Scene,
  camera: THREE.Camera,
): void {
  const rt = new THREE.WebGLRenderTarget(4, 4);
  try {
    for (let lap = 0; lap < laps; lap++) {
      for (let i = 0; i < 60; i++) step(1 / 60);
      renderer.setRenderTarget(rt);
      renderer.render(scene, camera);
    }
  } finally {
    renderer.setRenderTarget(null);
    rt.dispose();
  }
}

/** Loads the page again with another quality tier; `leaving` marks the page as on its way out. */
export function reloadWithQuality(from: Tier, want: Tier, leaving: () => void, log: (line: string) => void): void {
  try {
    const u = new URL(window.location.href);
    u.searchParams.set('quality', tierName(want));
    leaving();
    log(`quality tier ${from}→${want} → reload (${u.toString()})`);
    window.location.replace(u.toString());
  } catch {
    /* no location to replace */
  }
}

/** Loads the page again with another seed (the salt the page adds is taken off). */
export function reloadWithSeed(want: string, cur: string, leaving: () => void, log: (line: string) => void): void {
  try {
    const u = new URL(window.location.href);
    const salt = u.searchParams.get('seedsalt') || '';
    const suffix = salt ? `-${salt}` : '';
    const bare = suffix && want.endsWith(suffix) ? want.slice(0, -suffix.length) : want;
    u.searchParams.set('seed', bare);
    leaving();
    log(`reseed → reload (want=${want} cur=${cur} href=${u.toString()})`);
    window.location.replace(u.toString());
  } catch {
    /* no location to replace */
  }
}
