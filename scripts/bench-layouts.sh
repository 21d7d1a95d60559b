#!/usr/bin/env bash
# What a posted video's layout costs: `kviz render --video` of one song with a
# cover and a title in each layout against `full` (the plug-in alone), and
# against x264 alone on the same pictures (raw yuv420p read from a file, the
# first ENCODER_SECONDS of them); then many songs with --jobs 1, 2 and 4
# against the same songs rendered one command after another. Prints tables of
# the median of REPS runs with the range.
#
#   scripts/bench-layouts.sh                          # 60 s at 1920x1080/60, ten 30 s songs at 1280x720
#   taskset -c 2-5 scripts/bench-layouts.sh           # pinned (the children inherit it)
#   REPS=1 SECONDS_OF_SONG=2 SONGS=3 SECONDS_OF_SONGS=1 scripts/bench-layouts.sh   # does it run?
#
# Settings (environment): SECONDS_OF_SONG (60), SIZE (1920x1080), FPS (60), PLUGIN (halo_trace),
# LAYOUTS (full over band side), ENCODER_SECONDS (10), SONGS (10), SECONDS_OF_SONGS (30),
# JOBS_SIZE (1280x720), JOBS (1 2 4), REPS (5), KVIZ; SKIP_ENCODER_ALONE=1, SKIP_JOBS=1 leave parts out.
set -euo pipefail
# It takes its settings from the environment only; any argument prints the above.
if [ $# -gt 0 ]; then sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0; fi
cd "$(dirname "$0")/.."
# shellcheck source=scripts/bench-helpers.sh
source scripts/bench-helpers.sh

KVIZ=${KVIZ:-build/release/tools/kviz/kviz}
SIZE=${SIZE:-1920x1080}
FPS=${FPS:-60}
REPS=${REPS:-5}
PLUGIN=${PLUGIN:-halo_trace}
LAYOUTS=${LAYOUTS:-full over band side}
SECONDS_OF_SONG=${SECONDS_OF_SONG:-60}
ENCODER_SECONDS=${ENCODER_SECONDS:-10}
SONGS=${SONGS:-10}
SECONDS_OF_SONGS=${SECONDS_OF_SONGS:-30}
JOBS_SIZE=${JOBS_SIZE:-1280x720}
JOBS=${JOBS:-1 2 4}

[ -x "$KVIZ" ] || { echo "bench-layouts: no kviz at $KVIZ; build first: cmake --workflow --preset release" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "bench-layouts: ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-layouts-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A song of $2 seconds in $1 with tags and, as a picture block, a cover FFmpeg draws.
ffmpeg -v error -y -f lavfi -i "mandelbrot=s=1200x1200:end_pts=1" -frames:v 1 "$work/cover.png"
tagged_song() {
  local out=$1 seconds=$2 pitch=${3:-220}
  ffmpeg -v error -y -f lavfi -i \
    "aevalsrc=exprs='0.3*sin(2*PI*$pitch*t)*(0.6+0.4*sin(2*PI*0.25*t))+0.35*sin(2*PI*60*t)*exp(-12*mod(t\,0.5))|0.3*sin(2*PI*$pitch*1.5*t)*(0.6+0.4*cos(2*PI*0.2*t))+0.2*sin(2*PI*110*t)*exp(-2*mod(t+0.25\,0.5))':s=44100:d=$seconds" \
    -i "$work/cover.png" -map 0 -map 1 -c:a flac -c:v png -disposition:v attached_pic \
    -metadata artist="The Bench Band" -metadata title="A Song of $seconds Seconds" -metadata album="Measurements" "$out"
}

# "median lowest highest" seconds of REPS runs, the outputs removed before each.
seconds_of() {
  for _ in $(seq "$REPS"); do
    rm -rf "$work/out" "$work/out.mp4"
    time_once "$@"
  done | median_low_high 4
}

song=$work/song.flac
tagged_song "$song" "$SECONDS_OF_SONG"
frames=$(awk -v s="$SECONDS_OF_SONG" -v f="$FPS" 'BEGIN { printf "%d", s * f }')
echo "one song: $SECONDS_OF_SONG s, $frames frames at $SIZE/$FPS, $PLUGIN, cover and title from its tags, libx264 + AAC defaults, $REPS runs, cores: $(nproc)"
echo
printf '| %-8s | %9s | %19s | %9s |\n' "layout" "fps" "range" "x full"
printf '|%s|%s:|%s:|%s:|\n' "$(printf -- '-%.0s' {1..10})" "$(printf -- '-%.0s' {1..11})" "$(printf -- '-%.0s' {1..21})" "$(printf -- '-%.0s' {1..11})"
declare -A fps
for layout in $LAYOUTS; do
  read -r median low high < <(seconds_of "$KVIZ" render "$PLUGIN" -i "$song" --video "$work/out.mp4" --size "$SIZE" --fps "$FPS" \
    --reencode-audio --layout "$layout")
  fps[$layout]=$(awk -v n="$frames" -v t="$median" 'BEGIN { printf "%.1f", n / t }')
  full=${fps[full]:-${fps[$layout]}}
  awk -v l="$layout" -v n="$frames" -v m="$median" -v lo="$low" -v hi="$high" -v f="$full" \
    'BEGIN { printf "| %-8s | %9.1f | %8.1f - %8.1f | %9.3f |\n", l, n / m, n / hi, n / lo, (n / m) / f }'
done

if [ -z "${SKIP_ENCODER_ALONE:-}" ]; then
  encoder_frames=$(awk -v s="$ENCODER_SECONDS" -v f="$FPS" -v n="$frames" 'BEGIN { e = int(s * f); print (e < n ? e : n) }')
  echo
  echo "x264 alone on each layout's first $encoder_frames pictures (raw yuv420p from a file), against the whole render's fps"
  printf '| %-8s | %9s | %19s | %14s |\n' "layout" "x264 fps" "range" "render / x264"
  printf '|%s|%s:|%s:|%s:|\n' "$(printf -- '-%.0s' {1..10})" "$(printf -- '-%.0s' {1..11})" "$(printf -- '-%.0s' {1..21})" "$(printf -- '-%.0s' {1..16})"
  raw=$work/pictures.yuv
  for layout in $LAYOUTS; do
    rm -rf "$work/frames"
    "$KVIZ" render "$PLUGIN" -i "$song" -o "$work/frames" --size "$SIZE" --fps "$FPS" --frames "$encoder_frames" --layout "$layout" >/dev/null
    ffmpeg -v error -y -framerate "$FPS" -i "$work/frames/frame_%06d.png" -pix_fmt yuv420p -f rawvideo "$raw"
    rm -rf "$work/frames"
    read -r median low high < <(seconds_of ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s "$SIZE" -r "$FPS" -i "$raw" \
      -c:v libx264 -f null -)
    awk -v l="$layout" -v n="$encoder_frames" -v m="$median" -v lo="$low" -v hi="$high" -v r="${fps[$layout]:-0}" \
      'BEGIN { printf "| %-8s | %9.1f | %8.1f - %8.1f | %14.3f |\n", l, n / m, n / hi, n / lo, r / (n / m) }'
    rm -f "$raw"
  done
fi

if [ -z "${SKIP_JOBS:-}" ]; then
  mkdir -p "$work/songs"
  for i in $(seq "$SONGS"); do tagged_song "$work/songs/song-$(printf %02d "$i").flac" "$SECONDS_OF_SONGS" $((180 + 20 * i)); done
  echo
  echo "$SONGS songs of $SECONDS_OF_SONGS s at $JOBS_SIZE/$FPS, band layout: wall time of one command with --jobs N, and of one command a song after another"
  printf '| %-28s | %9s | %19s | %13s |\n' "run" "seconds" "range" "x one by one"
  printf '|%s|%s:|%s:|%s:|\n' "$(printf -- '-%.0s' {1..30})" "$(printf -- '-%.0s' {1..11})" "$(printf -- '-%.0s' {1..21})" "$(printf -- '-%.0s' {1..15})"
  one_by_one() {
    for s in "$work"/songs/*.flac; do
      "$KVIZ" render "$PLUGIN" -i "$s" --video "$work/out/$(basename "${s%.flac}").mp4" --size "$JOBS_SIZE" --fps "$FPS" --reencode-audio
    done
  }
  read -r single low high < <(seconds_of one_by_one)
  printf '| %-28s | %9.2f | %8.2f - %8.2f | %13.3f |\n' "one command a song" "$single" "$low" "$high" 1
  for jobs in $JOBS; do
    read -r median low high < <(seconds_of "$KVIZ" render "$PLUGIN" -i "$work/songs" --video "$work/out/{stem}.mp4" \
      --size "$JOBS_SIZE" --fps "$FPS" --reencode-audio --jobs "$jobs")
    awk -v j="$jobs" -v m="$median" -v lo="$low" -v hi="$high" -v s="$single" \
      'BEGIN { printf "| %-28s | %9.2f | %8.2f - %8.2f | %13.3f |\n", "one command, --jobs " j, m, lo, hi, s / m }'
  done
fi
