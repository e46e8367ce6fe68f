// The `scene` object that drives the space wallpaper, and its two small
// neighbours `sceneSeedHistory` and `spaceRotation`. The page reads the
// object once per panel mount, edits its copy and writes it back whole,
// 150 ms after the last change.
import { call, isShellRuntime, readSetting, setSetting } from '../bridge/settingsApi';
import { convertFileSrc } from '../../shell-api';
import { reportPersistFailure } from '../state/persistStatus';
import { getLocale, t } from '../i18n';

export type Quality = 'auto' | 'low' | 'medium' | 'high';
export type EngineChoice = 'auto' | 'lite' | 'demo' | 'mesh';
export type FlyGas = 'off' | 'periodic' | 'always';
export type PausePolicy = 'pause' | 'keep';
export type UnloadPolicy = 'never' | 'games' | 'always';
export type QualityLevel = 'auto' | 'light' | 'balanced' | 'max';

export type SceneSettings = {
  speed: number;
  bloom: number;
  fps: number;
  quality: Quality;
  engine: EngineChoice;
  paletteLock: string | null;
  comets: boolean;
  exotic: boolean;
  meteors: boolean;
  cinematics: boolean;
  parallax: boolean;
  speedDust: boolean;
  speedDustAmount: number;
  volCloud: boolean;
  skySaturation: number;
  backdropPresence: number;
  skyLock: string | null;
  interactive: boolean;
  homeSeed: string | null;
  flyToHero: number;
  forceType: string | null;
  seed: string | null;
  density: number;
  gasGain: number;
  flygas: FlyGas;
  captureFrame: number;
  sound: boolean;
  soundVolume: number;
  renderScale: number;
  autoDegrade: boolean;
  pausePolicy: PausePolicy;
  unloadOnFullscreen: UnloadPolicy;
  /** Fields the native side writes (freezeFrame, userPaused) ride along. */
  [extra: string]: unknown;
};

export const SCENE_KEY = 'scene';
export const SEED_HISTORY_KEY = 'sceneSeedHistory';
export const ROTATION_KEY = 'spaceRotation';
export const LEVEL_MIGRATED_KEY = 'sceneLevelMigrated2';
export const SAVE_DEBOUNCE_MS = 150;
export const SEED_HISTORY_UNPINNED = 10;

export const PALETTE_IDS = ['turquoise_purple', 'emerald_magenta', 'lava_ocean', 'gold_steel', 'crimson_warp'] as const;
export const SKY_TYPES = ['milkyway', 'galaxy', 'nebula', 'veil', 'cluster', 'starburst', 'darkneb', 'minimal'] as const;

export type SpacePreset = { id: string; forceType: string; seed: string; icon: string };

export const SPACE_PRESETS: readonly SpacePreset[] = [
  { id: 'blackhole', forceType: 'blackhole', seed: 'void-0b1acef0', icon: 'blur_circular' },
  { id: 'lava', forceType: 'lava', seed: 'nova-1a2b3c4d', icon: 'local_fire_department' },
  { id: 'rings', forceType: 'gas', seed: 'titan-5e6f7a8b', icon: 'motion_photos_on' },
  { id: 'pulsar', forceType: 'pulsar', seed: 'pulsar-9c0d1e2f', icon: 'light_mode' },
  { id: 'neutron', forceType: 'neutron', seed: 'draco-3a4b5c6d', icon: 'radio_button_checked' },
  { id: 'belt', forceType: 'belt', seed: 'atlas-7e8f9a0b', icon: 'grain' },
  { id: 'protodisc', forceType: 'protodisc', seed: 'orion-1c2d3e4f', icon: 'album' },
];

const FORCE_TYPES = SPACE_PRESETS.map((p) => p.forceType);

export type PaletteChip = { id: string; titleKey: string; css: string };

export const PALETTE_CHIPS: readonly PaletteChip[] = [
  {
    id: '',
    titleKey: 'skybox.palette_random',
    css: 'conic-gradient(from 40deg, #b85454, #b89a54, #6fb87f, #54a3b8, #8f68b8, #b85454)',
  },
  { id: 'turquoise_purple', titleKey: 'skybox.palette_turquoise_purple', css: 'linear-gradient(135deg, #2dd4bf, #a855f7)' },
  { id: 'emerald_magenta', titleKey: 'skybox.palette_emerald_magenta', css: 'linear-gradient(135deg, #34d399, #e879f9)' },
  { id: 'lava_ocean', titleKey: 'skybox.palette_lava_ocean', css: 'linear-gradient(135deg, #f97316, #0ea5e9)' },
  { id: 'gold_steel', titleKey: 'skybox.palette_gold_steel', css: 'linear-gradient(135deg, #eab308, #94a3b8)' },
  { id: 'crimson_warp', titleKey: 'skybox.palette_crimson_warp', css: 'linear-gradient(135deg, #dc2626, #7c3aed)' },
];

