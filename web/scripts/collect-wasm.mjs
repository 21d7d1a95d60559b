// Copies the plug-ins' WebAssembly modules from the `web` CMake build into
// public/wasm, where the page loads them from, with the build's pack.json that
// lists them; says how to build them if missing.
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const built = process.env.KIVO_WASM_DIR ?? join(web, '..', 'build', 'web', 'wasm');
const build = 'cmake --preset web && cmake --build --preset web';
const list = join(built, 'pack.json');
if (!existsSync(list)) {
  console.error(`collect-wasm: no pack.json in ${built}; build the modules first: ${build}`);
  process.exit(1);
}
const { plugins } = JSON.parse(readFileSync(list, 'utf8'));
const files = plugins.flatMap((p) => [p.simd, p.plain]);
const missing = files.filter((file) => !existsSync(join(built, file)));
if (missing.length) {
  console.error(`collect-wasm: ${missing.join(', ')} not in ${built}; build them first: ${build}`);
  process.exit(1);
}
// Afresh, so a module no longer built is not served.
const out = join(web, 'public', 'wasm');
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
for (const file of [...files, 'pack.json']) copyFileSync(join(built, file), join(out, file));
