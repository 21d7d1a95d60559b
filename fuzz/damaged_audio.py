#!/usr/bin/env python3
"""Makes a few hundred damaged audio files from the audio fuzzer's seeds and,
with --kviz, runs `kviz render` on each and says which did not end well.

Damage: cut at many points, bytes flipped, header fields set to absurd
values (sizes, rates, channel counts, bit depths), random bytes after a
valid start, and pure noise. Each run must end in frames (exit 0) or in one
line of kviz's own that names the file (exit 1), with no other library's
messages, within the time limit and the memory limit.

    fuzz/damaged_audio.py OUT_DIR                       just write the files
    fuzz/damaged_audio.py OUT_DIR --kviz build/release/tools/kviz/kviz
"""
import argparse
import pathlib
import random
import resource
import shutil
import subprocess
import sys
import tempfile

SEEDS = pathlib.Path(__file__).resolve().parent / "corpus" / "audio_input"
ABSURD_32 = [0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0]
ABSURD_16 = [0, 1, 0x7FFF, 0x8000, 0xFFFF]


def seeds():
    for path in sorted(SEEDS.iterdir()):
        if not path.name.startswith("found_"):
            yield path.name, path.read_bytes()[1:]


def header_fields(name, data):
    """(offset, width, byte order) of the header fields worth lying in."""
    if data[:4] == b"RIFF" and data[8:12] == b"WAVE":
        return [(4, 4, "little"), (20, 2, "little"), (22, 2, "little"), (24, 4, "little"), (28, 4, "little"),
                (32, 2, "little"), (34, 2, "little"), (40, 4, "little")]
    if data[:4] == b"FORM":
        return [(4, 4, "big"), (20, 2, "big"), (22, 4, "big"), (26, 2, "big"), (28, 2, "big"), (38, 4, "big")]
    if data[:4] == b"fLaC":
        # STREAMINFO: block sizes, frame sizes, then rate/channels/bits/total packed in 8 bytes.
        return [(8, 2, "big"), (10, 2, "big"), (12, 3, "big"), (15, 3, "big"), (18, 4, "big"), (22, 4, "big")]
    return [(i, 4, "big") for i in range(4, min(len(data), 64), 8)]


def damaged(rng):
    for name, data in seeds():
        for fraction in (0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99):
            yield f"{name}.cut{int(fraction * 100):02d}", data[:max(1, int(len(data) * fraction))]
        for k in range(8):
            flipped = bytearray(data)
            for _ in range(1 + k * 3):
                at = rng.randrange(len(flipped))
                flipped[at] ^= 1 << rng.randrange(8)
            yield f"{name}.flip{k}", bytes(flipped)
        for at, width, order in header_fields(name, data):
            for value in (ABSURD_16 if width == 2 else ABSURD_32):
                if at + width > len(data):
                    continue
                lied = bytearray(data)
                lied[at:at + width] = (value & ((1 << (8 * width)) - 1)).to_bytes(width, order)
                yield f"{name}.field{at}_{value:x}", bytes(lied)
        yield f"{name}.noise_after_start", data[:64] + rng.randbytes(len(data) - 64)
    for k in range(10):
        yield f"noise{k}", rng.randbytes(rng.choice([1, 7, 100, 2000, 10000]))


def run(kviz, file, folder, timeout):
    out = folder / "frames"
    proc = subprocess.Popen([kviz, "render", "column_meter", "-i", str(file), "-o", str(out), "--size", "16x16",
                             "--frames", "30"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    try:
        err = proc.communicate(timeout=timeout)[1]
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return proc.returncode, [f"no end within {timeout} s"]
    problems = []
    lines = err.splitlines()
    if proc.returncode not in (0, 1):
        problems.append(f"exit {proc.returncode}")
    if any(not line.startswith("kviz: ") for line in lines):
        problems.append("other lines than kviz's: " + " | ".join(l for l in lines if not l.startswith("kviz: "))[:200])
    if proc.returncode == 1:
        if len(lines) != 1:
            problems.append(f"{len(lines)} lines on failure")
        elif str(file) not in lines[0]:
            problems.append("the message does not name the file: " + lines[0])
        if out.exists():
            problems.append("a refused run left frames")
    shutil.rmtree(out, ignore_errors=True)
    return proc.returncode, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", type=pathlib.Path, help="folder for the damaged files (made if missing)")
    parser.add_argument("--kviz", help="run this kviz on each file and report the ones that did not end well")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds a run may take (default 20)")
    parser.add_argument("--memory-mb", type=int, default=300, help="resident size a run may reach (default 300)")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    files = []
    for name, data in damaged(random.Random(args.seed)):
        path = args.out / name
        path.write_bytes(data)
        files.append(path)
    print(f"wrote {len(files)} damaged files to {args.out}")
    if not args.kviz:
        return
    failures = 0
    endings = {}
    with tempfile.TemporaryDirectory() as scratch:
        for path in files:
            before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            code, problems = run(args.kviz, path, pathlib.Path(scratch), args.timeout)
            endings[code] = endings.get(code, 0) + 1
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            if peak > before and peak > args.memory_mb * 1024:
                problems.append(f"peak resident size {peak // 1024} MB")
            if problems:
                failures += 1
                print(f"{path.name}: " + "; ".join(problems))
    print(f"rendered {endings.get(0, 0)}, refused in one line {endings.get(1, 0)}")
    print(f"{len(files) - failures} passed, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