// One rule per field: its default and how a stored value is made usable. A
// value of the wrong type falls back to the default; a number outside its
// range is clamped, so a hand-edited or damaged store never reaches the
// controls or the wallpaper with an impossible value.
type Rule = { default: unknown; read: (value: unknown) => unknown };

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function num(def: number, lo: number, hi: number): Rule {
  return { default: def, read: (v) => (isNum(v) ? clamp(v, lo, hi) : def) };
}
function int(def: number, lo: number, hi: number): Rule {
  return { default: def, read: (v) => (isNum(v) ? clamp(Math.round(v), lo, hi) : def) };
}
function bool(def: boolean): Rule {
  return { default: def, read: (v) => (typeof v === 'boolean' ? v : def) };
}
function oneOf<T extends string>(def: T, values: readonly string[]): Rule {
  return { default: def, read: (v) => (typeof v === 'string' && values.includes(v) ? v : def) };
}
/** null or one of the names; anything else counts as null. */
function nameOrNull(values: readonly string[]): Rule {
  return { default: null, read: (v) => (typeof v === 'string' && values.includes(v) ? v : null) };
}
/** null or non-empty text. */
function textOrNull(): Rule {
  return { default: null, read: (v) => (typeof v === 'string' && v !== '' ? v : null) };
}

const RULES: Record<string, Rule> = {
  speed: num(1.0, 0, 2.5),
  bloom: num(0.35, 0, 1),
  fps: int(60, 5, 60),
  quality: oneOf('auto', ['auto', 'low', 'medium', 'high']),
  engine: oneOf('auto', ['auto', 'lite', 'demo', 'mesh']),
  paletteLock: nameOrNull(PALETTE_IDS),
  comets: bool(true),
  exotic: bool(true),
  meteors: bool(true),
  cinematics: bool(true),
  parallax: bool(false),
  speedDust: bool(true),
  speedDustAmount: num(0.5, 0, 2),
  volCloud: bool(true),
  skySaturation: num(1, 0, 2),
  backdropPresence: num(1, 0, 1.5),
  skyLock: nameOrNull(SKY_TYPES),
  interactive: bool(true),
  homeSeed: textOrNull(),
  flyToHero: int(0, 0, Number.MAX_SAFE_INTEGER),
  forceType: nameOrNull(FORCE_TYPES),
  seed: textOrNull(),
  density: num(0.5, 0, 1),
  gasGain: num(1.0, 0, 2),
  flygas: oneOf('periodic', ['off', 'periodic', 'always']),
  captureFrame: int(0, 0, Number.MAX_SAFE_INTEGER),
  sound: bool(false),
  soundVolume: num(0.5, 0, 1),
  renderScale: num(1.0, 0.5, 1),
  autoDegrade: bool(true),
  pausePolicy: oneOf('pause', ['pause', 'keep']),
  unloadOnFullscreen: oneOf('always', ['never', 'games', 'always']),
};

export const SCENE_FIELDS: readonly string[] = Object.keys(RULES);

