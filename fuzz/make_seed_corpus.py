#!/usr/bin/env python3
"""Writes the reader's seed corpus: a few valid QBX files at each code-word
width and some broken ones (cut short, odd chunk sizes, odd formats)."""
import os
import random
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "reader")
os.makedirs(out, exist_ok=True)
rng = random.Random(1)


def noise(n):
    return bytes(rng.randrange(256) for _ in range(n))


def chunk(cid, body, size=None):
    return cid + b"\0\0\0\0" + struct.pack("<I", len(body) if size is None else size) + body


def vfmt(coding=0, channels=1, rate=8000, align=2, bits=16, extra=b""):
    body = struct.pack("<IHHIIHH", 0, coding, channels, rate, 0, align, bits) + extra
    return chunk(b"VFMT", body)


def qbx(chunks, data, area=None):
    return b"QBX " + b"\0\0\0\0" + struct.pack("<I", len(chunks) if area is None else area) + chunks + data


seeds = {
    "adpcm32": qbx(vfmt(0), noise(200)),
    "adpcm24": qbx(vfmt(1), noise(201)),
    "adpcm40": qbx(vfmt(2), noise(205)),
    "chunk_before_format": qbx(chunk(b"LIST", noise(8)) + vfmt(2, rate=11025), noise(64)),
    "long_format_body": qbx(vfmt(1, extra=noise(20)), noise(60)),
    "odd_chunk_size": qbx(chunk(b"JUNK", noise(7)) + vfmt(0), noise(33)),
    "backwards_chunk_size": qbx(chunk(b"JUNK", b"", 0xFFFFFFF4) + vfmt(0), noise(40), area=64),
    "chunk_past_end": qbx(chunk(b"JUNK", b"", 0x00100000) + vfmt(0), noise(40), area=64),
    "area_past_end": qbx(vfmt(0), noise(10), area=500),
    "small_area": qbx(vfmt(0), noise(20), area=4),
    "truncated_format": qbx(vfmt(0), b"")[:30],
    "truncated_header": b"QBX \0\0\0",
    "odd_alignment": qbx(vfmt(1, align=3), noise(90)),
    "zero_alignment": qbx(vfmt(0, align=0), noise(30)),
    "zero_rate": qbx(vfmt(2, rate=0), noise(30)),
    "unknown_coding": qbx(vfmt(7), noise(30)),
    "stereo": qbx(vfmt(0, channels=2, align=4), noise(100)),
    # Larger than the reader's buffer: the chunk search and the voice data
    # both cross refills.
    "large": qbx(chunk(b"JUNK", noise(9000)) + vfmt(1), noise(9001)),
}
for name, data in seeds.items():
    with open(os.path.join(out, name + ".qbx"), "wb") as f:
        f.write(data)
