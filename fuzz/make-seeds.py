#!/usr/bin/env python3
# Writes the seed corpus of the output-stream reader's fuzz target: whole
# streams of zero to three pages, and streams broken in each field. The JPEG
# images come from cjpeg (libjpeg-turbo-progs).
import os
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")


def image(width, height, seed, gray=False):
    channels = 1 if gray else 3
    pixels = bytes((x * 7 + y * 3 + seed * 11 + c * 50) % 256
                   for y in range(height) for x in range(width) for c in range(channels))
    header = b"P5" if gray else b"P6"
    ppm = header + b"\n%d %d\n255\n" % (width, height) + pixels
    return subprocess.run(["cjpeg", "-quality", "100"], input=ppm, capture_output=True, check=True).stdout


def stream(images, copies=1, last_copies=None):
    if not images:
        return bytes(8)
    offsets = [0, 0]
    for img in images[:-1]:
        offsets.append(offsets[-1] + len(img))
    table = b"".join(struct.pack("<Q", o) for o in offsets)
    last = copies if last_copies is None else last_copies
    return (b'{"copycount":%d}' % copies + b"".join(images) + table +
            struct.pack("<i", len(images)) + struct.pack("<i", last))


def main():
    os.makedirs(corpus, exist_ok=True)
    one = image(16, 8, 0)
    two = [image(24, 16, 1), image(8, 8, 2, gray=True)]
    three = [image(8 + 8 * i, 8, i) for i in range(3)]
    whole = stream([one])
    seeds = {
        "empty-job": stream([]),
        "one-page": whole,
        "two-pages": stream(two, copies=-9999, last_copies=3),
        "three-pages": stream(three, copies=99999),
        "short": whole[:5],
        "bad-header": whole.replace(b"copycount", b"copyCount", 1),
        "bad-table": whole[:-24] + struct.pack("<Q", 0) + struct.pack("<Q", 7) + whole[-8:],
        "bad-page-count": whole[:-8] + struct.pack("<i", 9) + whole[-4:],
        "cut-image": stream([one[:-40] + one[-2:]]),
        "garbage-image": stream([b"\xff\xd8" + bytes(range(256)) + b"\xff\xd9"]),
    }
    for name, data in seeds.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    sys.exit(main())
