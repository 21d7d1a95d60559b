#!/usr/bin/env bash
# What the VLC module costs in playback: each plug-in draws a 30 s piece of
# music at normal speed through libvlc (video callbacks, no sound device):
#   render + copy per frame (mean and slowest, measured by the module), pictures
#   shown, pictures drawn but not shown (dropped as late), audio buffers VLC
#   dropped, and frames the module skipped because it fell behind.
#
#   scripts/bench-vlc.sh [--repeat N] [--size 1920x1080] [--fps 60] [--plugins "halo_trace ..."] [--build DIR] [AUDIO]
#
# Without a file it writes 30 s of a synthetic piece (chords, a beat, a bass
# line) to a temporary WAV. Each plug-in plays N times (default 5); the table
# gives the median render + copy time with the lowest and highest run, and the
# drops summed over the runs. For figures worth quoting, run it on an idle
# machine pinned to two cores: taskset -c 2,3 scripts/bench-vlc.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-helpers.sh

repeat=5
size=1920x1080
fps=60
build=build/release
plugins=""
audio=""
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --fps) fps="$2"; shift 2 ;;
    --plugins) plugins="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench-vlc: unknown option $1" >&2; exit 2 ;;
    *) audio="$1"; shift ;;
  esac
done
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "bench-vlc: --repeat needs a whole number of 1 or more" >&2; exit 2; }
[[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "bench-vlc: --size needs WIDTHxHEIGHT, e.g. 1920x1080" >&2; exit 2; }
[[ "$fps" =~ ^[1-9][0-9]*$ ]] || { echo "bench-vlc: --fps needs a whole number of 1 or more" >&2; exit 2; }

player="$build/bench/vlc_play"
[ -x "$player" ] || { echo "bench-vlc: no $player: build first (cmake --workflow --preset release)" >&2; exit 1; }
export VLC_PLUGIN_PATH="$PWD/$build/vlc"
# By default every plug-in the build made, in the pack's order as kviz lists it.
[ -n "$plugins" ] || plugins=$(env -u KIVO_VIZ_PLUGIN_PATH "$build/tools/kviz/kviz" list | awk 'NR > 1 { print $1 }' | tr '\n' ' ')
[ -n "${plugins// }" ] || { echo "bench-vlc: kviz list finds no plug-ins" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A VLC of its own, without an installed kivo module, which VLC would take before this build's.
libvlccore=$(sed -n 's/^KIVO_LIBVLCCORE:FILEPATH=//p' "$build/CMakeCache.txt")
[ -n "$libvlccore" ] || { echo "bench-vlc: $build/CMakeCache.txt names no libvlccore (KIVO_LIBVLCCORE)" >&2; exit 1; }
cmake -DLIBVLCCORE="$libvlccore" -DDIR="$work/vlc" -P tests/vlc/private_vlc.cmake >/dev/null
export LD_LIBRARY_PATH="$work/vlc${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
if [ -z "$audio" ]; then
  audio="$work/music.wav"
  command -v ffmpeg >/dev/null || { echo "bench-vlc: ffmpeg is needed to write the test music (or pass an audio file)" >&2; exit 1; }
  write_bench_music "$audio"
fi
[ -f "$audio" ] || { echo "bench-vlc: no audio file $audio" >&2; exit 1; }

width=${size%x*}; height=${size#*x}
printf '| plug-in | size | render + copy ms (median) | lowest | highest | slowest frame ms | shown | dropped pictures | dropped audio | skipped |\n'
printf '|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for plugin in $plugins; do
  means=(); slowest=0; shown=0; lost=0; lost_audio=0; skipped=0
  for _ in $(seq "$repeat"); do
    line=$("$player" "$plugin" "$audio" "$width" "$height" "$fps")
    field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$line"; }
    means+=("$(field render_ms)")
    slowest=$(awk -v a="$slowest" -v b="$(field slowest_ms)" 'BEGIN { print (b > a ? b : a) }')
    shown=$((shown + $(field shown)))
    dropped=$(( $(field drawn) - $(field shown) )); lost=$((lost + (dropped > 0 ? dropped : 0)))
    lost_audio=$((lost_audio + $(field lost_audio))); skipped=$((skipped + $(field skipped)))
  done
  read -r median low high < <(printf '%s\n' "${means[@]}" | median_low_high 3)
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$plugin" "$size" "$median" "$low" "$high" "$slowest" \
    "$shown" "$lost" "$lost_audio" "$skipped"
done
echo "($repeat runs of $(basename "$audio") per plug-in at $fps fps; shown, dropped and skipped summed over the runs)"
