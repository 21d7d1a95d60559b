#!/usr/bin/env python3
"""The real Kodi plays WAVs with this build's visualization.kivo-viz, headless,
and every frame the add-on drew must be kviz's frame of the same block.

Each scenario starts and ends what it needs (kodi_session.py): a private
PulseAudio with a null sink, Kodi under a private HOME (its add-on folder a link
to the build's), in a network namespace of its own where the machine allows
one, so Kodi reaches no network and its ports meet no other Kodi's. JSON-RPC
runs on 127.0.0.1 only, the web server is off. The add-on's trace (KIVO_KODI_TRACE) and the samples it
received (KIVO_KODI_SAMPLES) are checked by kodi_trace_check against kviz.

Scenarios (run under xvfb-run -a):
  presets  four songs; each starts on the home screen's background, goes full
           screen (Kodi starts the add-on again) and changes preset mid-song,
           so all five plug-ins run; the preset is remembered from song to
           song; every run exact; back on the home screen and paused, Render
           not called
  missing  the remembered plug-in's library is gone: the message frame, the
           file and reason in Kodi's log, no crash, and the next preset draws
  installed  the add-on as cmake --install lays it out under --prefix (the
           library in Kodi's library folder, addon.xml in its data folder,
           joined in the Kodi home by links) draws with the plug-ins
           installed under the same prefix, kviz's frames

  kodi_addon_test.py SCENARIO --kviz K --checker C --addon DIR --work W
"""
import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import time
import wave

from kodi_session import (ADDON_ID, WINDOW_HOME, WINDOW_PRESET_LIST, Failure, Kodi, check, hide_song_info,
                          how_kodi_ended, in_own_network, wait_for)

RATE = 44100
SONG_SECONDS = 6
FPS = 60
SIZE = "320x180"
# Paused, with no block due, a paced add-on is never dirty and Kodi calls Render 0 to 3 times a
# second; an add-on that is always dirty is drawn flat out all the same (70 to 600 times a second,
# by how fast the machine draws). Full screen while playing, the count is only shown: without vsync,
# as under Xvfb, Kodi draws each changed frame again on its next ones for its back buffers, and how
# often it comes round depends on the machine's load (85 to 210 times a second at 60 fps).
MOST_RENDERS_PER_SECOND_PAUSED = 5
RENDER_COUNT_SECONDS = 1.0
PLUGINS = ["halo_trace", "glow_line", "column_meter", "platter_turn", "silk_flow"]


def write_song(path, seed, seconds=SONG_SECONDS):
    """A few seconds of tones with a beat and a sweep, different for each seed."""
    frames = bytearray()
    base = 110 * (1 + seed % 4)
    for i in range(seconds * RATE):
        t = i / RATE
        beat = 0.8 if int(t * 4) % 2 == 0 else 0.3
        left = beat * math.sin(2 * math.pi * base * t) + 0.3 * math.sin(2 * math.pi * (400 + 300 * t) * t)
        right = beat * math.sin(2 * math.pi * base * 1.5 * t) - 0.2 * math.sin(2 * math.pi * 50 * t)
        frames += struct.pack("<hh", int(max(-1, min(1, left * 0.6)) * 32000), int(max(-1, min(1, right * 0.6)) * 32000))
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


def read_trace(path):
    """The trace as a list of runs: (start line's fields, [frame lines' fields], repeats)."""
    runs, messages = [], []
    if not os.path.exists(path):
        return runs, messages
    with open(path) as trace:
        for line in trace:
            words = line.split()
            if not words:
                continue
            if words[0] == "start":
                runs.append({"rate": int(words[1]), "fps": float(words[2]), "sample": int(words[3]), "frames": [],
                             "repeats": 0})
            elif words[0] == "frame" and runs:
                first, count = words[3].split("+")
                runs[-1]["frames"].append({"plugin": words[5], "first": int(first), "count": int(count),
                                           "shown": words[4] == "shown"})
            elif words[0] == "repeat" and runs:
                runs[-1]["repeats"] += 1
            elif words[0] == "message":
                messages.append(words[1])
    return runs, messages


def check_against_kviz(args, kodi):
    result = subprocess.run([args.checker, args.kviz, kodi.trace, kodi.samples, os.path.join(args.work, "check")],
                            capture_output=True, text=True)
    print(result.stdout, end="")
    check(result.returncode == 0, f"the add-on's frames are not kviz's: {result.stderr.strip()}")


def render_calls(path):
    """How many times Kodi has called Render: each drew a new frame ("shown") or the last again."""
    with open(path) as trace:
        return sum(1 for line in trace if line.startswith("repeat") or (line.startswith("frame") and " shown " in line))


def display_name(plugin):
    """The info record's name of a plug-in of the pack, as Kodi lists it among the presets."""
    return plugin.replace("_", " ").title()


def renders_per_second(kodi):
    calls = render_calls(kodi.trace)
    time.sleep(RENDER_COUNT_SECONDS)
    return (render_calls(kodi.trace) - calls) / RENDER_COUNT_SECONDS


