// The render path of the mesh and demo engines: the scene into a linear HDR
// buffer, a soft-knee bloom with a faint warm halation, then the pipeline's
// only tone map (ACES) with a light grade and film grain.
import * as THREE from 'three/webgpu';
import { bloom } from 'three/addons/tsl/display/BloomNode.js';
import { film } from 'three/addons/tsl/display/FilmNode.js';
import { clamp, float, max, mix, pass, smoothstep, vec3, vec4, type N } from './tsl/nodes';
import { acesNode, luma } from './tsl/noise';

export const POST = {
  knee: [0.85, 1.0] as const,
  radius: 0.5,
  halation: 0.05,
  halationTint: [1.0, 0.62, 0.32] as const,
  grain: 0.085,
  saturation: 1.1,
  contrast: 1.05,
  toe: 0.01,
  toeTint: [0.55, 0.8, 1.0] as const,
  warmKey: 0.03,
  coolShade: 0.04,
};

/** The grade after the tone map, on a node colour (shared with tests of the curve). */
export function gradeNode(hdr: N): N {
  const mapped = acesNode(hdr).toVar();
  const L = luma(mapped).toVar();
  let c: N = max(mix(vec3(L), mapped, POST.saturation), 0);
  c = mix(vec3(0.5), c, POST.contrast);
  c = c.add(vec3(...POST.toeTint).mul(POST.toe));
  c = c.mul(mix(vec3(1), vec3(1 + POST.warmKey, 1 + POST.warmKey * 0.55, 1.0), smoothstep(0.55, 0.95, L)));
  c = c.mul(mix(vec3(1), vec3(1.0, 1 + POST.coolShade * 0.6, 1 + POST.coolShade), smoothstep(0.45, 0.1, L)));
  return clamp(c, 0, 1);
}

export class PostFX {
  bloomStrength = 1;
  full = true;
  fallback = false;
  private size: [number, number] = [0, 0];
  private pipeline: THREE.RenderPipeline | null = null;
  private scenePass: N = null;
  private bloomNode: N = null;

  constructor(
    private readonly renderer: THREE.WebGPURenderer,
    private readonly scene: THREE.Scene,
    private readonly camera: THREE.Camera,
  ) {
    this.build();
  }

  private build(): void {
    this.teardown();
    try {
      const scenePass = pass(this.scene, this.camera);
      const col = scenePass.getTextureNode('output');
      // The extracted energy rises from zero rather than switching on when a
      // fading-in core crosses 1.0.
      const weight = smoothstep(POST.knee[0], POST.knee[1], luma(col.rgb));
      const b = bloom(vec4(col.rgb.mul(weight), 1), this.bloomStrength, POST.radius, POST.knee[0]);
      const halation = b.rgb.mul(vec3(...POST.halationTint)).mul(POST.halation);
      const hdr = col.rgb.add(b.rgb).add(halation);
      const pipeline = new THREE.RenderPipeline(this.renderer);
      pipeline.outputNode = film(vec4(gradeNode(hdr), 1), float(POST.grain));
      pipeline.outputColorTransform = true;
      this.renderer.toneMapping = THREE.NoToneMapping;
      this.pipeline = pipeline;
      this.scenePass = scenePass;
      this.bloomNode = b;
      if (this.size[0] > 0) this.setSize(this.size[0], this.size[1]);
    } catch {
      this.toFallback();
    }
  }

  private teardown(): void {
    try {
      this.pipeline?.dispose();
      this.scenePass?.dispose?.();
      this.bloomNode?.dispose?.();
    } catch {
      /* already gone with the context */
    }
    this.pipeline = null;
    this.scenePass = null;
    this.bloomNode = null;
  }

  private toFallback(): void {
    this.teardown();
    this.fallback = true;
    // Plain draws still tone-map the HDR scene exactly once.
    this.renderer.toneMapping = THREE.ACESFilmicToneMapping;
  }

  render(): void {
    if (!this.fallback && this.pipeline) {
      try {
        this.pipeline.render();
        return;
      } catch {
        this.toFallback();
      }
    }
    this.renderer.render(this.scene, this.camera);
  }

  setBloom(strength: number): void {
    if (typeof strength !== 'number' || !Number.isFinite(strength)) return;
    this.bloomStrength = strength;
    if (this.bloomNode) this.bloomNode.strength.value = strength;
  }

  setFull(full: boolean): void {
    if (!!full === this.full) return;
    this.full = !!full;
    // The graph holds no tier-dependent effects: the image is the same either way.
    if (!this.fallback) this.build();
  }

  setSize(width: number, height: number): void {
    this.size = [width, height];
    try {
      this.scenePass?.setSize?.(width, height);
      this.bloomNode?.setSize?.(width, height);
    } catch {
      /* the nodes also size themselves from the renderer */
    }
  }

  dispose(): void {
    this.teardown();
  }
}
