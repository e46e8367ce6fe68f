// Picks one of three quality presets for the mesh and demo engines from the
// GPU, then steps it down and up from the measured frame rate.
import { getGpuTier, type GpuTier } from './gpuTier';

export interface QualityPreset {
  name: 'low' | 'medium' | 'high';
  nebulaSteps: number;
  renderScale: number;
  pixelRatioCap: number;
  starCount: number;
  postFull: boolean;
}

export const QUALITY_PRESETS: Record<QualityPreset['name'], QualityPreset> = {
  low: { name: 'low', nebulaSteps: 24, renderScale: 0.6, pixelRatioCap: 1.0, starCount: 1500, postFull: false },
  medium: { name: 'medium', nebulaSteps: 40, renderScale: 0.8, pixelRatioCap: 1.0, starCount: 3000, postFull: false },
  high: { name: 'high', nebulaSteps: 56, renderScale: 1.0, pixelRatioCap: 1.0, starCount: 5000, postFull: true },
};
const ORDER: QualityPreset['name'][] = ['low', 'medium', 'high'];

/** Just under 30, against flapping at a 30 cap. */
export const TARGET_FPS = 28;
export const COMFORT_FPS = 50;
const DOWN_AFTER = 8;
const UP_AFTER = 90;
const UP_INHIBIT = 30;

export type TierLookup = (gl: WebGLRenderingContext | WebGL2RenderingContext | null) => Promise<GpuTier>;

export class QualityManager {
  override = 'auto';
  current: QualityPreset = QUALITY_PRESETS.medium;
  base: QualityPreset = QUALITY_PRESETS.medium;
  low = 0;
  high = 0;
  inhibit = 0;
  /** What the tier lookup said, once it has run. */
  gpu: GpuTier | null = null;

  constructor(
    private readonly onChange: (p: QualityPreset) => void = () => {},
    private readonly lookup: TierLookup = (gl) => getGpuTier(gl),
  ) {}

  presetForTier(tier: number): QualityPreset {
    if (tier >= 3) return QUALITY_PRESETS.high;
    if (tier === 2) return QUALITY_PRESETS.medium;
    return QUALITY_PRESETS.low;
  }

  private set(p: QualityPreset): void {
    if (p === this.current) return;
    this.current = p;
    this.onChange(p);
  }

  private get locked(): boolean {
    return this.override !== 'auto';
  }

  async detect(gl: WebGLRenderingContext | WebGL2RenderingContext | null, isWebGPU: boolean): Promise<QualityPreset> {
    if (this.locked) {
      this.base = this.current;
      return this.current;
    }
    let p: QualityPreset;
    if (isWebGPU) p = QUALITY_PRESETS.high;
    else {
      // Only a benchmark or a measured answer places the GPU; anything else is the middle tier.
      const r = await this.lookup(gl);
      this.gpu = r;
      p = this.presetForTier((r.type === 'BENCHMARK' || r.type === 'MEASURED') && Number.isFinite(r.tier) ? r.tier : 2);
    }
    // A lock that arrived while the lookup ran wins.
    if (this.locked) return this.current;
    this.base = p;
    this.set(p);
    return p;
  }

  setOverride(name: unknown): void {
    const n = typeof name === 'string' && name ? name : 'auto';
    this.override = n;
    if (n === 'auto') return;
    const p = (QUALITY_PRESETS as Record<string, QualityPreset>)[n];
    if (!p || !Object.hasOwn(QUALITY_PRESETS, n)) return;
    this.base = p;
    this.set(p);
  }

  sampleFps(dt: number): void {
    if (this.locked || !(dt >= 0)) return;
    const fps = 1 / Math.max(dt, 0.0001);
    if (fps < TARGET_FPS) {
      this.low += dt;
      this.high = 0;
    } else if (fps > COMFORT_FPS) {
      this.high += dt;
      this.low = Math.max(0, this.low - 2 * dt);
    } else {
      this.low = Math.max(0, this.low - dt);
      this.high = Math.max(0, this.high - dt);
    }
    const i = ORDER.indexOf(this.current.name);
    if (this.low > DOWN_AFTER) {
      if (i > 0) this.set(QUALITY_PRESETS[ORDER[i - 1]]);
      this.low = 0;
      this.high = 0;
      this.inhibit = UP_INHIBIT;
    } else if (this.inhibit > 0) {
      this.inhibit -= dt;
    } else if (this.high > UP_AFTER) {
      if (i < ORDER.indexOf(this.base.name)) this.set(QUALITY_PRESETS[ORDER[i + 1]]);
      this.low = 0;
      this.high = 0;
    }
  }
}