export function defaultScene(): SceneSettings {
  const out: Record<string, unknown> = {};
  for (const [field, rule] of Object.entries(RULES)) out[field] = rule.default;
  return out as SceneSettings;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Overlays a stored object on the defaults: known fields are checked and
 * clamped, unknown fields (the native side's) are carried along unchanged.
 */
export function normalizeScene(stored: unknown): SceneSettings {
  const out: Record<string, unknown> = defaultScene();
  if (!isPlainObject(stored)) return out as SceneSettings;
  for (const [field, value] of Object.entries(stored)) {
    const rule = RULES[field];
    out[field] = rule ? rule.read(value) : value;
  }
  return out as SceneSettings;
}

// Quality levels: one choice that writes engine, fps and quality together.
export type LevelFields = { engine: EngineChoice; fps: number; quality: Quality };

export const LEVEL_FIELDS: Readonly<Record<QualityLevel, LevelFields>> = {
  auto: { engine: 'auto', fps: 60, quality: 'auto' },
  light: { engine: 'lite', fps: 24, quality: 'low' },
  balanced: { engine: 'lite', fps: 30, quality: 'medium' },
  max: { engine: 'lite', fps: 60, quality: 'high' },
};

const LEVEL_IDS: readonly QualityLevel[] = ['auto', 'light', 'balanced', 'max'];

/** The level shown for a scene: read from `quality` alone. */
export function matchLevel(scene: { quality?: unknown }): QualityLevel {
  switch (scene.quality) {
    case 'low':
      return 'light';
    case 'medium':
      return 'balanced';
    case 'high':
      return 'max';
    default:
      return 'auto';
  }
}

export function levelPatch(level: string): LevelFields {
  const fields = (LEVEL_IDS as readonly string[]).includes(level) ? LEVEL_FIELDS[level as QualityLevel] : LEVEL_FIELDS.auto;
  return { ...fields };
}

export function QUALITY_LEVELS(): { id: QualityLevel; label: string; hint: string }[] {
  return LEVEL_IDS.map((id) => ({ id, label: t(`v2.space.level_${id}`), hint: t(`v2.space.level_${id}_hint`) }));
}

export type Option<T extends string = string> = { value: T; label: string };

export function FLYGAS_OPTIONS(): Option<FlyGas>[] {
  return (['off', 'periodic', 'always'] as const).map((value) => ({ value, label: t(`v2.space.flygas_${value}`) }));
}
export function PAUSE_POLICY_OPTIONS(): Option<PausePolicy>[] {
  return (['pause', 'keep'] as const).map((value) => ({ value, label: t(`v2.space.pause_policy_${value}`) }));
}
export function UNLOAD_POLICY_OPTIONS(): Option<UnloadPolicy>[] {
  return (['never', 'games', 'always'] as const).map((value) => ({ value, label: t(`v2.space.unload_${value}`) }));
}
export const ROTATION_HOURS = [0, 1, 3, 6, 12, 24] as const;
export function ROTATION_OPTIONS(): Option[] {
  return ROTATION_HOURS.map((n) => ({
    value: String(n),
    label: n === 0 ? t('v2.space.rotation_off') : t('v2.space.rotation_hours', { n }),
  }));
}

// A store that could not be read is not an empty store: the page shows the
// defaults but writes nothing back until a read succeeds, so the user's
// universe, choices and the native side's fields are never replaced by the
// defaults of a failed read.
let sceneUnreadable = false;
let historyUnreadable = false;

/** Whether the last read of `scene` failed (writes are held back meanwhile). */
export function sceneReadFailed(): boolean {
  return sceneUnreadable;
}

// Reading, with the one-time level migration.
export async function loadScene(): Promise<SceneSettings> {
  const read = await readSetting<unknown>(SCENE_KEY, {});
  if (!read.ok) {
    sceneUnreadable = true;
    return defaultScene();
  }
  sceneUnreadable = false;
  const scene = normalizeScene(read.value);
  const migrated = await readSetting<unknown>(LEVEL_MIGRATED_KEY, false);
  // Unknown whether the migration ran: leave the store alone this time.
  if (!migrated.ok || migrated.value === true) return scene;
  const next = { ...scene, ...levelPatch(matchLevel(scene)) };
  if (await setSetting(SCENE_KEY, next)) {
    // The mark is set only once the migrated object is in the store, so a
    // failed write is retried on the next read instead of being forgotten.
    await setSetting(LEVEL_MIGRATED_KEY, true);
  } else {
    reportPersistFailure('scene');
  }
  return next;
}

// Debounced whole-object write, shared by every writer on the page.
let pending: SceneSettings | null = null;
let timer: ReturnType<typeof setTimeout> | undefined;

export function saveScene(scene: SceneSettings): void {
  pending = scene;
  if (timer !== undefined) clearTimeout(timer);
  timer = setTimeout(flushPendingScene, SAVE_DEBOUNCE_MS);
}

async function flushPendingScene(): Promise<void> {
  timer = undefined;
  const value = pending;
  pending = null;
  if (value === null) return;
  if (sceneUnreadable) {
    // The page's copy started from the defaults, not from the user's scene.
    reportPersistFailure('scene');
    return;
  }
  if (!(await setSetting(SCENE_KEY, value))) reportPersistFailure('scene');
}

/** The object waiting to be written, else `fallback`. */
export function getPendingScene<T>(fallback: T): SceneSettings | T {
  return pending ?? fallback;
}

/** Asks for the next value of a nonce field (`flyToHero`, `captureFrame`). */
export function bumpNonce(scene: Record<string, unknown>, field: string): number {
  const value = scene[field];
  return (isNum(value) ? value : 0) + 1;
}

// Seeds.
const SEED_WORDS = [
  'nebula', 'quasar', 'pulsar', 'orion', 'lyra', 'vega', 'nova',
  'atlas', 'comet', 'void', 'aurora', 'titan', 'helix', 'draco',
];

export function makeSeed(random: () => number = Math.random): string {
  const word = SEED_WORDS[Math.min(SEED_WORDS.length - 1, Math.floor(random() * SEED_WORDS.length))];
  const n = Math.floor(random() * 4294967295);
  return `${word}-${n.toString(16).padStart(8, '0')}`;
}

// The host stores a universe's capture as "<seed>.jpg" after turning every
// character outside 0-9, A-Z, a-z and "-" into "_" (at most 64 of them), and
// it reads the seed of a capture message up to the first ":". A typed seed is
// cleaned the same way before it is used, so the seed the wallpaper runs is
// exactly the name of its capture: a seed with blanks or ":" finds its
// picture, and two seeds in use never share one.
export const SEED_MAX = 64;

export function cleanSeed(text: string): string {
  return Array.from(text, (ch) => (/^[0-9A-Za-z-]$/.test(ch) ? ch : '_')).join('');
}

/** The seed a typed text applies: trimmed, cut to 64 characters, cleaned; null when empty. */
export function typedSeed(text: string): string | null {
  const seed = cleanSeed(Array.from((text ?? '').trim()).slice(0, SEED_MAX).join(''));
  return seed === '' ? null : seed;
}

/** Captures of visited universes: the host's file name (a cleaned seed) → displayable address. */
export async function loadSeedThumbs(): Promise<Record<string, string>> {
  if (!isShellRuntime) return {};
  const listed = await call<Record<string, unknown>>('list_seed_thumbs', undefined, {});
  const out: Record<string, string> = {};
  if (listed && typeof listed === 'object') {
    for (const [seed, path] of Object.entries(listed)) if (typeof path === 'string') out[seed] = convertFileSrc(path);
  }
  return out;
}

/** The capture of a seed, looked up under the name the host gave it. */
export function seedThumbFor(thumbs: Record<string, string>, seed: string | null | undefined): string | undefined {
  if (!seed) return undefined;
  const key = cleanSeed(Array.from(seed).slice(0, SEED_MAX).join(''));
  return Object.prototype.hasOwnProperty.call(thumbs, key) ? thumbs[key] : undefined;
}

export type SeedEntry = { seed: string; ts: number; pinned: boolean };

function readEntry(value: unknown): SeedEntry | null {
  if (!isPlainObject(value) || typeof value.seed !== 'string') return null;
  return { seed: value.seed, ts: isNum(value.ts) ? value.ts : 0, pinned: value.pinned === true };
}

export async function loadSeedHistory(): Promise<SeedEntry[]> {
  const read = await readSetting<unknown>(SEED_HISTORY_KEY, []);
  historyUnreadable = !read.ok;
  const stored = read.ok ? read.value : [];
  if (!Array.isArray(stored)) return [];
  return stored.map(readEntry).filter((e): e is SeedEntry => e !== null);
}

async function writeHistory(list: SeedEntry[]): Promise<void> {
  // After a failed read the list in hand is not the user's: keep the stored one.
  if (historyUnreadable || !(await setSetting(SEED_HISTORY_KEY, list))) reportPersistFailure('scene history');
}

/** Every pinned entry, and the first ten unpinned ones, in list order. */
function trimHistory(list: SeedEntry[]): SeedEntry[] {
  let unpinned = 0;
  return list.filter((e) => e.pinned || ++unpinned <= SEED_HISTORY_UNPINNED);
}

export async function pushSeed(history: SeedEntry[], seed: string, now: number = Date.now()): Promise<SeedEntry[]> {
  const pinned = history.some((e) => e.seed === seed && e.pinned);
  const next = trimHistory([{ seed, ts: now, pinned }, ...history.filter((e) => e.seed !== seed)]);
  await writeHistory(next);
  return next;
}

export async function togglePin(history: SeedEntry[], seed: string): Promise<SeedEntry[]> {
  const next = history.map((e) => (e.seed === seed ? { ...e, pinned: !e.pinned } : e));
  await writeHistory(next);
  return next;
}

const DAY_MS = 86_400_000;

function localMidnight(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** "today, 14:05", "yesterday, 23:59", or "12 March" in the page's language. */
export function formatSeedTime(ts: number | null | undefined, now: number = Date.now()): string {
  if (!ts || !isNum(ts)) return '';
  const days = Math.floor((localMidnight(now) - localMidnight(ts)) / DAY_MS);
  const d = new Date(ts);
  const hm = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  if (days <= 0) return t('v2.space.seed_today', { hm });
  if (days === 1) return t('v2.space.seed_yesterday', { hm });
  return new Intl.DateTimeFormat(getLocale(), { day: 'numeric', month: 'long' }).format(d);
}

// Rotation: a new universe every N hours, read by the native timer.
export type SpaceRotation = { enabled: boolean; hours: number };

export async function loadSpaceRotation(): Promise<SpaceRotation> {
  const read = await readSetting<unknown>(ROTATION_KEY, {});
  const stored = read.ok ? read.value : {};
  const out: SpaceRotation = { enabled: false, hours: 0 };
  if (isPlainObject(stored)) {
    if (typeof stored.enabled === 'boolean') out.enabled = stored.enabled;
    if (isNum(stored.hours) && stored.hours >= 0) out.hours = stored.hours;
  }
  return out;
}

export async function setSpaceRotation(hours: number): Promise<void> {
  if (!(await setSetting(ROTATION_KEY, { enabled: hours > 0, hours }))) reportPersistFailure('space rotation');
}

// The procedural tile of a universe: a stable CSS background per seed, shown
// under its live capture (or alone until one exists).
const TILE_HUES = [335, 350, 218, 268, 190, 300, 235];

/** 32-bit FNV-1a over the UTF-16 code units, as a signed integer. */
function seedHash(seed: string): number {
  let h = 2166136261;
  for (let i = 0; i < seed.length; i++) {
    h ^= seed.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h | 0;
}

export function seedThumbCss(seed: string): string {
  const h = seedHash(seed ?? '');
  const r = (shift: number, m: number) => Math.abs(h >> shift) % m;
  const hue1 = TILE_HUES[r(0, 7)] + r(4, 14) - 7;
  const hue2 = TILE_HUES[r(6, 7)] + r(10, 14) - 7;
  const hue3 = hue1 + 25 + r(9, 20);
  const x1 = 18 + r(16, 45);
  const y1 = 22 + r(20, 50);
  const x2 = 100 - x1 - r(3, 12);
  const y2 = 100 - y1 + r(5, 10) - 5;
  const sx = (i: number) => 8 + ((Math.abs(h >> i) * 7) % 84);
  const sy = (i: number) => 8 + ((Math.abs(h >> i) * 13) % 80);
  const star = (size: string, i: number, j: number, alpha: number) =>
    `radial-gradient(${size} at ${sx(i)}% ${sy(j)}%, rgba(255, 255, 255, ${alpha}), transparent 55%)`;
  const cloud = (size: string, x: number, y: number, colour: string, stop: number) =>
    `radial-gradient(${size} at ${x}% ${y}%, ${colour}, transparent ${stop}%)`;
  return [
    'radial-gradient(140% 120% at 50% 45%, transparent 55%, rgba(3, 5, 10, 0.75) 100%)',
    star('1.5px', 2, 3, 0.9),
    star('1px', 7, 11, 0.65),
    star('1.5px', 13, 17, 0.8),
    star('1px', 19, 23, 0.6),
    star('1px', 27, 29, 0.7),
    cloud('46px 26px', x1 + 12, y1 + 14, 'rgba(4, 6, 12, 0.85)', 75),
    cloud('26px 18px', x1 + 4, y1 - 4, `hsla(${hue3}, 60%, 82%, 0.9)`, 72),
    cloud('85px 55px', x1, y1, `hsla(${hue1}, 78%, 55%, 0.85)`, 70),
    cloud('70px 40px', x1 + 24, y1 + 10, `hsla(${hue1 + 18}, 70%, 42%, 0.6)`, 74),
    cloud('110px 65px', x2, y2, `hsla(${hue2}, 68%, 50%, 0.7)`, 72),
    cloud('150px 24px', (x1 + x2) / 2, (y1 + y2) / 2, `hsla(${hue3}, 65%, 60%, 0.35)`, 78),
    '#05070d',
  ].join(', ');
}
