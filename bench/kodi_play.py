#!/usr/bin/env python3
"""One run of scripts/bench-kodi.sh: Kodi headless plays a song full screen with
a visualisation, and one line tells what it cost:

  vis=halo_trace size=1920x1080 kodi_cpu_percent=... render_ms=... frames=...

kodi_cpu_percent is Kodi's CPU time (all its threads, Mesa's llvmpipe drawing
included) over the wall time, from 2 s after going full screen to 2 s before
the song's end. render_ms is the add-on's mean time per kivo_viz_render, from
the line it logs when it lets a plug-in go (none for another visualisation).

Run under xvfb-run -a -s "-screen 0 WxHx24", so the screen is the frame size:
  kodi_play.py VIS AUDIO --addon DIR --work W [--fps 60]
VIS is a kivo-viz plug-in (drawn by this build's add-on) or a Kodi add-on id
such as visualization.spectrum.
"""
import argparse
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "kodi"))
from kodi_session import ADDON_ID, Failure, Kodi, check, hide_song_info, in_own_network, wait_for  # noqa: E402

MARGIN_SECONDS = 2.0


def cpu_seconds(pid):
    """User and system time of a process and all its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vis")
    parser.add_argument("audio")
    parser.add_argument("--addon", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--fps", type=int, default=60)
    parser.add_argument("--seconds", type=float, required=True, help="the song's length")
    args = parser.parse_args()
    in_own_network()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    ours = "." not in args.vis
    kodi = Kodi(args.work, args.addon, {"fps": args.fps, "size": "screen", "plugin": args.vis if ours else ""},
                trace=False)
    try:
        kodi.start()
        kodi.enable_addon(ADDON_ID if ours else args.vis)
        kodi.rpc("Player.Open", {"item": {"file": os.path.abspath(args.audio)}})
        wait_for(kodi.playing, 15, "the song to start")
        began = time.time()
        kodi.rpc("GUI.ActivateWindow", {"window": "visualisation"})
        hide_song_info(kodi)
        time.sleep(MARGIN_SECONDS)
        cpu_from, wall_from = cpu_seconds(kodi.kodi.pid), time.time()
        time.sleep(max(1.0, args.seconds - (time.time() - began) - 2 * MARGIN_SECONDS))
        cpu_to, wall_to = cpu_seconds(kodi.kodi.pid), time.time()
        wait_for(lambda: not kodi.playing(), args.seconds + 15, "the song to end")
        time.sleep(1)
        check(kodi.kodi.poll() is None, "Kodi ended while playing")
    except Failure as failure:
        print(f"kodi_play: {failure} (Kodi's log: {kodi.log_file})", file=sys.stderr)
        return 1
    finally:
        kodi.stop()
    render_ms, frames = "-", "-"
    drew = re.findall(r"kivo-viz: \S+ drew (\d+) frames at \S+, ([0-9.]+) ms each on average", kodi.log())
    if ours:
        check(drew, "the add-on logged no frames drawn")
        most = max(drew, key=lambda d: int(d[0]))  # the full-screen instance, the longest
        frames, render_ms = most
    size = os.environ.get("KIVO_KODI_BENCH_SIZE", "?")
    print(f"vis={args.vis} size={size} kodi_cpu_percent={100 * (cpu_to - cpu_from) / (wall_to - wall_from):.1f} "
          f"render_ms={render_ms} frames={frames}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