def play_song(kodi, song, runs_before, next_preset, by_list, pause):
    """Plays one song: on the home screen's background, then full screen, then the next preset,
    by Kodi's next-preset action or from its preset list. Returns how many times a second Kodi
    called Render full screen."""
    kodi.rpc("Player.Open", {"item": {"file": song}})
    runs = lambda: read_trace(kodi.trace)[0]
    wait_for(lambda: len(runs()) > runs_before and len(runs()[-1]["frames"]) > (60 if pause else 20), 15,
             "the add-on to draw on the home screen")
    # While a song starts, Kodi may show its busy dialog over the home screen for a moment.
    wait_for(lambda: kodi.window() == WINDOW_HOME, 10, "the song to play on the home screen")
    kodi.check_loaded_from_build()
    kodi.go_full_screen()
    # Kodi starts the add-on afresh for its full-screen window.
    wait_for(lambda: len(runs()) > runs_before + 1 and len(runs()[-1]["frames"]) > 40, 15,
             "the add-on to draw full screen")
    hide_song_info(kodi)
    # Nothing moves now but the visualisation.
    rate = renders_per_second(kodi)
    if by_list:
        # The list opens on the active preset; the one below it is the next.
        kodi.rpc("GUI.ActivateWindow", {"window": "visualisationpresetlist"})
        wait_for(lambda: kodi.window() == WINDOW_PRESET_LIST, 5, "the preset list")
        kodi.rpc("Input.Down")
        kodi.rpc("Input.Select")
    else:
        kodi.rpc("Input.ExecuteAction", {"action": "nextpreset"})
    wait_for(lambda: len(runs()) > runs_before + 2, 5, "the next preset to start")
    preset = kodi.rpc("XBMC.GetInfoLabels", {"labels": ["Visualisation.Preset"]})["Visualisation.Preset"]
    check(preset == display_name(next_preset), f"Kodi shows the preset '{preset}', not {display_name(next_preset)}")
    if by_list:
        # The list stays open after a choice; open, it would hold back the next song.
        kodi.rpc("Input.Back")
        wait_for(lambda: kodi.window() != WINDOW_PRESET_LIST, 5, "the preset list to close")
    if pause:
        # Back on the home screen, its background a fresh instance of the new preset; paused there,
        # no block is due, so the add-on is never dirty, and Kodi has nothing else to draw (full
        # screen, it would show its seek bar, which moves). The song is stopped rather than let go
        # on: on a busy machine, Kodi's sound output now and then stalls for good when it resumes.
        home_runs = len(runs())
        kodi.rpc("GUI.ActivateWindow", {"window": "home"})
        wait_for(lambda: kodi.window() == WINDOW_HOME, 10, "the home screen")
        wait_for(lambda: len(runs()) > home_runs and len(runs()[-1]["frames"]) > 30, 10,
                 "the add-on to draw on the home screen again")
        kodi.rpc("Player.PlayPause", {"playerid": 0, "play": False})
        time.sleep(0.5)
        paused_rate = renders_per_second(kodi)
        check(paused_rate <= MOST_RENDERS_PER_SECOND_PAUSED,
              f"Kodi called Render {paused_rate:.0f} times a second with the music paused")
        print(f"paused: Render called {paused_rate:.0f} times a second")
        kodi.rpc("Player.Stop", {"playerid": 0})
    wait_for(lambda: not kodi.playing(), SONG_SECONDS + 10, "the song to end")
    # Kodi's sound output closes the song's stream after it ends; a song opened meanwhile can stall.
    time.sleep(1.5)
    return rate


def scenario_presets(args, kodi):
    kodi.enable_addon()
    songs = []
    for i in range(4):
        songs.append(os.path.join(args.work, f"song{i}.wav"))
        # The last one changes preset from Kodi's preset list, then goes back to the home screen
        # and pauses there: after either, on a busy machine, Kodi now and then stalls in opening a song.
        write_song(songs[-1], i, SONG_SECONDS + (3 if i == 3 else 0))
    expected = []
    for i, song in enumerate(songs):
        before = len(read_trace(kodi.trace)[0])
        rate = play_song(kodi, song, before, PLUGINS[i + 1], by_list=i == 3, pause=i == 3)
        runs = read_trace(kodi.trace)[0][before:]
        plugins = [run["frames"][0]["plugin"] if run["frames"] else None for run in runs]
        # Home background, full screen (the same plug-in, remembered), then the next preset, and
        # for the last song the home background again.
        want = [PLUGINS[i], PLUGINS[i], PLUGINS[i + 1]] + ([PLUGINS[i + 1]] if i == 3 else [])
        check(plugins == want, f"song {i}: the plug-ins ran as {plugins}, not {want}")
        expected += want
        print(f"song {i}: {' -> '.join(plugins)}; Render called {rate:.0f} times a second full screen")
    with open(kodi.settings_file) as settings:
        check(f">{PLUGINS[4]}<" in settings.read(), f"the last preset is not remembered in {kodi.settings_file}")
    check_against_kviz(args, kodi)
    runs = read_trace(kodi.trace)[0]
    check(len(runs) == len(expected) and all(run["frames"] for run in runs), f"{len(runs)} runs, not {len(expected)}")
    for run in runs:
        check(run["rate"] == RATE and run["fps"] == FPS, f"a run at {run['rate']} Hz, {run['fps']} fps")


