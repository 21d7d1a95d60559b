#!/usr/bin/env bash
# Video export speed: `kviz render --video` for each plug-in against FFmpeg's
# own audio visualisers on the same song, size, rate and encoder settings
# (libx264 and AAC at their defaults, yuv420p), then PNG frames against the
# number of compression workers. Prints two tables of frames per second
# (median of REPS runs, with the range), then the peak resident memory of one
# run of each kind (with GNU time installed). Between them, a table of x264
# alone on each job's own pictures shows how fast those pictures can encode.
#
#   scripts/bench-video.sh                      # generated 30 s song, 1920x1080, 60 fps, 5 runs
#   SONG=song.ogg SECONDS_OF_SONG=136 scripts/bench-video.sh
#   taskset -c 2-3 scripts/bench-video.sh       # on chosen cores (the children inherit it)
#   THREADS=8 scripts/bench-video.sh            # x264 on 8 threads in every job (default: its own 1.5 a core)
#
# With --against-encoder it prints only, for every plug-in at each size (default
# 1920x1080 and 3840x2160), `kviz render --video` against x264 alone on the
# very pictures kviz hands its encoder (kviz's own y4m of them, held in
# memory), the two run turn about REPS times, with the median of the ratios:
#
#   SONG=song.flac SECONDS_OF_SONG=10 scripts/bench-video.sh --against-encoder
#   taskset -c 0,1 scripts/bench-video.sh --against-encoder 1920x1080
#
# Settings (environment): SONG (default: generated), SECONDS_OF_SONG (30), SIZE (1920x1080),
# FPS (60), REPS (5), PLUGINS (every plug-in `kviz list` shows), PNG_SIZE (1280x720), PNG_FRAMES (300), THREADS, KVIZ;
# SKIP_ENCODER_ALONE=1 leaves out the table of x264 alone on each job's pictures; PICTURES_DIR (/dev/shm
# where it exists) holds those pictures, at most PICTURES_MB (4096) of them: longer songs are cut to fit.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/bench-helpers.sh
source scripts/bench-helpers.sh

against_encoder_sizes=()
if [ "${1:-}" = --against-encoder ]; then
  shift
  against_encoder_sizes=("${@:-}")
  [ -n "${against_encoder_sizes[*]}" ] || against_encoder_sizes=(1920x1080 3840x2160)
