#!/usr/bin/python3
"""Writes an image as a one-page PWG raster (sRGB, 8 bits per colour) at the
given resolution, the format IPP Everywhere clients send. For benchmarks:
Ghostscript makes PWG raster from PostScript and PDF, not from a photo.

    scripts/pwg-from-image.py IMAGE WIDTH HEIGHT DPI OUTPUT
"""
import struct
import sys

from PIL import Image


def header(width, height, dpi):
    fields = bytearray(1796)
    fields[0:64] = b"PwgRaster".ljust(64, b"\0")
    struct.pack_into(">II", fields, 276, dpi, dpi)          # HWResolution
    struct.pack_into(">II", fields, 352, width * 72 // dpi, height * 72 // dpi)  # PageSize in points
    struct.pack_into(">I", fields, 372, width)              # cupsWidth
    struct.pack_into(">I", fields, 376, height)             # cupsHeight
    struct.pack_into(">I", fields, 384, 8)                  # cupsBitsPerColor
    struct.pack_into(">I", fields, 388, 24)                 # cupsBitsPerPixel
    struct.pack_into(">I", fields, 392, width * 3)          # cupsBytesPerLine
    struct.pack_into(">I", fields, 396, 0)                  # cupsColorOrder: chunked
    struct.pack_into(">I", fields, 400, 19)                 # cupsColorSpace: sRGB
    struct.pack_into(">I", fields, 420, 3)                  # cupsNumColors
    struct.pack_into(">I", fields, 452, 1)                  # TotalPageCount
    return bytes(fields)


def line(pixels):
    """PWG's run-length coding of one line of 3-byte pixels."""
    out = bytearray([0])  # the line is not repeated
    count = len(pixels) // 3
    i = 0
    while i < count:
        run = 1
        while i + run < count and run < 128 and pixels[3 * (i + run):3 * (i + run) + 3] == pixels[3 * i:3 * i + 3]:
            run += 1
        if run > 1:
            out.append(run - 1)
            out += pixels[3 * i:3 * i + 3]
            i += run
            continue
        start = i
        while i < count and i - start < 128 and (i + 1 >= count or pixels[3 * i:3 * i + 3] != pixels[3 * i + 3:3 * i + 6]):
            i += 1
        # A single pixel is a run of one; longer stretches are literal.
        out.append(0 if i - start == 1 else 257 - (i - start))
        out += pixels[3 * start:3 * i]
    return bytes(out)


def main():
    source, width, height, dpi, output = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    image = Image.open(source).convert("RGB").resize((width, height))
    data = image.tobytes()
    with open(output, "wb") as out:
        out.write(b"RaS2")
        out.write(header(width, height, dpi))
        for y in range(height):
            out.write(line(data[3 * width * y:3 * width * (y + 1)]))


main()
