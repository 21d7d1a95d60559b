#!/usr/bin/env bash
# The web part: every plug-in built as WebAssembly (SIMD and plain) and as the
# musl reference, a check that the two C libraries' sinf, cosf and atan2f
# agree bit for bit, then the page built and its tests run in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KIVO_JOBS:-$(nproc)}

for preset in web musl; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

native=$(build/musl/reference/maths_agreement)
browser=$(node --no-warnings web/scripts/run-wasi.mjs build/web/wasm/maths_agreement.wasm)
if [ "$native" != "$browser" ]; then
  echo "musl and emscripten maths differ:" >&2
  diff <(echo "$native") <(echo "$browser") >&2 || true
  exit 1
fi
echo "musl and emscripten agree on sinf, cosf and atan2f:"
echo "$native"

cd web
npm ci --no-audit --no-fund --loglevel=error
npm run build --silent
npm test