def scenario_missing(args, kodi):
    kodi.enable_addon()
    song = os.path.join(args.work, "song.wav")
    write_song(song, 0)
    kodi.rpc("Player.Open", {"item": {"file": song}})
    wait_for(lambda: read_trace(kodi.trace)[1], 15, "the message frame")
    kodi.check_loaded_from_build()
    runs, messages = read_trace(kodi.trace)
    check(not runs, "a plug-in drew although the remembered one is missing")
    check(messages[0] == args.missing, f"the message names {messages[0]}, not {args.missing}")
    check(f"cannot load the plug-in '{args.missing}'" in kodi.log(), "Kodi's log does not say which plug-in failed")
    kodi.go_full_screen()
    wait_for(lambda: len(read_trace(kodi.trace)[1]) > 1, 15, "the message frame full screen")
    check(kodi.rpc("JSONRPC.Ping") == "pong", "Kodi stopped answering")
    kodi.rpc("Input.ExecuteAction", {"action": "nextpreset"})
    wait_for(lambda: read_trace(kodi.trace)[0] and len(read_trace(kodi.trace)[0][-1]["frames"]) > 20, 10,
             "the next preset to draw")
    check_against_kviz(args, kodi)


def installed_addon_folder(args):
    """The add-on folder Kodi reads, made of links into the install: Kodi looks for the library of a
    user's add-on beside its addon.xml, and the add-on finds the plug-ins from where its library lies."""
    folder = os.path.join(args.work, "installed-addon")
    os.makedirs(folder)
    data = os.path.join(args.prefix, args.data_dir)
    for name in ("addon.xml", "resources"):
        os.symlink(os.path.join(data, name), os.path.join(folder, name))
    library = ADDON_ID + ".so"
    os.symlink(os.path.join(args.prefix, args.library_dir, library), os.path.join(folder, library))
    return folder


def scenario_installed(args, kodi):
    kodi.enable_addon()
    song = os.path.join(args.work, "song.wav")
    write_song(song, 2, 4)
    kodi.rpc("Player.Open", {"item": {"file": song}})
    wait_for(lambda: read_trace(kodi.trace)[0] and len(read_trace(kodi.trace)[0][-1]["frames"]) > 30, 15,
             "the installed add-on to draw")
    kodi.check_loaded_from_build()
    wait_for(lambda: not kodi.playing(), 15, "the song to end")
    time.sleep(0.5)
    plugins = os.path.join(os.path.realpath(args.prefix), "lib", "kivo-viz", "plugins", "libcolumn_meter.so")
    check(f"kivo-viz: {plugins} drew" in kodi.log(), f"the installed add-on did not draw with {plugins}")
    check_against_kviz(args, kodi)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", choices=["presets", "missing", "installed"])
    parser.add_argument("--kviz", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--addon", help="the build's add-on folder (all but the installed scenario)")
    parser.add_argument("--work", required=True)
    parser.add_argument("--missing", default="removed_plugin", help="the remembered plug-in, in the missing scenario")
    parser.add_argument("--prefix", help="the installed scenario's prefix")
    parser.add_argument("--library-dir", help="the add-on's library folder under the prefix")
    parser.add_argument("--data-dir", help="the add-on's data folder under the prefix")
    args = parser.parse_args()
    if (args.scenario == "installed") != bool(args.prefix) or (args.scenario != "installed" and not args.addon):
        parser.error("give --addon, or for the installed scenario --prefix, --library-dir and --data-dir")
    in_own_network()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    plugin = {"presets": PLUGINS[0], "missing": args.missing, "installed": "column_meter"}[args.scenario]
    addon = installed_addon_folder(args) if args.scenario == "installed" else args.addon
    kodi = Kodi(args.work, addon, {"fps": FPS, "size": SIZE, "plugin": plugin})
    began = time.time()
    try:
        kodi.start()
        print(f"Kodi answered after {time.time() - began:.1f} s")
        scenarios = {"presets": scenario_presets, "missing": scenario_missing, "installed": scenario_installed}
        scenarios[args.scenario](args, kodi)
    except (Failure, OSError) as failure:
        print(f"FAILED: {failure}\n(Kodi's log: {kodi.log_file}; the trace: {kodi.trace})")
        ended = how_kodi_ended(kodi)
        if ended:
            print(ended)
        if os.path.exists(kodi.log_file):
            lines = [line for line in kodi.log().splitlines() if "JSONRPC Server" not in line]
            print("The end of Kodi's log:\n" + "\n".join(lines[-25:]))
        if os.environ.get("KIVO_KODI_TEST_STACKS") and kodi.kodi and kodi.kodi.poll() is None:
            # For a Kodi that stopped answering: where each of its threads is.
            subprocess.run(["gdb", "-p", str(kodi.kodi.pid), "-batch", "-ex", "thread apply all bt 12"])
        return 1
    finally:
        kodi.stop()
    print(f"passed in {time.time() - began:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