elif [ $# -gt 0 ]; then
  echo "bench-video: unknown argument '$1' (settings go in the environment; see the top of $0)" >&2
  exit 2
fi

KVIZ=${KVIZ:-build/release/tools/kviz/kviz}
SIZE=${SIZE:-1920x1080}
FPS=${FPS:-60}
REPS=${REPS:-5}
SECONDS_OF_SONG=${SECONDS_OF_SONG:-30}
PNG_SIZE=${PNG_SIZE:-1280x720}
PNG_FRAMES=${PNG_FRAMES:-300}
THREADS=${THREADS:-}
# The same encoders for every job: kviz would otherwise copy an AAC song's sound.
kviz_video=(--reencode-audio)
peer_threads=()
if [ -n "$THREADS" ]; then kviz_video+=(--threads "$THREADS"); peer_threads=(-threads "$THREADS"); fi

[ -x "$KVIZ" ] || { echo "bench-video: no kviz at $KVIZ; build first: cmake --workflow --preset release" >&2; exit 1; }
# The pack's plug-ins in kviz's order, as the build made them, unless named.
if [ -z "${PLUGINS:-}" ]; then
  PLUGINS=$(env -u KIVO_VIZ_PLUGIN_PATH "$KVIZ" list | awk 'NR > 1 { print $1 }' | tr '\n' ' ')
fi
[ -n "${PLUGINS// }" ] || { echo "bench-video: $KVIZ list finds no plug-ins" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "bench-video: ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-video-XXXXXX")
# The encoder alone reads its pictures from memory, as kviz hands them over.
if [ -z "${PICTURES_DIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then PICTURES_DIR=/dev/shm; fi
pictures=$(mktemp -d "${PICTURES_DIR:-$work}/bench-video-pictures-XXXXXX")
trap 'rm -rf "$work" "$pictures"' EXIT
PICTURES_MB=${PICTURES_MB:-4096}

# A song-like test signal: a chord that swells, a beat and a sweep, in stereo.
if [ -z "${SONG:-}" ]; then
  SONG=$work/song.flac
  ffmpeg -v error -f lavfi -i "aevalsrc=exprs='0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.25*t))+0.2*sin(2*PI*277*t)+0.25*sin(2*PI*(200+150*sin(0.3*t))*t)*lt(mod(t\,0.5)\,0.08)|0.3*sin(2*PI*330*t)*(0.6+0.4*cos(2*PI*0.2*t))+0.2*sin(2*PI*440*t+sin(3*t))':s=44100:d=$SECONDS_OF_SONG" \
    -c:a flac "$SONG"
fi
[ -r "$SONG" ] || { echo "bench-video: cannot read $SONG" >&2; exit 1; }
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$SONG")
frames=$(awk -v s="$seconds" -v f="$FPS" 'BEGIN { printf "%d", s * f }')
width=${SIZE%x*}
height=${SIZE#*x}

# "median min max" fps of REPS runs rendering `frames` frames.
fps_of() {
  local count=$1
  shift
  for _ in $(seq "$REPS"); do
    rm -rf "$work/out" "$work/out.mp4"
    time_once "$@"
  done | sort -n | awk -v n="$count" '{ t[NR] = $1 } END {
      m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%.1f %.1f %.1f\n", n / m, n / t[NR], n / t[1] }'
}

# FFmpeg's own visualisers, each at the same size and rate. (showspectrum and
# showcqt run at a fraction of these rates, so they are left out.)
peers=("ffmpeg showwaves (line)" "ffmpeg avectorscope" "ffmpeg showvolume" "ffmpeg ahistogram" "ffmpeg showfreqs")
declare -A peer_filter=(
  ["ffmpeg showwaves (line)"]="showwaves=s=$SIZE:mode=line:rate=$FPS"
  ["ffmpeg avectorscope"]="avectorscope=s=$SIZE:r=$FPS"
  ["ffmpeg showvolume"]="showvolume=r=$FPS:w=$width:h=$((height / 8)),scale=$SIZE"
  ["ffmpeg ahistogram"]="ahistogram=s=$SIZE:r=$FPS"
  ["ffmpeg showfreqs"]="showfreqs=s=$SIZE:rate=$FPS"
)

# FFmpeg's visualiser `filter` at the same size and rate, encoded as kviz encodes.
peer_command() {
  peer_job=(ffmpeg -v error -y -i "$SONG" -filter_complex "[0:a]$1,format=yuv420p[v]" -map "[v]" -map 0:a
    -c:v libx264 "${peer_threads[@]}" -c:a aac -r "$FPS" "$work/out.mp4")
}
peer() {
  peer_command "$1"
  "${peer_job[@]}"
}

# The pictures kviz hands its encoder, byte for byte: its own video of them, uncompressed.
kviz_pictures() {
  "$KVIZ" render "$1" -i "$SONG" --video "$4" --size "$2" --fps "$FPS" --frames "$3" --force >/dev/null
}
x264_alone() {
  ffmpeg -v error -i "$1" -c:v libx264 "${peer_threads[@]}" -f null -
}
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# kviz against x264 alone on its pictures, for every plug-in at each size: the
# two turn about, so that a change in the machine's load falls on both alike.
against_encoder() {
  local size=$1 w=${1%x*} h=${1#*x}
  local budget=$(( PICTURES_MB * 1024 * 1024 / (w * h * 3 / 2) ))
  local count=$(( frames < budget ? frames : budget ))
  local raw="$pictures/pictures.y4m"
  echo "$size, $count frames at $FPS fps, $REPS runs of each turn about, load average before: $(load_average)"
  printf '| %-14s | %8s | %15s | %8s | %15s | %11s | %13s |\n' "plug-in" "kviz fps" "range" "x264 fps" "range" "kviz / x264" "range"
  printf '|%s|%s:|%s:|%s:|%s:|%s:|%s:|\n' "$(printf -- '-%.0s' {1..16})" "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..16})" \
    "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..16})" "$(printf -- '-%.0s' {1..12})" "$(printf -- '-%.0s' {1..14})"
  local p rep k x runs
  for p in $PLUGINS; do
    kviz_pictures "$p" "$size" "$count" "$raw"
    runs=""
    for rep in $(seq "$REPS"); do
      rm -f "$work/out.mp4"
      if [ $((rep % 2)) -eq 1 ]; then
        k=$(time_once "$KVIZ" render "$p" -i "$SONG" --video "$work/out.mp4" --size "$size" --fps "$FPS" --frames "$count" --force "${kviz_video[@]}")
        x=$(time_once x264_alone "$raw")
      else
        x=$(time_once x264_alone "$raw")
        k=$(time_once "$KVIZ" render "$p" -i "$SONG" --video "$work/out.mp4" --size "$size" --fps "$FPS" --frames "$count" --force "${kviz_video[@]}")
      fi
      runs+="$k $x"$'\n'
    done
    # Each column sorted on its own: the medians and ranges of kviz's times, x264's, and their ratios.
    read -r k_median k_low k_high < <(printf '%s' "$runs" | awk '{ print $1 }' | median_low_high 4)
    read -r x_median x_low x_high < <(printf '%s' "$runs" | awk '{ print $2 }' | median_low_high 4)
    read -r r_median r_low r_high < <(printf '%s' "$runs" | awk '{ print $2 / $1 }' | median_low_high 4)
    awk -v p="$p" -v n="$count" -v km="$k_median" -v kl="$k_low" -v kh="$k_high" -v xm="$x_median" -v xl="$x_low" -v xh="$x_high" \
      -v rm="$r_median" -v rl="$r_low" -v rh="$r_high" 'BEGIN {
        printf "| %-14s | %8.1f | %6.1f - %6.1f | %8.1f | %6.1f - %6.1f | %11.2f | %5.2f - %5.2f |\n",
          p, n / km, n / kh, n / kl, n / xm, n / xh, n / xl, rm, rl, rh }'
    rm -f "$raw"
  done
  echo "load average after: $(load_average)"
}
if [ ${#against_encoder_sizes[@]} -gt 0 ]; then
  echo "song: $SONG ($frames frames at $FPS fps), libx264 + AAC defaults${THREADS:+, x264 on $THREADS threads}, cores: $(nproc)"
  for size in "${against_encoder_sizes[@]}"; do
    echo
    against_encoder "$size"
  done
  exit 0
fi

echo "song: $SONG ($frames frames at $FPS fps), $SIZE, libx264 + AAC defaults${THREADS:+, x264 on $THREADS threads}, $REPS runs, cores: $(nproc)"
echo
printf '| %-40s | %8s | %15s |\n' "job" "fps" "range"
printf '|%s|%s:|%s:|\n' "$(printf -- '-%.0s' {1..42})" "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..16})"
declare -A result
row() {
  local name=$1
  shift
  read -r median low high < <(fps_of "$frames" "$@")
  result[$name]=$median
  printf '| %-40s | %8s | %6s - %6s |\n' "$name" "$median" "$low" "$high"
}
for p in $PLUGINS; do
  row "kviz render $p --video" "$KVIZ" render "$p" -i "$SONG" --video "$work/out.mp4" --size "$SIZE" --fps "$FPS" "${kviz_video[@]}"
done
for name in "${peers[@]}"; do row "$name" peer "${peer_filter[$name]}"; done

fastest=0
fastest_name=""
for name in "${peers[@]}"; do
  if awk -v a="${result[$name]}" -v b="$fastest" 'BEGIN { exit !(a > b) }'; then fastest=${result[$name]}; fastest_name=$name; fi
done
echo
echo "targets: >= 0.95 x the fastest FFmpeg visualiser ($fastest_name, $fastest fps) and >= 2 x showwaves (${result["ffmpeg showwaves (line)"]} fps)"
printf '| %-14s | %12s | %12s |\n' "plug-in" "x fastest" "x showwaves"
printf '|%s|%s:|%s:|\n' "$(printf -- '-%.0s' {1..16})" "$(printf -- '-%.0s' {1..13})" "$(printf -- '-%.0s' {1..13})"
for p in $PLUGINS; do
  k=${result["kviz render $p --video"]}
  awk -v p="$p" -v k="$k" -v f="$fastest" -v w="${result["ffmpeg showwaves (line)"]}" \
    'BEGIN { printf "| %-14s | %12.2f | %12.2f |\n", p, k / f, k / w }'
done

# What the encoder alone takes on each job's own pictures: x264's time depends on
# what it encodes, so a job can go no faster than its pictures encode. The
# pictures are taken once, uncompressed, and encoded from memory.
if [ -z "${SKIP_ENCODER_ALONE:-}" ]; then
  echo
  echo "x264 alone on each job's own $frames pictures, yuv420p read from memory, against the whole job"
  printf '| %-40s | %8s | %15s | %12s |\n' "pictures of" "x264 fps" "range" "job / x264"
  printf '|%s|%s:|%s:|%s:|\n' "$(printf -- '-%.0s' {1..42})" "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..16})" "$(printf -- '-%.0s' {1..13})"
  raw="$pictures/pictures.y4m"
  encoder_row() {
    local name=$1
    read -r median low high < <(fps_of "$frames" x264_alone "$raw")
    awk -v n="$name" -v m="$median" -v l="$low" -v h="$high" -v j="${result[$name]}" \
      'BEGIN { printf "| %-40s | %8.1f | %6.1f - %6.1f | %12.2f |\n", n, m, l, h, j / m }'
    rm -f "$raw"
  }
  for p in $PLUGINS; do
    kviz_pictures "$p" "$SIZE" "$frames" "$raw"
    encoder_row "kviz render $p --video"
  done
  for name in "ffmpeg showwaves (line)" "ffmpeg ahistogram"; do
    ffmpeg -v error -i "$SONG" -filter_complex "[0:a]${peer_filter[$name]},format=yuv420p[v]" -map "[v]" -f yuv4mpegpipe "$raw"
    encoder_row "$name"
  done
fi

echo
echo "PNG frames: $PNG_SIZE, $PNG_FRAMES frames of glow_line, fps against compression workers"
printf '| %7s | %8s | %15s | %10s |\n' "workers" "fps" "range" "x 1 worker"
printf '|%s:|%s:|%s:|%s:|\n' "$(printf -- '-%.0s' {1..8})" "$(printf -- '-%.0s' {1..9})" "$(printf -- '-%.0s' {1..16})" "$(printf -- '-%.0s' {1..11})"
cores=$(nproc)
one=""
for w in $(seq 1 "$cores"); do
  # Beyond 4, every other count is enough to see the curve.
  if [ "$w" -gt 4 ] && [ $((w % 2)) -ne 0 ] && [ "$w" -ne "$cores" ]; then continue; fi
  read -r median low high < <(fps_of "$PNG_FRAMES" "$KVIZ" render glow_line -i "$SONG" -o "$work/out" \
    --size "$PNG_SIZE" --fps "$FPS" --frames "$PNG_FRAMES" --workers "$w")
  [ -n "$one" ] || one=$median
  awk -v w="$w" -v m="$median" -v l="$low" -v h="$high" -v o="$one" \
    'BEGIN { printf "| %7d | %8.1f | %6.1f - %6.1f | %10.2f |\n", w, m, l, h, m / o }'
done

# Peak resident memory: one run each is enough, it does not depend on the load.
echo
if [ ! -x /usr/bin/time ]; then
  echo "peak memory: skipped, GNU time is not installed (apt-get install time)"
  exit 0
fi
peak_mb() {
  rm -rf "$work/out" "$work/out.mp4"
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/err" || { echo "bench-video: failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.0f", $1 / 1024 }' "$work/peak"
}
echo "peak resident memory (MB), one run each"
printf '| %-66s | %6s |\n' "job" "MB"
printf '|%s|%s:|\n' "$(printf -- '-%.0s' {1..68})" "$(printf -- '-%.0s' {1..7})"
mem_row() {
  local name=$1
  shift
  printf '| %-66s | %6s |\n' "$name" "$(peak_mb "$@")"
}
mem_row "kviz render glow_line --video, $SIZE" "$KVIZ" render glow_line -i "$SONG" --video "$work/out.mp4" \
  --size "$SIZE" --fps "$FPS" "${kviz_video[@]}"
mem_row "kviz render glow_line --video, $SIZE, x264 ultrafast, 1 thread" "$KVIZ" render glow_line -i "$SONG" \
  --video "$work/out.mp4" --size "$SIZE" --fps "$FPS" --reencode-audio --preset ultrafast --threads 1
peer_command "${peer_filter["ffmpeg showwaves (line)"]}"
mem_row "ffmpeg showwaves (line), $SIZE" "${peer_job[@]}"
mem_row "ffmpeg: x264 alone on $frames raw frames, $SIZE" ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s "$SIZE" \
  -r "$FPS" -i /dev/zero -frames:v "$frames" -c:v libx264 "${peer_threads[@]}" -f null -
mem_row "ffmpeg: reading the same raw frames, no encoder" ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s "$SIZE" \
  -r "$FPS" -i /dev/zero -frames:v "$frames" -f null -
mem_row "kviz render glow_line -o DIR, $SIZE, default workers" "$KVIZ" render glow_line -i "$SONG" -o "$work/out" \
  --size "$SIZE" --fps "$FPS" --frames "$PNG_FRAMES"
mem_row "kviz render glow_line -o DIR, $SIZE, --workers 2" "$KVIZ" render glow_line -i "$SONG" -o "$work/out" \
  --size "$SIZE" --fps "$FPS" --frames "$PNG_FRAMES" --workers 2
