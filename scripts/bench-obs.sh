#!/usr/bin/env bash
# The OBS source's cost: each plug-in as the only source of a libobs canvas at
# 1280x720 and 1920x1080, 60 fps, over 30 s of the host's music signal played
# in real time. Prints the source's render time per frame and the frames
# skipped, by the source and by OBS. Needs a release build and xvfb-run.
#   scripts/bench-obs.sh [SECONDS] [PLUGIN...]
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/release/bench/kivo_obs_bench
[ -x "$bench" ] || { echo "bench-obs: build the release preset first ($bench is missing)" >&2; exit 1; }
seconds=${1:-30}
shift || true
plugins=("$@")
[ ${#plugins[@]} -gt 0 ] || plugins=(halo_trace glow_line column_meter platter_turn silk_flow)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for size in 1280x720 1920x1080; do
  for plugin in "${plugins[@]}"; do
    xvfb-run -a "$bench" "$plugin" "$size" 60 "$seconds" 2>/dev/null | grep -E "drew|OBS rendered"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
