// Starts calyvane_test_asset_server, which serves the embedded asset table
// with its content security policy on 127.0.0.1.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '../../../..');

export function assetServerPath() {
  const candidates = [process.env.CALYVANE_ASSET_SERVER, join(repo, 'build/calyvane_test_asset_server')];
  return candidates.find((p) => p && existsSync(p));
}

export async function startAssetServer() {
  const binary = assetServerPath();
  if (!binary) throw new Error('calyvane_test_asset_server not built');
  const child = spawn(binary, ['0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('asset server did not start')), 10_000);
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const m = /listening on (\d+)/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`asset server exited with ${code}`));
    });
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    stop: () => child.kill('SIGTERM'),
  };
}
