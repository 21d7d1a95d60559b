#!/usr/bin/env bash
# Time per frame of each plug-in at 1920 x 1080: the Windows DLL under Wine
# against the Linux build, natively, both timed by the same code (bench/frame_time.cpp:
# the host library's render_ms over the tune's blocks). Each run is one process
# of each, its figure the median of its repetitions; the table gives the median
# of the runs with their lowest and highest, and the ratio of the medians.
#
#   taskset -c 2,3 scripts/bench-windows.sh [--runs N] [--frames N] [--size WxH] [--build DIR]
#
# Needs a release build (cmake --workflow --preset release) with its Windows
# tree (build/release/windows, built with it where mingw-w64 and wine are
# installed). Wine runs in a temporary prefix of its own, ended at the end.
# Measure on an idle machine (load below 0.5), pinned with taskset.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-helpers.sh

runs=5 frames=240 size=1920x1080 build=build/release
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench-windows.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
native=$build/bench/frame_time
windows=$build/windows/programs/frame_time.exe
for program in "$native" "$windows"; do
  [ -x "$program" ] || { echo "bench-windows.sh: no $program: build the release preset with mingw-w64 and wine installed" >&2; exit 1; }
done

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kivo-bench-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1 || { echo "bench-windows.sh: Wine cannot start in $prefix" >&2; exit 1; }

# The median of one process's repetitions.
one_run() { "$@" "$size" "$frames" 5 </dev/null 2>/dev/null | tr -d '\r' | awk '/^ms /{print $2}' | median_low_high 4 | cut -d' ' -f1; }

echo "load average at the start: $(cut -d' ' -f1 /proc/loadavg); $runs runs of $frames frames at $size"
printf '%-14s %-28s %-28s %s\n' plug-in "Linux ms (median low-high)" "Wine ms (median low-high)" "Wine / Linux"
for plugin in halo_trace glow_line column_meter platter_turn silk_flow; do
  linux=() wine_times=()
  for _ in $(seq "$runs"); do
    linux+=("$(one_run "$native" "$build/plugins/lib$plugin.so")")
    wine_times+=("$(one_run wine "$windows" "Z:$(realpath "$build/windows/plugins/$plugin.dll" | tr / '\\')")")
  done
  read -r lm ll lh < <(printf '%s\n' "${linux[@]}" | median_low_high 4)
  read -r wm wl wh < <(printf '%s\n' "${wine_times[@]}" | median_low_high 4)
  printf '%-14s %-28s %-28s %.2f\n' "$plugin" "$lm ($ll-$lh)" "$wm ($wl-$wh)" "$(awk -v a="$wm" -v b="$lm" 'BEGIN { print a / b }')"
done
echo "load average at the end: $(cut -d' ' -f1 /proc/loadavg)"
