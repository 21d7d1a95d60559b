#!/usr/bin/env python3
"""The real obs records a few seconds of a kivo-viz Visualiser that follows a
media source playing a WAV. The visualiser's trace must show that its plug-in,
started once, drew every block of the song in turn as kviz renders it (the
checksums in the trace); every recorded frame must be one of those frames, in
order. obs passes over frames that come late, as many do on a busy machine,
so of the song's frames the recording need only hold enough to show the
picture move, and the test says how many it passed over.

obs runs under a temporary HOME holding a profile (640 x 360, 30 fps, BGRA,
lossless utvideo in AVI) and a scene collection; the module is found in that
HOME's plug-in folder. The recording is stopped through obs's websocket, and
the recording, not obs's exit code, decides the test. obs must have mapped
this build's module and no other copy of it (one installed in its own plug-in
folders), or the test would not test the build, and its trace must show one
init of the plug-in.

Until the song starts, the source plays silence of its own, so kviz is given as
many silent blocks before the song as the trace shows.

Run under xvfb-run -a:
  obs_recording_test.py --kviz K --module M --data D --work W --checksums C [--plugin P]
"""
import argparse
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave

import websocket

WIDTH, HEIGHT, FPS, RATE = 640, 360, 30, 48000
BLOCK = RATE // FPS
SONG_SECONDS = 4
AFTER_SECONDS = 2
PORT = 4455 + os.getpid() % 1000
# obs promises no share of a source's frames; this many prove that the picture moves.
LEAST_SHOWN_SHARE = 0.1
FRAME_BYTES = WIDTH * HEIGHT * 4


