#!/usr/bin/env bash
# F in kviz play on an X server with no window manager: the window really takes
# the screen and gives it back, and each frame is drawn at the size the window
# then has.
# fullscreen_without_window_manager.sh KVIZ PLUGIN_DIR WORK_DIR [XVFB]
set -euo pipefail
kviz=$1 plugins=$2 work=$3 xvfb=${4:-Xvfb}
rm -rf "$work" && mkdir -p "$work"
trace=$work/trace.txt
pid="" server=""
trap 'kill $pid $server 2>/dev/null || true' EXIT
fail() { echo "$*" >&2; cat "$work/err.txt" >&2 2>/dev/null || true; exit 1; }

# An X server of its own, on a display number the server itself finds free
# (-displayfd), so that any number of X servers may run beside it: xvfb-run -a
# picks a number before the server starts, and two started at once may pick the same.
"$xvfb" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.txt" 2>&1 &
server=$!
for _ in $(seq 300); do
  [ -s "$work/display" ] && break
  kill -0 "$server" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.txt")"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display within 30 s: $(cat "$work/xvfb.txt")"
export DISPLAY=:$(head -1 "$work/display")

SDL_AUDIODRIVER=dummy "$kviz" --plugin-dir "$plugins" play column_meter --size 320x180 --trace "$trace" \
  >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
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
# SDL may make its window anew while it sets up the renderer, so the window is
# looked for by its process each time it is needed, and a key that meets a window
# gone meanwhile is pressed again on the one there now. kviz acts on the key going
# down; the window may be gone before the key comes up (Q closes it), so only the
# key going down counts.
current_window() { { xdotool search --onlyvisible --pid "$pid" --name '^kviz - ' 2>/dev/null || true; } | tail -1; }
press() {
  for _ in $(seq 100); do
    window=$(current_window)
    if [ -n "$window" ] && xdotool keydown --window "$window" "$1" 2>>"$work/xdotool.txt"; then
      xdotool keyup --window "$window" "$1" 2>/dev/null || true
      return
    fi
    sleep 0.1
  done
  fail "could not press $1 in the kviz window: $(tail -3 "$work/xdotool.txt")"
}
geometry() { xdotool getwindowgeometry "$(current_window)" 2>/dev/null | awk '/Geometry:/ { print $2 }'; }

at=$(frame_of_size 320x180 0)
[ -n "$(timeout 20 xdotool search --sync --onlyvisible --pid "$pid" --name '^kviz - ')" ] || fail "no kviz window appeared"
screen=$(xdotool getdisplaygeometry | tr ' ' 'x')

press f
at=$(frame_of_size "$screen" "$at")
[ "$(geometry)" = "$screen" ] || fail "fullscreen frames are $screen but the window is $(geometry)"

press f
at=$(frame_of_size 320x180 "$at")
[ "$(geometry)" = 320x180 ] || fail "windowed frames are 320x180 but the window is $(geometry)"
# Once back, no frame of another size follows.
sleep 0.3
later=$(awk -v after="$at" 'NR > after && $1 == "frame" && $7 != "320x180"' "$trace" | head -1)
[ -z "$later" ] || fail "after the window came back: $later"

press q
wait $pid || fail "kviz play ended with status $?"
pid=""
echo "fullscreen and back on $screen with no window manager"
