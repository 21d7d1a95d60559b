#!/usr/bin/env python3
"""Writes the seed corpus of the audio input fuzzer (audio_input_fuzzer.cpp).

Each seed is one choice byte (the frame rate and the start, see the fuzzer)
followed by a small file: one of each format kviz reads, and the hostile
headers that once needed care (lengths far beyond the file, absurd rates).
WAV, RF64 and AIFF are written here byte by byte; FLAC, Ogg, MP3 and AAC by
the ffmpeg program (Debian's ffmpeg package), from the same short signal.

    fuzz/make_audio_seeds.py            rewrite the seeds in fuzz/corpus/audio_input/

The files there named found_* are inputs the fuzzer once failed on, kept as
they were found; this script leaves them alone.
"""
import math
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

RATE = 8000
FRAMES = 1600  # 0.2 s


def signal(frames=FRAMES, channels=2):
    out = []
    for i in range(frames):
        for c in range(channels):
            out.append(int(12000 * math.sin(i * (0.05 + 0.02 * c)) + 3000 * math.sin(i * 0.7)))
    return out


def pcm16(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def wav(payload, channels=2, rate=RATE, bits=16, fmt=1, data_size=None, riff_size=None):
    block = channels * bits // 8
    fmt_chunk = struct.pack("<HHIIHH", fmt, channels, rate, (rate * block) & 0xFFFFFFFF, block, bits)
    size = len(payload) if data_size is None else data_size
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt_chunk + b"data" + struct.pack("<I", size) + payload
    return b"RIFF" + struct.pack("<I", len(body) if riff_size is None else riff_size) + body


def rf64(payload, frames_promised, channels=2, rate=RATE):
    """An RF64 file whose 64-bit ds64 chunk promises `frames_promised` sample frames."""
    block = channels * 2
    ds64 = struct.pack("<QQQI", 0, frames_promised * block, frames_promised, 0)
    fmt_chunk = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, 16)
    body = (b"WAVE" + b"ds64" + struct.pack("<I", len(ds64)) + ds64 + b"fmt " + struct.pack("<I", 16) + fmt_chunk
            + b"data" + struct.pack("<I", 0xFFFFFFFF) + payload)
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body


def extended80(value):
    """An IEEE 754 80-bit extended float, as AIFF stores its sample rate."""
    exponent = 16383 + int(math.floor(math.log2(value)))
    mantissa = int(value * 2 ** (63 - (exponent - 16383)))
    return struct.pack(">HQ", exponent, mantissa)


def aiff(samples, channels=2, rate=RATE, frames=None):
    payload = struct.pack(">%dh" % len(samples), *samples)
    count = len(samples) // channels if frames is None else frames
    comm = struct.pack(">hIh", channels, count, 16) + extended80(rate)
    ssnd = struct.pack(">II", 0, 0) + payload
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def encoded(source, extension, args):
    """The WAV `source` encoded by ffmpeg into a file of the extension."""
    with tempfile.TemporaryDirectory() as folder:
        src = pathlib.Path(folder) / "in.wav"
        dst = pathlib.Path(folder) / ("out" + extension)
        src.write_bytes(source)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", str(src)] + args + [str(dst)],
                       check=True)
        return dst.read_bytes()


def flac_promising(flac, total):
    """The FLAC stream with STREAMINFO's 36-bit total sample count set to `total`."""
    data = bytearray(flac)
    at = 4 + 4 + 13  # "fLaC", block header, then the field's high nibble shares a byte
    data[at] = (data[at] & 0xF0) | ((total >> 32) & 0x0F)
    data[at + 1:at + 5] = struct.pack(">I", total & 0xFFFFFFFF)
    return bytes(data)


def ogg_crc(page):
    crc = 0
    for byte in page:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def ogg_pages(data):
    pages, at = [], 0
    while at < len(data):
        segments = data[at + 26]
        body = sum(data[at + 27:at + 27 + segments])
        pages.append(bytearray(data[at:at + 27 + segments + body]))
        at += 27 + segments + body
    return pages


def headers_repeated(ogg):
    """The Ogg Vorbis stream with its header pages (the first two) written again
    after them, renumbered: the layout FFmpeg's Ogg demuxer refuses and players
    play, which kviz reads with libvorbisfile."""
    pages = ogg_pages(ogg)
    again = [bytearray(page) for page in pages[:2]]
    again[0][5] &= ~0x02  # the stream began already
    out = b""
    for number, page in enumerate(pages[:2] + again + pages[2:]):
        page[18:22] = struct.pack("<I", number)
        page[22:26] = b"\0\0\0\0"
        page[22:26] = struct.pack("<I", ogg_crc(page))
        out += bytes(page)
    return out


def seeds():
    stereo = pcm16(signal())
    base = wav(stereo)
    out = {
        "wav_s16_stereo": (0, base),
        "wav_u8_mono": (1, wav(bytes((s // 256 + 128) & 0xFF for s in signal(channels=1)), channels=1, bits=8)),
        "wav_float": (2, wav(struct.pack("<%df" % (FRAMES * 2), *[s / 32768 for s in signal()]), bits=32, fmt=3)),
        "wav_six_channels": (3, wav(pcm16(signal(800, 6)), channels=6)),
        "wav_streamed_no_length": (4, wav(stereo, data_size=0xFFFFFFFF, riff_size=0xFFFFFFFF)),
        "wav_cut_short": (5, wav(stereo)[:44 + 1001]),
        "wav_promises_4_gb": (6, wav(stereo, data_size=0xFFFFFFF0)),
        "wav_rate_one_hertz": (7, wav(stereo, rate=1)),
        "wav_rate_huge": (8, wav(stereo, rate=0x7FFFFFFF)),
        "rf64_promises_1e12_frames": (9, rf64(stereo, 10**12)),
        "aiff": (10, aiff(signal())),
        "aiff_promises_4e9_frames": (11, aiff(signal(), frames=0xFFFFFFFF)),
    }
    if shutil.which("ffmpeg") is None:
        sys.exit("make_audio_seeds: needs the ffmpeg program (apt-get install ffmpeg) for FLAC, Ogg, MP3 and AAC")
    flac = encoded(base, ".flac", ["-c:a", "flac"])
    ogg_vorbis = encoded(base, ".ogg", ["-c:a", "libvorbis", "-q:a", "0"])
    out.update({
        "flac": (16, flac),
        "flac_promises_6e10_samples": (17, flac_promising(flac, 2**36 - 1)),
        "flac_cut_in_half": (18, flac[:len(flac) // 2]),
        "ogg_vorbis": (19, ogg_vorbis),
        "ogg_vorbis_headers_repeated": (24, headers_repeated(ogg_vorbis)),
        "ogg_opus": (20, encoded(base, ".opus", ["-c:a", "libopus", "-b:a", "16k"])),
        "mp3": (21, encoded(base, ".mp3", ["-c:a", "libmp3lame", "-b:a", "32k"])),
        "m4a_aac": (22, encoded(base, ".m4a", ["-c:a", "aac", "-b:a", "32k"])),
        "adts_aac": (23, encoded(base, ".aac", ["-c:a", "aac", "-b:a", "32k"])),
    })
    return out


def main():
    folder = pathlib.Path(__file__).resolve().parent / "corpus" / "audio_input"
    folder.mkdir(parents=True, exist_ok=True)
    for name, (choice, data) in seeds().items():
        (folder / name).write_bytes(bytes([choice]) + data)


if __name__ == "__main__":
    main()
