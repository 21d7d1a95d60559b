#!/usr/bin/env bash
# Builds everything and renders the contact sheet of the pack on the built-in demo signal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
mkdir -p out
build/release/tools/kviz/kviz sheet --force -o out/contact-sheet.png
