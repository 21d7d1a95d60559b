// Each plug-in module, as the page serves it, exports the five entry points,
// malloc and free, the memory and the reactor's _initialize, and imports only
// the notice that memory grew; the SIMD build uses SIMD, the plain one none,
// so it runs where the browser has none.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { servedPack, webDir } from './support.mjs';

const kExports = ['_initialize', 'free', 'kivo_viz_get_info', 'kivo_viz_init', 'kivo_viz_render', 'kivo_viz_resize', 'kivo_viz_shutdown', 'malloc', 'memory'];

test('every module exports the entry points and memory helpers only, imports only the growth notice, and uses SIMD in its SIMD build only', () => {
  const pack = servedPack();
  assert.ok(pack.length > 0, 'pack.json lists no plug-in');
  for (const { simd, plain } of pack)
    for (const file of [simd, plain]) {
      const path = join(webDir, 'dist', 'wasm', file);
      const module = new WebAssembly.Module(readFileSync(path));
      assert.deepEqual(WebAssembly.Module.exports(module).map((e) => e.name).sort(), kExports, file);
      assert.deepEqual(WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`), ['env.emscripten_notify_memory_growth'], file);
      // binaryen's disassembler, which comes with emscripten, names every SIMD value v128.
      const usesSimd = /\bv128\b/.test(execFileSync('wasm-dis', [path], { encoding: 'utf8', maxBuffer: 64 << 20 }));
      assert.equal(usesSimd, file === simd, `${file}: ${usesSimd ? 'uses' : 'lacks'} SIMD`);
    }
});
