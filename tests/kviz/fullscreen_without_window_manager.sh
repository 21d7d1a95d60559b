#!/usr/bin/env bash
# F in kviz play on an X server with no window manager (run under xvfb-run):
# the window really takes the screen and gives it back, and each frame is
# drawn at the size the window then has.
# fullscreen_without_window_manager.sh KVIZ PLUGIN_DIR WORK_DIR
set -euo pipefail
kviz=$1 plugins=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
trace=$work/trace.txt
SDL_AUDIODRIVER=dummy "$kviz" --plugin-dir "$plugins" play column_meter --size 320x180 --trace "$trace" \
  >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

fail() { echo "$*" >&2; cat "$work/err.txt" >&2; exit 1; }
# Waits (up to 20 s) for a frame of size $1 after line $2 of the trace; prints its line number.
frame_of_size() {
  for _ in $(seq 200); do
    local at
    at=$(awk -v size="$1" -v after="$2" 'NR > after && $1 == "frame" && $7 == size { print NR; exit }' "$trace" 2>/dev/null)
    [ -n "$at" ] && { echo "$at"; return; }
    sleep 0.1
  done
  fail "no frame of $1 after line $2 of the trace; sizes drawn: $(awk '{ print $7 }' "$trace" | uniq -c | tr '\n' ' ')"
}
geometry() { xdotool getwindowgeometry "$window" | awk '/Geometry:/ { print $2 }'; }

# SDL may make its window anew when it sets up the renderer, so the window is
# looked for once the first frame is drawn; by its process, as xvfb-run -a
# started beside another may share that one's server.
at=$(frame_of_size 320x180 0)
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name '^kviz - ' | tail -1)
[ -n "$window" ] || fail "no kviz window appeared"
screen=$(xdotool getdisplaygeometry | tr ' ' 'x')

xdotool key --window "$window" f
at=$(frame_of_size "$screen" "$at")
[ "$(geometry)" = "$screen" ] || fail "fullscreen frames are $screen but the window is $(geometry)"

xdotool key --window "$window" f
at=$(frame_of_size 320x180 "$at")
[ "$(geometry)" = 320x180 ] || fail "windowed frames are 320x180 but the window is $(geometry)"
# Once back, no frame of another size follows.
sleep 0.3
later=$(awk -v after="$at" 'NR > after && $1 == "frame" && $7 != "320x180"' "$trace" | head -1)
[ -z "$later" ] || fail "after the window came back: $later"

xdotool key --window "$window" q
wait $pid || fail "kviz play ended with status $?"
trap - EXIT
echo "fullscreen and back on $screen with no window manager"