def song_samples():
    """A tune with a beat and some noise, 16-bit, the same on every run."""
    state = 12345
    samples = []
    for i in range(SONG_SECONDS * RATE):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        beat = 0.6 if (i // (RATE // 4)) % 2 == 0 else 0.2
        tone = math.sin(i * 2 * math.pi * (220 + 110 * ((i // RATE) % 3)) / RATE)
        noise = (state / 0x7FFFFFFF - 0.5) * 0.3
        left = int(max(-32768, min(32767, (beat * tone + noise) * 20000)))
        right = int(max(-32768, min(32767, (beat * 0.7 * tone - noise) * 20000)))
        samples.append((left, right))
    return samples


def write_wav(path, frames, lead_blocks=0, tail_seconds=0):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        silence = struct.pack("<hh", 0, 0)
        out.writeframes(silence * (lead_blocks * BLOCK))
        out.writeframes(b"".join(struct.pack("<hh", l, r) for l, r in frames))
        out.writeframes(silence * (tail_seconds * RATE))


def write_ini(path, sections):
    with open(path, "w") as out:
        for name, fields in sections.items():
            out.write(f"[{name}]\n")
            for key, value in fields.items():
                out.write(f"{key}={value}\n")
            out.write("\n")


def prepare_home(home, module, data, song, plugin, recordings):
    config = os.path.join(home, ".config", "obs-studio")
    plugin_dir = os.path.join(config, "plugins", "kivo-viz")
    os.makedirs(os.path.join(plugin_dir, "bin", "64bit"))
    os.symlink(module, os.path.join(plugin_dir, "bin", "64bit", "kivo-viz.so"))
    os.symlink(data, os.path.join(plugin_dir, "data"))
    write_ini(os.path.join(config, "global.ini"), {
        "General": {"FirstRun": "false", "LastVersion": "486539266", "EnableAutoUpdates": "false"},
        "Basic": {"Profile": "kivo", "ProfileDir": "kivo", "SceneCollection": "kivo", "SceneCollectionFile": "kivo",
                  "ConfigOnNewProfile": "false"},
        "BasicWindow": {"ShowRecordingConfirmation": "false", "WarnBeforeStoppingRecord": "false"},
        # Where obs's websocket 5.1 keeps its settings; later ones read the file below.
        "OBSWebSocket": {"FirstLoad": "false", "ServerEnabled": "true", "ServerPort": PORT, "AuthRequired": "false",
                         "AlertsEnabled": "false"},
    })
    profile = os.path.join(config, "basic", "profiles", "kivo")
    os.makedirs(profile)
    write_ini(os.path.join(profile, "basic.ini"), {
        "General": {"Name": "kivo"},
        "Video": {"BaseCX": WIDTH, "BaseCY": HEIGHT, "OutputCX": WIDTH, "OutputCY": HEIGHT, "FPSType": 1,
                  "FPSInt": FPS, "ColorFormat": "BGRA", "ColorSpace": "sRGB", "ColorRange": "Full",
                  "ScaleType": "point"},
        "Audio": {"SampleRate": RATE, "ChannelSetup": "Stereo"},
        "Output": {"Mode": "Advanced"},
        "AdvOut": {"RecType": "FFmpeg", "FFOutputToFile": "true", "FFFilePath": recordings, "FFExtension": "avi",
                   "FFFormat": "avi", "FFFormatMimeType": "video/x-msvideo", "FFVEncoder": "utvideo",
                   "FFVEncoderId": 152, "FFVBitrate": 0, "FFVGOPSize": FPS, "FFIgnoreCompat": "true",
                   "FFRescale": "false", "FFAEncoder": "pcm_s16le", "FFAEncoderId": 65536, "FFABitrate": 1536,
                   "FFAudioMixes": 1, "FFVCustom": "", "FFACustom": "", "FFMCustom": ""},
    })
    scenes = os.path.join(config, "basic", "scenes")
    os.makedirs(scenes)
    collection = {
        "name": "kivo",
        "current_scene": "Scene",
        "current_program_scene": "Scene",
        "scene_order": [{"name": "Scene"}],
        "sources": [
            {"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "song", "mixers": 255, "volume": 1.0,
             "settings": {"local_file": song, "is_local_file": True, "looping": False,
                          "restart_on_activate": True, "close_when_inactive": False}},
            {"id": "kivo_viz_source", "versioned_id": "kivo_viz_source", "name": "visualiser",
             "settings": {"plugin": plugin, "audio_source": "song", "width": WIDTH, "height": HEIGHT,
                          "fps": float(FPS)}},
            {"id": "scene", "versioned_id": "scene", "name": "Scene",
             "settings": {"items": [
                 {"name": "visualiser", "visible": True, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
                  "align": 5, "bounds_type": 0, "rot": 0.0},
                 {"name": "song", "visible": True, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
                  "align": 5, "bounds_type": 0, "rot": 0.0}]}},
        ],
    }
    with open(os.path.join(scenes, "kivo.json"), "w") as out:
        json.dump(collection, out)
    websocket_config = os.path.join(config, "plugin_config", "obs-websocket")
    os.makedirs(websocket_config)
    with open(os.path.join(websocket_config, "config.json"), "w") as out:
        json.dump({"server_enabled": True, "server_port": PORT, "auth_required": False, "alerts_enabled": False,
                   "first_load": False}, out)


def request(ws, request_type):
    ws.send(json.dumps({"op": 6, "d": {"requestType": request_type, "requestId": request_type}}))
    while True:
        message = json.loads(ws.recv())
        if message.get("op") == 7 and message["d"].get("requestId") == request_type:
            return message["d"]


def connect(deadline):
    while time.time() < deadline:
        try:
            ws = websocket.create_connection(f"ws://127.0.0.1:{PORT}", timeout=10)
            json.loads(ws.recv())  # Hello
            ws.send(json.dumps({"op": 1, "d": {"rpcVersion": 1}}))
            json.loads(ws.recv())  # Identified
            return ws
        except (OSError, websocket.WebSocketException):
            time.sleep(0.2)
    raise RuntimeError("obs's websocket never answered")


def mapped_modules(pid, file_name):
    """The real paths of the files named `file_name` mapped into process `pid`."""
    found = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            at = line.find("/")
            if at >= 0 and os.path.basename(line[at:].rstrip("\n")) == file_name:
                found.add(line[at:].rstrip("\n"))
    return sorted(found)


def build_module_problem(pid, module):
    """Why obs is not running this build's module alone, or None when it is."""
    built = os.path.realpath(module)
    mapped = mapped_modules(pid, os.path.basename(built))
    if mapped == [built]:
        return None
    return (f"obs has mapped {', '.join(mapped) or 'no file'} for the module, not this build's {built} alone "
            "(one installed in obs's own plug-in folders?): the test would not test the build")


def checksums_of(checksums, frames):
    """The traces' checksum of each frame of `frames`, raw RGBA bytes."""
    run = subprocess.run([checksums, str(FRAME_BYTES)], input=frames, stdout=subprocess.PIPE, check=True)
    return [int(line, 16) for line in run.stdout.split()]


def frame_checksums(checksums, video_or_pattern, extra=()):
    """The RGBA frames of a video or of numbered PNGs, decoded by ffmpeg, as checksums."""
    run = subprocess.run(["ffmpeg", "-v", "error", *extra, "-i", video_or_pattern, "-f", "rawvideo",
                          "-pix_fmt", "rgba", "-"], stdout=subprocess.PIPE, check=True)
    return checksums_of(checksums, run.stdout)


def kviz_checksums(kviz, checksums, plugin, wav, folder):
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([kviz, "render", plugin, "-i", wav, "-o", folder, "--size", f"{WIDTH}x{HEIGHT}", "--fps",
                    str(FPS)], check=True, stdout=subprocess.DEVNULL)
    return frame_checksums(checksums, os.path.join(folder, "frame_%06d.png"), ["-f", "image2"])


def drawn_since_init(lines, source):
    """(the inits, the frames drawn since the last: (frame, first, count, silent, checksum)) of `source`."""
    prefix = f"'{source}' "
    inits, drawn = [], []
    for line in lines:
        if not line.startswith(prefix):
            continue
        words = line[len(prefix):].split()
        if words[0] == "init":
            inits.append(line.rstrip("\n"))
            drawn = []
        elif words[0] == "frame":
            first, count = words[3].split("+")
            drawn.append((int(words[1]), int(first), int(count), "silent" in words,
                          int(words[words.index("checksum") + 1], 16)))
    return inits, drawn


def drawn_fault(drawn, expected, wanted):
    """Why the frames drawn are not kviz's of every block in turn, or None: each
    block once, BLOCK samples long, counted on from the one before (or begun
    again at 0 where sound follows the source's own silence), and each kviz's
    frame of the same place in the sound."""
    for i, (frame, first, count, _, checksum) in enumerate(drawn):
        which = f"drawn frame {i} (frame {frame}, block {first}+{count})"
        counted_on = i > 0 and frame == drawn[i - 1][0] + 1 and first == drawn[i - 1][1] + drawn[i - 1][2]
        if not counted_on and not (frame == 0 and first == 0):
            return f"{which} does not follow the block before it"
        if count != BLOCK:
            return f"{which} is not a whole frame's block"
        if i < len(expected) and checksum != expected[i]:
            return f"{which} is not kviz's frame {i}"
    if len(drawn) < wanted:
        return f"only {len(drawn)} frames drawn of the {wanted} up to the song's end"
    return None


def match(recorded, expected):
    """(how many of `expected` appear in order, the first recorded frame out of order or unknown, or None)."""
    last, seen = 0, set()
    for at, frame in enumerate(recorded):
        try:
            last = expected.index(frame, last)
        except ValueError:
            return len(seen), at
        seen.add(last)
    return len(seen), None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kviz", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--checksums", required=True, help="the frame checksum program (frame_checksums.cpp)")
    parser.add_argument("--plugin", default="column_meter")
    parser.add_argument("--obs", default="obs")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    home, recordings = os.path.join(args.work, "home"), os.path.join(args.work, "recordings")
    os.makedirs(recordings)
    song = song_samples()
    song_wav = os.path.join(args.work, "song.wav")
    write_wav(song_wav, song)
    prepare_home(home, os.path.abspath(args.module), os.path.abspath(args.data), song_wav, args.plugin, recordings)

    trace = os.path.join(args.work, "trace.txt")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LIBGL_ALWAYS_SOFTWARE="1",
               KIVO_VIZ_TRACE=trace)
    env.pop("KIVO_VIZ_PLUGIN_PATH", None)
    log = open(os.path.join(args.work, "obs.log"), "w")
    obs = subprocess.Popen([args.obs, "--multi", "--collection", "kivo", "--profile", "kivo", "--startrecording",
                            "--disable-missing-files-check"], env=env, stdout=log, stderr=subprocess.STDOUT,
                           start_new_session=True)
    try:
        ws = connect(time.time() + 60)
        # The websocket answers once obs has loaded its modules.
        problem = build_module_problem(obs.pid, args.module)
        if problem:
            print(problem)
            return 1
        time.sleep(SONG_SECONDS + AFTER_SECONDS)
        stopped = request(ws, "StopRecord")
        if not stopped["requestStatus"]["result"]:
            raise RuntimeError(f"StopRecord failed: {stopped['requestStatus']}")
        time.sleep(1)
        ws.close()
    finally:
        # obs's own exit is not what is tested: it is asked to go, then made to.
        try:
            os.killpg(obs.pid, signal.SIGTERM)
            obs.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(obs.pid, signal.SIGKILL)
        log.close()

    # One init of the plug-in, or the recording is not one run of it.
    with open(trace) as lines:
        inits, drawn = drawn_since_init(lines, "visualiser")
    if len(inits) != 1:
        print(f"the visualiser's plug-in was started {len(inits)} times, not once: {inits}; see {trace}")
        return 1

    videos = [os.path.join(recordings, f) for f in os.listdir(recordings) if f.endswith(".avi")]
    if len(videos) != 1:
        print(f"expected one recording, found {videos}; obs's log is {log.name}")
        return 1
    recorded = frame_checksums(args.checksums, videos[0])
    # Frames the empty scene showed before the source's first one are not the source's.
    blank = set(checksums_of(args.checksums, b"".join(bytes(pixel) * (WIDTH * HEIGHT)
                                                      for pixel in ([0, 0, 0, 255], [0, 0, 0, 0]))))
    while recorded and recorded[0] in blank:
        recorded.pop(0)
    # Collapse the frames OBS showed twice.
    shown = [h for i, h in enumerate(recorded) if i == 0 or h != recorded[i - 1]]

    # The silent blocks the source drew before the song, as its trace gives them.
    lead = next((i for i, frame in enumerate(drawn) if not frame[3]), len(drawn))
    song_frames = SONG_SECONDS * FPS
    wav = os.path.join(args.work, "kviz.wav")
    # Silence after the song for as long as the source drew on, so that every frame drawn is held to kviz's.
    tail = max(AFTER_SECONDS, math.ceil((len(drawn) - lead - song_frames) / FPS))
    write_wav(wav, song, lead_blocks=lead, tail_seconds=tail)
    expected = kviz_checksums(args.kviz, args.checksums, args.plugin, wav, os.path.join(args.work, "kviz"))
    fault = drawn_fault(drawn, expected, lead + song_frames)
    if fault:
        print(f"{args.plugin}: the plug-in did not draw kviz's frames: {fault}; see {trace}")
        return 1
    _, wrong = match(shown, expected)
    if wrong is not None:
        print(f"{args.plugin}: recorded frame {wrong} of {len(shown)} distinct ones is none of kviz's frames after "
              f"the one before it; obs's log is {log.name}")
        return 1
    in_song = len([1 for h in set(shown) if h in expected[lead:lead + song_frames]])
    passed_over = f", passing over {song_frames - in_song}" if in_song < song_frames else ""
    print(f"{args.plugin}: the plug-in drew the song's {song_frames} frames as kviz does, after {lead} silent blocks "
          f"({len(drawn)} frames since its init); obs recorded {in_song} of them{passed_over}, all {len(shown)} "
          f"distinct frames kviz's in order ({len(recorded)} frames recorded)")
    if in_song < LEAST_SHOWN_SHARE * song_frames:
        print(f"{args.plugin}: too few of the song's frames recorded to see the picture move; obs's log is {log.name}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
