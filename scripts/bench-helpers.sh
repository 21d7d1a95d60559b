# shellcheck shell=bash
# What the bench-*.sh scripts share; sourced by them, not run.

# Writes 30 s of the benchmarks' synthetic piece to the WAV file $1: a chord
# that changes every 2 s, a kick on every beat at 120 bpm and a bass line, in stereo.
write_bench_music() {
  ffmpeg -loglevel error -y -f lavfi -i \
    "aevalsrc=exprs='0.25*sin(2*PI*t*(220+55*floor(mod(t/2\,4))))+0.2*sin(2*PI*t*330)*exp(-3*mod(t\,0.5))+0.35*sin(2*PI*60*t)*exp(-12*mod(t\,0.5))|0.25*sin(2*PI*t*(277+41*floor(mod(t/2\,4))))+0.2*sin(2*PI*t*110)*exp(-2*mod(t+0.25\,0.5))+0.35*sin(2*PI*60*t)*exp(-12*mod(t\,0.5))':s=48000:d=30" \
    -c:a pcm_s16le "$1"
}

# "median lowest highest" of the numbers on standard input, one a line; the
# median of an even count is the mean of the middle two, to $1 decimals.
median_low_high() {
  sort -n | awk -v digits="$1" '{ v[NR] = $1 } END {
    median = NR % 2 ? v[(NR + 1) / 2] : sprintf("%." digits "f", (v[NR / 2] + v[NR / 2 + 1]) / 2)
    print median, v[1], v[NR] }'
}

# Seconds of wall time for one run of the command; its output is dropped and
# its errors kept in $work/err (the sourcing script's folder), shown with the
# script's name when it fails.
# shellcheck disable=SC2154
time_once() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/err" || { echo "$(basename "$0" .sh): failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
