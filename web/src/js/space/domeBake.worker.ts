// Paints the tier-0 dome off the page thread: the 2D nebula renderer draws a
// few thousand slices, which on a weak GPU would stall the page's frames.
import { registerSpace2D } from './lite/space-scene-2d.umd';
import { SkyboxGenerator, type RecipeOptions } from './lite/SkyboxGenerator';

registerSpace2D();

self.onmessage = async (e: MessageEvent<{ id: number; size: number; options: RecipeOptions }>) => {
  const { id, size, options } = e.data;
  try {
    const r = new SkyboxGenerator().generate(size, size, options);
    const bitmap = await createImageBitmap(r.canvas as OffscreenCanvas);
    (self as unknown as Worker).postMessage({ id, bitmap }, [bitmap]);
  } catch (err) {
    (self as unknown as Worker).postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
