// Copies the plug-ins' WebAssembly modules from the `web` CMake build into
// public/wasm, where the page loads them from; says how to build them if missing.
import { copyFileSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const built = process.env.KIVO_WASM_DIR ?? join(web, '..', 'build', 'web', 'wasm');
const pack = ['halo_trace', 'glow_line', 'column_meter', 'platter_turn', 'silk_flow'];
const out = join(web, 'public', 'wasm');
mkdirSync(out, { recursive: true });
const missing = [];
for (const id of pack)
  for (const file of [`${id}.wasm`, `${id}.plain.wasm`]) {
    if (existsSync(join(built, file))) copyFileSync(join(built, file), join(out, file));
    else missing.push(file);
  }
if (missing.length) {
  console.error(`collect-wasm: ${missing.join(', ')} not in ${built}; build them first: cmake --preset web && cmake --build --preset web`);
  process.exit(1);
}
