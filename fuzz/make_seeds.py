#!/usr/bin/env python3
"""Writes the small seed corpus of the plug-in fuzzers, fuzz/corpus/plugin/.

Each seed is a call sequence in the fuzzer's input encoding (plugin_fuzzer.cpp):
an operation byte (0 init, 1 resize, 2 render, 3 shutdown, 4 get_info), then
its sizes, sample count and sample values. The seeds exercise the contract,
not one plug-in, so every plug-in's fuzzer starts from the same folder.
"""
import math
import pathlib
import struct

EDGE_SIZES = [0, 1, 2, 3, -1, -2, 27, 28, 29, 167, 168, 4000, -2**31, 2**31 - 1]
EDGE_COUNTS = [0, 1, 2, 3, -1, -2, 96, 97, 1000, 16384, -1000000, -2**31]
NAN, NEG_NAN, INF, NEG_INF, MAX, NEG_MAX, MIN_NORMAL, DENORM, NEG_DENORM, SMALL_DENORM = range(10)


def size(v):
    if v in EDGE_SIZES:
        return bytes([EDGE_SIZES.index(v)])
    return bytes([64]) + struct.pack("<I", v + 8)


def count(v):
    if v in EDGE_COUNTS:
        return bytes([EDGE_COUNTS.index(v)])
    return bytes([96]) + struct.pack("<I", v)


def level(x):
    return max(18, min(254, round(x * 128 + 128)))


def samples(values):
    out = bytearray([len(values) - 1])
    for v in values:
        out += bytes([v]) if isinstance(v, int) else bytes([level(v)])
    return bytes(out)


def tone(n=64):
    return [0.8 * math.sin(i * 0.3) for i in range(n)]


def init(w, h):
    return b"\x00" + size(w) + size(h)


def resize(w, h):
    return b"\x01" + size(w) + size(h)


def render(w, h, n, left, right=None):
    return b"\x02" + size(w) + size(h) + count(n) + samples(left) + samples(right or left)


SHUTDOWN, INFO = b"\x03", b"\x04"

SEEDS = {
    "usual_order": INFO + init(64, 48) + render(64, 48, 1000, tone()) * 3 + SHUTDOWN + INFO,
    "render_before_init": render(29, 3, 97, [NAN, 0.5, -0.5]) + render(29, 3, 97, tone()),
    "negative_init_then_render": init(-1, 2) + render(64, 48, 1000, tone()),
    "render_after_shutdown": init(40, 30) + render(40, 30, 96, tone()) + SHUTDOWN + render(40, 30, 96, tone())
    + render(41, 30, 96, tone()),
    "negative_sample_counts": init(64, 48) + render(64, 48, -2**31, [0.0]) + render(64, 48, -1, [0.0])
    + render(64, 48, 0, [0.0]) + render(64, 48, 1, [INF]),
    "extremes_wide": render(4000, 1, 1000, [MAX, NEG_MAX]) + render(4000, 1, 1000, [INF, NEG_INF]),
    "extremes_tall": render(1, 4000, 1000, [NEG_INF, INF, NAN]) + render(1, 4000, 2, [MAX]),
    "denormals": init(168, 100) + render(168, 100, 1000, [DENORM, NEG_DENORM, SMALL_DENORM, MIN_NORMAL]) * 2,
    "nan_then_init": render(64, 48, 1000, [NAN] + tone(8)) + init(64, 48) + render(64, 48, 1000, tone()),
    "refused_sizes": render(0, 48, 96, tone()) + render(2**31 - 1, -1, 96, tone())
    + render(-2**31, -2**31, 96, tone()) + resize(-2, 28) + render(28, 28, 96, tone()),
}


def main():
    folder = pathlib.Path(__file__).resolve().parent / "corpus" / "plugin"
    folder.mkdir(parents=True, exist_ok=True)
    for name, seed in SEEDS.items():
        (folder / name).write_bytes(seed)


if __name__ == "__main__":
    main()
