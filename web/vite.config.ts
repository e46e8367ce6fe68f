/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import solid from 'vite-plugin-solid';
import { resolve } from 'node:path';

const here = import.meta.dirname;

// Which bundle a module goes to: three.js and the pages' shell client get
// chunks of their own so both pages share them and their hashes stay stable.
function chunkFor(id: string): string | undefined {
  if (id.includes('/node_modules/three/')) return 'three';
  if (id.includes('/src/shell-api/')) return 'shell-api';
  return undefined;
}

// Rollup still writes a source map for a chunk it drops as empty (the
// script-free index page): leave such orphans out of the build.
const dropOrphanMaps: Plugin = {
  name: 'calyvane-drop-orphan-maps',
  enforce: 'post',
  generateBundle(_options, bundle) {
    for (const name of Object.keys(bundle)) {
      if (name.endsWith('.map') && !(name.slice(0, -4) in bundle)) delete bundle[name];
    }
  },
};

// The scene's generators and engines: pure functions of their seeds, tested
// in Node with no stubs, mocks or globals. Their files share one module graph
// (isolate: false), so three.js and the engine modules load once per worker
// instead of once per file. A test here that stubs a global, mocks a module,
// fakes timers or needs a DOM goes in SCENE_TESTS_ISOLATED.
const SCENE_TESTS = ['tests/unit/engines/**/*.test.ts', 'tests/unit/space/**/*.test.ts', 'tests/unit/wallpaper/**/*.test.ts', 'tests/unit/vista-*.test.ts'];
const SCENE_TESTS_ISOLATED = ['tests/unit/engines/seededEngine.test.ts', 'tests/unit/wallpaper/bridge.test.ts', 'tests/unit/wallpaper/logger.test.ts'];

export default defineConfig({
  root: here,
  base: '/',
  plugins: [solid(), dropOrphanMaps],
  server: { host: '127.0.0.1', port: 1421, strictPort: true },
  build: {
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: true },
    chunkSizeWarningLimit: 4096,
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        index: resolve(here, 'index.html'),
        settings2: resolve(here, 'settings2.html'),
        wallpaper: resolve(here, 'wallpaper.html'),
        warm: resolve(here, 'warm.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        manualChunks: chunkFor,
      },
    },
  },
  worker: {
    format: 'es',
    rollupOptions: { output: { entryFileNames: 'assets/[name]-[hash:8].js' } },
  },
  test: {
    environment: 'node',
    // The suite runs beside the native tests and the page runs on a shared
    // machine; a loaded core must not turn a slow test into a failed one.
    testTimeout: 30000,
    hookTimeout: 30000,
    projects: [
      {
        extends: true,
        test: { name: 'scene', include: SCENE_TESTS, exclude: SCENE_TESTS_ISOLATED, isolate: false },
      },
      {
        extends: true,
        test: { name: 'unit', include: ['tests/unit/**/*.test.{ts,tsx}', 'src/**/*.test.ts'], exclude: SCENE_TESTS },
      },
      { extends: true, test: { name: 'scene-isolated', include: SCENE_TESTS_ISOLATED } },
    ],
  },
});
