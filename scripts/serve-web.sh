#!/usr/bin/env bash
# Builds the plug-ins for the web and the page, then serves it on
# http://127.0.0.1:8025/ (PORT to change it) for a look in the browser.
# The built page is web/dist: static files that any file server can serve.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset web >/dev/null
cmake --build --preset web
cd web
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
npm run build --silent
echo "serving the page on http://127.0.0.1:${PORT:-8025}/ (Ctrl-C to stop)"
exec npx vite preview --host 127.0.0.1 --port "${PORT:-8025}" --strictPort
