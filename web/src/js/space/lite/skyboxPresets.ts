// The seven colour presets of the far wall. The lite engine picks walls by
// index into PRESET_IDS, so the order of the table is part of every universe.
export type RGB3 = [number, number, number];

export interface SkyboxPreset {
  id: string;
  /** Display name. */
  name: string;
  /** The base colour: about three quarters of the wall is painted in it. */
  nebulaLow: RGB3;
  /** The bright accent. */
  nebulaHigh: RGB3;
  /** The colour of the light the bright stars cast on the whole wall. */
  starColor: RGB3;
}

export const SKYBOX_PRESETS: readonly SkyboxPreset[] = [
  { id: 'cosmic_purple', name: 'Космический пурпур', nebulaLow: [0.397, 0.075, 0.358], nebulaHigh: [0.777, 0.337, 0.147], starColor: [0.229, 0.12, 0.251] },
  { id: 'ocean_blue', name: 'Океанская синева', nebulaLow: [0.059, 0.197, 0.234], nebulaHigh: [0.5, 0.14, 0.74], starColor: [0.097, 0.235, 0.268] },
  { id: 'solar_flare', name: 'Солнечная вспышка', nebulaLow: [0.045, 0.248, 0.197], nebulaHigh: [0.684, 0.407, 0.069], starColor: [0.2, 0.138, 0.122] },
  { id: 'emerald_nebula', name: 'Изумрудная туманность', nebulaLow: [0.18, 0.056, 0.314], nebulaHigh: [0.08, 0.68, 0.38], starColor: [0.11, 0.288, 0.222] },
  { id: 'crimson_night', name: 'Багровая ночь', nebulaLow: [0.306, 0.038, 0.106], nebulaHigh: [0.703, 0.148, 0.149], starColor: [0.224, 0.103, 0.173] },
  { id: 'golden_dust', name: 'Золотая пыль', nebulaLow: [0.151, 0.074, 0.026], nebulaHigh: [0.904, 0.753, 0.144], starColor: [0.332, 0.273, 0.095] },
  { id: 'nebula_mist', name: 'Туманная дымка', nebulaLow: [0.078, 0.108, 0.284], nebulaHigh: [0.359, 0.439, 0.552], starColor: [0.156, 0.114, 0.23] },
];

export const PRESET_IDS: readonly string[] = SKYBOX_PRESETS.map((p) => p.id);

/** The preset of an id, or null (a pool key with a "#" suffix is not an id). */
export function getPreset(id: unknown): SkyboxPreset | null {
  return SKYBOX_PRESETS.find((p) => p.id === id) ?? null;
}

/** A uniformly random preset (not seeded). */
export function getRandomPreset(): SkyboxPreset {
  return SKYBOX_PRESETS[Math.floor(Math.random() * SKYBOX_PRESETS.length)];
}
