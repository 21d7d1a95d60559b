#!/usr/bin/env bash
# Frames per second of the kivo-viz GStreamer elements against GStreamer's own
# visualisers, all in one run over the same 30 s of music:
#   filesrc ! wavparse ! audioconvert ! <element> ! video/x-raw,width=W,height=H,framerate=60/1 ! fakesink sync=false
#
#   scripts/bench-gst.sh [--repeat N] [--sizes "1920x1080 3840x2160"] [--build DIR] [AUDIO.wav]
#
# Without a file it writes 30 s of a synthetic piece (chords, a beat, a bass
# line) to a temporary WAV. Each element runs N times (default 5); the table
# gives the median fps and the lowest and highest. For figures worth quoting,
# run it on an idle machine pinned to one core: taskset -c 2 scripts/bench-gst.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-helpers.sh

repeat=5
sizes="1920x1080 3840x2160"
build=build/release
audio=""
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench-gst: unknown option $1" >&2; exit 2 ;;
    *) audio="$1"; shift ;;
  esac
done
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "bench-gst: --repeat needs a whole number of 1 or more" >&2; exit 2; }

plugin_dir="$build/gstreamer"
[ -f "$plugin_dir/libgstkivo.so" ] || { echo "bench-gst: no $plugin_dir/libgstkivo.so: build first (cmake --workflow --preset release)" >&2; exit 1; }
command -v gst-launch-1.0 >/dev/null || { echo "bench-gst: gst-launch-1.0 is missing (Debian: gstreamer1.0-tools)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH="$PWD/$plugin_dir${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}"
export GST_REGISTRY="$work/registry.bin"

if [ -z "$audio" ]; then
  audio="$work/music.wav"
  command -v ffmpeg >/dev/null || { echo "bench-gst: ffmpeg is needed to write the test music (or pass a WAV file)" >&2; exit 1; }
  write_bench_music "$audio"
fi
[ -f "$audio" ] || { echo "bench-gst: no audio file $audio" >&2; exit 1; }

ours=(kivo-halo-trace kivo-glow-line kivo-column-meter kivo-platter-turn kivo-silk-flow)
theirs=(wavescope spacescope spectrascope synaescope)

# Frames and seconds of one run; the frames are counted by the sink, the time is the whole pipeline's.
run_once() {
  local element=$1 width=$2 height=$3 start end frames
  start=$(date +%s.%N)
  frames=$(gst-launch-1.0 filesrc location="$audio" ! wavparse ! audioconvert ! "$element" ! \
    "video/x-raw,width=$width,height=$height,framerate=60/1" ! fakesink sync=false silent=false -v 2>/dev/null |
    grep -c "chain" || true)
  end=$(date +%s.%N)
  echo "$frames $start $end"
}

printf '| element | size | fps (median) | lowest | highest | frames |\n|---|---|---:|---:|---:|---:|\n'
for size in $sizes; do
  width=${size%x*}; height=${size#*x}
  for element in "${theirs[@]}" "${ours[@]}"; do
    if ! gst-inspect-1.0 "$element" >/dev/null 2>&1; then
      printf '| %s | %s | missing | | | |\n' "$element" "$size"
      continue
    fi
    fps_list=()
    frames=0
    for _ in $(seq "$repeat"); do
      read -r frames start end < <(run_once "$element" "$width" "$height")
      fps_list+=("$(awk -v f="$frames" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", f / (b - a) }')")
    done
    read -r median low high < <(printf '%s\n' "${fps_list[@]}" | median_low_high 1)
    printf '| %s | %s | %s | %s | %s | %s |\n' "$element" "$size" "$median" "$low" "$high" "$frames"
  done
done
