#!/usr/bin/env bash
# The OBS source's cost: each plug-in as the only source of a libobs canvas at
# 1280x720 and 1920x1080, 60 fps, over 30 s of the host's music signal played
# in real time. Prints the source's render time per frame and the frames
# skipped, by the source and by OBS. Needs a release build and xvfb-run.
#   scripts/bench-obs.sh [--mode shown|hidden|switch] [SECONDS] [PLUGIN...]
# --mode hidden: the source in no view, which should draw nothing (its frames
# drawn, and the process's CPU time, most of it OBS's own compositing);
# --mode switch: the time from a message frame to the next plug-in's first
# picture, and from halving the frame rate to pictures at the new rate.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/release/bench/kivo_obs_bench
[ -x "$bench" ] || { echo "bench-obs: build the release preset first ($bench is missing)" >&2; exit 1; }
mode=shown
if [ "${1:-}" = --mode ]; then
  mode=${2:?bench-obs: --mode needs shown, hidden or switch}
  shift 2
fi
seconds=${1:-30}
shift || true
plugins=("$@")
# By default every plug-in the build made, in the pack's order as kviz lists it.
[ ${#plugins[@]} -gt 0 ] || mapfile -t plugins < <(env -u KIVO_VIZ_PLUGIN_PATH build/release/tools/kviz/kviz list | awk 'NR > 1 { print $1 }')
[ ${#plugins[@]} -gt 0 ] || { echo "bench-obs: kviz list finds no plug-ins" >&2; exit 1; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for size in 1280x720 1920x1080; do
  for plugin in "${plugins[@]}"; do
    xvfb-run -a "$bench" "$plugin" "$size" 60 "$seconds" "$mode" 2>/dev/null |
      grep -E "drew|OBS rendered|in no view|from choosing"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
