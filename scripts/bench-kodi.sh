#!/usr/bin/env bash
# What the Kodi add-on costs while Kodi plays: each plug-in full screen in the
# real Kodi, headless under Xvfb (Mesa's llvmpipe), at 1280x720 and 1920x1080,
# 60 fps, over a 30 s piece of music, beside Kodi's own spectrum visualisation
# on the same song when kodi-visualization-spectrum is installed:
#   the add-on's render time per frame (its own log line), and Kodi's CPU use
#   (all its threads, llvmpipe's drawing included) while it plays.
#
#   scripts/bench-kodi.sh [--repeat N] [--sizes "1280x720 1920x1080"] [--fps 60] [--plugins "halo_trace ..."] [--build DIR] [AUDIO]
#
# Without a file it writes 30 s of a synthetic piece (chords, a beat, a bass
# line) to a temporary WAV. Each visualisation plays N times (default 5), each
# in a fresh Kodi; the table gives the median with the lowest and highest run.
# A whole run takes about (plug-ins + 1) x sizes x N x 35 s: 35 min by default.
# For figures worth quoting, run it on an idle machine pinned to two cores:
#   taskset -c 2,3 scripts/bench-kodi.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-helpers.sh

repeat=5
sizes="1280x720 1920x1080"
fps=60
build=build/release
plugins=""
audio=""
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --fps) fps="$2"; shift 2 ;;
    --plugins) plugins="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench-kodi: unknown option $1" >&2; exit 2 ;;
    *) audio="$1"; shift ;;
  esac
done
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "bench-kodi: --repeat needs a whole number of 1 or more" >&2; exit 2; }
for size in $sizes; do
  [[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || { echo "bench-kodi: --sizes needs WIDTHxHEIGHT values, e.g. 1920x1080" >&2; exit 2; }
done
[[ "$fps" =~ ^[1-9][0-9]*$ ]] || { echo "bench-kodi: --fps needs a whole number of 1 or more" >&2; exit 2; }

addon="$build/kodi/visualization.kivo-viz"
[ -f "$addon/visualization.kivo-viz.so" ] || { echo "bench-kodi: no $addon: build first (cmake --workflow --preset release)" >&2; exit 1; }
for program in xvfb-run pulseaudio /usr/lib/x86_64-linux-gnu/kodi/kodi.bin; do
  command -v "$program" >/dev/null || { echo "bench-kodi: $program is needed (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
# By default every plug-in the build made, in the pack's order as kviz lists it.
[ -n "$plugins" ] || plugins=$(env -u KIVO_VIZ_PLUGIN_PATH "$build/tools/kviz/kviz" list | awk 'NR > 1 { print $1 }' | tr '\n' ' ')
[ -n "${plugins// }" ] || { echo "bench-kodi: kviz list finds no plug-ins" >&2; exit 1; }
visualisations="$plugins"
if [ -f /usr/share/kodi/addons/visualization.spectrum/addon.xml ]; then
  visualisations="$visualisations visualization.spectrum"
else
  echo "bench-kodi: kodi-visualization-spectrum is not installed: no comparison with Kodi's own spectrum" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$audio" ]; then
  audio="$work/music.wav"
  command -v ffmpeg >/dev/null || { echo "bench-kodi: ffmpeg is needed to write the test music (or pass an audio file)" >&2; exit 1; }
  write_bench_music "$audio"
fi
[ -f "$audio" ] || { echo "bench-kodi: no audio file $audio" >&2; exit 1; }
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$audio")

run_once() {
  KIVO_KODI_BENCH_SIZE="$2" xvfb-run -a -s "-screen 0 ${2}x24" python3 bench/kodi_play.py "$1" "$audio" \
    --addon "$addon" --work "$work/run" --fps "$fps" --seconds "$seconds"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, CPUs allowed: $(taskset -pc $$ | sed 's/.*: //')"
printf '| visualisation | size | render ms per frame (median) | lowest | highest | Kodi CPU %% (median) | lowest | highest |\n'
printf '|---|---|---:|---:|---:|---:|---:|---:|\n'
for size in $sizes; do
  for vis in $visualisations; do
    renders=(); cpus=()
    for run in $(seq "$repeat"); do
      # Kodi now and then quits while opening a song; such a run is tried once more.
      line=$(run_once "$vis" "$size") || line=$(echo "bench-kodi: run $run of $vis at $size failed; once more" >&2; run_once "$vis" "$size") ||
        { echo "bench-kodi: the run of $vis at $size failed twice" >&2; exit 1; }
      field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
      renders+=("$(field render_ms)"); cpus+=("$(field kodi_cpu_percent)")
    done
    if [ "${renders[0]}" = "-" ]; then
      render_cells="- | - | -"
    else
      read -r median low high < <(printf '%s\n' "${renders[@]}" | median_low_high 3)
      render_cells="$median | $low | $high"
    fi
    read -r cpu_median cpu_low cpu_high < <(printf '%s\n' "${cpus[@]}" | median_low_high 1)
    printf '| %s | %s | %s | %s | %s | %s |\n' "$vis" "$size" "$render_cells" "$cpu_median" "$cpu_low" "$cpu_high"
  done
done
echo "($repeat runs of $(basename "$audio") per visualisation at $fps fps; Kodi's CPU over the song less 2 s at each end)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
