#!/usr/bin/env python3
# Writes the seed corpora of the fuzz targets, one folder per target under
# corpus/: small inputs made here (packages, markup, tickets, a tiny
# TrueType font, images) whole and broken in the places each reader checks.
# The JPEG images come from cjpeg (libjpeg-turbo-progs). Inputs that a run
# found are kept beside these, under names that start with "found-"; this
# script leaves them alone.
import io
import os
import struct
import subprocess
import sys
import zipfile
import zlib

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


def output_stream_seeds():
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
    return seeds

# ---- XPS packages -----------------------------------------------------------

XPS = "http://schemas.microsoft.com/xps/2005/06"
KEY = "http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key"
REL = "http://schemas.openxmlformats.org/package/2006/relationships"
FIXED = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
TICKET_REL = "http://schemas.microsoft.com/xps/2005/06/printticket"
REQUIRED = "http://schemas.microsoft.com/xps/2005/06/required-resource"
TYPES = {
    "rels": "application/vnd.openxmlformats-package.relationships+xml",
    "fdseq": "application/vnd.ms-package.xps-fixeddocumentsequence+xml",
    "fdoc": "application/vnd.ms-package.xps-fixeddocument+xml",
    "fpage": "application/vnd.ms-package.xps-fixedpage+xml",
    "xml": "application/vnd.ms-printing.printticket+xml",
    "ttf": "application/vnd.ms-opentype",
    "odttf": "application/vnd.ms-package.obfuscated-opentype",
    "png": "image/png",
    "jpg": "image/jpeg",
    "wdp": "image/vnd.ms-photo",
    "icc": "application/vnd.ms-color.iccprofile",
    "dict": "application/vnd.ms-package.xps-resourcedictionary+xml",
}
OBFUSCATED_GUID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"


def page_of(content, width=96, height=96):
    return ('<FixedPage xmlns="%s" xmlns:x="%s" Width="%d" Height="%d" xml:lang="en">%s</FixedPage>'
            % (XPS, KEY, width, height, content)).encode()


def rels(entries):
    body = "".join('<Relationship Id="R%d" Type="%s" Target="%s"/>' % (i, t, target)
                   for i, (t, target) in enumerate(entries))
    return ('<Relationships xmlns="%s">%s</Relationships>' % (REL, body)).encode()


def xps(pages, resources=None, ticket=None, deflate=True, pieces=False, types=None, names=None):
    """A package of one document; `pages` is a list of page markup, every
    page related to every resource (part name -> bytes). The document names
    each page once, in order, or the pages whose indexes `names` lists."""
    resources = resources or {}
    names = range(len(pages)) if names is None else names
    parts = {}
    parts["/FixedDocumentSequence.fdseq"] = (
        '<FixedDocumentSequence xmlns="%s"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>'
        '</FixedDocumentSequence>' % XPS).encode()
    parts["/Documents/1/FixedDocument.fdoc"] = (
        '<FixedDocument xmlns="%s">%s</FixedDocument>' % (XPS, "".join(
            '<PageContent Source="Pages/%d.fpage"/>' % (i + 1) for i in names))).encode()
    parts["/_rels/.rels"] = rels([(FIXED, "/FixedDocumentSequence.fdseq")])
    for i, markup in enumerate(pages):
        parts["/Documents/1/Pages/%d.fpage" % (i + 1)] = markup
        parts["/Documents/1/Pages/_rels/%d.fpage.rels" % (i + 1)] = rels([(REQUIRED, n) for n in resources])
    parts.update(resources)
    if ticket is not None:
        parts["/Metadata/Job_PT.xml"] = ticket
        parts["/_rels/FixedDocumentSequence.fdseq.rels"] = rels([(TICKET_REL, "/Metadata/Job_PT.xml")])
    if types is None:
        types = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">%s</Types>' %
                 "".join('<Default Extension="%s" ContentType="%s"/>' % kv for kv in TYPES.items())).encode()
    out = io.BytesIO()
    method = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
    with zipfile.ZipFile(out, "w", method) as archive:
        archive.writestr("[Content_Types].xml", types)
        for name, data in parts.items():
            if pieces and name.endswith(".fpage") and len(data) > 8:
                # An interleaved part: its pieces in order, the last marked.
                half = len(data) // 2
                archive.writestr(name[1:] + "/[0].piece", data[:half])
                archive.writestr(name[1:] + "/[1].last.piece", data[half:])
            else:
                archive.writestr(name[1:], data)
    return out.getvalue()


# ---- a tiny TrueType font ---------------------------------------------------

def checksum(data):
    data += bytes(-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def tiny_font():
    """A TrueType font of four glyphs (.notdef, a square for 'A'-'Z', a
    triangle for 'a'-'z', a space) with the tables FreeType reads."""
    def glyph(points, ends):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        head = struct.pack(">hhhhh", len(ends), min(xs), min(ys), max(xs), max(ys))
        head += b"".join(struct.pack(">H", e) for e in ends) + struct.pack(">H", 0)
        flags = bytes([1] * len(points))  # on curve, 16-bit deltas
        dx = b"".join(struct.pack(">h", b[0] - a[0]) for a, b in zip([(0, 0)] + points, points))
        dy = b"".join(struct.pack(">h", b[1] - a[1]) for a, b in zip([(0, 0)] + points, points))
        data = head + flags + dx + dy
        return data + bytes(-len(data) % 2)
    glyphs = [glyph([(50, 0), (50, 700), (450, 700), (450, 0)], [3]),
              glyph([(100, 0), (100, 600), (500, 600), (500, 0)], [3]),
              glyph([(50, 0), (300, 500), (550, 0)], [2]),
              b""]
    glyf = b"".join(glyphs)
    offsets = [0]
    for g in glyphs:
        offsets.append(offsets[-1] + len(g))
    loca = b"".join(struct.pack(">H", o // 2) for o in offsets)
    tables = {}
    tables[b"head"] = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, 1000,
                                  0, 0, 0, 0, 600, 700, 0, 8, 2, 0, 0)
    tables[b"hhea"] = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 600, 0, 0, 600, 1, 0, 0,
                                  0, 0, 0, 0, 0, len(glyphs))
    tables[b"maxp"] = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, len(glyphs), 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    tables[b"hmtx"] = b"".join(struct.pack(">Hh", 600, 50) for _ in glyphs)
    # cmap format 4: A-Z -> 1, a-z -> 2, space -> 3.
    segments = [(0x20, 0x20, 3 - 0x20), (0x41, 0x5A, 1 - 0x41), (0x61, 0x7A, 2 - 0x61), (0xFFFF, 0xFFFF, 1)]
    count = len(segments)
    sub = struct.pack(">HHHHHHH", 4, 16 + 8 * count, 0, 2 * count, 2, 1, 2 * count - 4)
    sub += b"".join(struct.pack(">H", e) for _, e, _ in segments) + struct.pack(">H", 0)
    sub += b"".join(struct.pack(">H", st) for st, _, _ in segments)
    sub += b"".join(struct.pack(">h", d) for _, _, d in segments) + bytes(2 * count)
    tables[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
    tables[b"loca"] = loca
    tables[b"glyf"] = glyf
    tables[b"post"] = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)
    name = "Tiny".encode("utf-16-be")
    tables[b"name"] = struct.pack(">HHH", 0, 1, 18) + struct.pack(">HHHHHH", 3, 1, 0x409, 4, len(name), 0) + name
    tags = sorted(tables)
    offset = 12 + 16 * len(tags)
    directory = struct.pack(">IHHHH", 0x00010000, len(tags), 64, 2, len(tags) * 16 - 64)
    data = b""
    for tag in tags:
        table = tables[tag]
        directory += tag + struct.pack(">III", checksum(table), offset + len(data), len(table))
        data += table + bytes(-len(table) % 4)
    return directory + data


def obfuscate(font, guid=OBFUSCATED_GUID):
    digits = bytes.fromhex(guid.replace("-", ""))
    key = digits[::-1]
    head = bytes(b ^ key[i % 16] for i, b in enumerate(font[:32]))
    return head + font[32:]


def collection(fonts):
    """A "ttcf" collection of the fonts, each table offset moved."""
    header_size = 12 + 4 * len(fonts)
    out = b""
    offsets = []
    for font in fonts:
        offsets.append(header_size + len(out))
        count = struct.unpack(">H", font[4:6])[0]
        moved = bytearray(font)
        for i in range(count):
            at = 12 + 16 * i + 8
            struct.pack_into(">I", moved, at, struct.unpack(">I", font[at:at + 4])[0] + offsets[-1])
        out += bytes(moved) + bytes(-len(moved) % 4)
    return b"ttcf" + struct.pack(">II", 0x00010000, len(fonts)) + \
        b"".join(struct.pack(">I", o) for o in offsets) + out


# ---- images -----------------------------------------------------------------

def tiff(width, height, photometric, samples, bits, data, compression=1, extra=None, tile=None, colormap=None,
         resolution=(300, 300, 2)):
    """A classic little-endian TIFF of one image: `data` is the samples as
    written (already compressed for compression 32773 or 8); in one strip,
    or in square tiles of `tile` pixels (then `data` is a list of tiles)."""
    entries = []

    def entry(tag, kind, values):
        entries.append((tag, kind, values))

    pieces = data if tile else [data]
    header = 8
    body = b"".join(pieces)
    offsets, at = [], header
    for piece in pieces:
        offsets.append(at)
        at += len(piece)
    extra_blobs = []
    entry(256, 4, [width])
    entry(257, 4, [height])
    entry(258, 3, [bits] * samples)
    entry(259, 3, [compression])
    entry(262, 3, [photometric])
    if not tile:
        entry(273, 4, offsets)
    entry(277, 3, [samples])
    if not tile:
        entry(278, 4, [height])
        entry(279, 4, [len(p) for p in pieces])
    entry(282, 5, [resolution[0]])
    entry(283, 5, [resolution[1]])
    entry(296, 3, [resolution[2]])
    if colormap:
        entry(320, 3, colormap)
    if tile:
        entry(322, 4, [tile])
        entry(323, 4, [tile])
        entry(324, 4, offsets)
        entry(325, 4, [len(p) for p in pieces])
    if extra is not None:
        entry(338, 3, [extra])
    entries.sort()
    directory = at + (at & 1)
    count = len(entries)
    values_at = directory + 2 + 12 * count + 4
    ifd = struct.pack("<H", count)
    blobs = b""
    sizes = {3: 2, 4: 4, 5: 8}
    for tag, kind, values in entries:
        if kind == 5:
            raw = b"".join(struct.pack("<II", v, 1) for v in values)
        else:
            raw = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
        if len(raw) <= 4:
            ifd += struct.pack("<HHI", tag, kind, len(values)) + raw.ljust(4, b"\0")
        else:
            ifd += struct.pack("<HHII", tag, kind, len(values), values_at + len(blobs))
            blobs += raw + (b"\0" if len(raw) & 1 else b"")
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", directory) + body + b"\0" * (directory - at) + ifd + blobs


def packbits(data):
    """PackBits as literal runs of at most 128 bytes."""
    out = b""
    for i in range(0, len(data), 128):
        chunk = data[i:i + 128]
        out += bytes([len(chunk) - 1]) + chunk
    return out


def tiff_seeds():
    rgb = bytes((x * 30 + y * 7 + c * 50) % 256 for y in range(8) for x in range(8) for c in range(3))
    grey = bytes((x * 30 + y * 7) % 256 for y in range(8) for x in range(8))
    bilevel = bytes([0b10101010, 0b01010101] * 8)
    return {
        "rgb": tiff(8, 8, 2, 3, 8, rgb),
        "grey-deflate": tiff(8, 8, 1, 1, 8, zlib.compress(grey), compression=8),
        "bilevel-packbits": tiff(16, 8, 0, 1, 1, packbits(bilevel), compression=32773),
        "palette": tiff(8, 8, 3, 1, 8, grey, colormap=[(i * 257 * 3) % 65536 for i in range(768)]),
        "rgba-unassociated": tiff(4, 4, 2, 4, 8, bytes(range(64)), extra=2),
        "cmyk": tiff(4, 4, 5, 4, 8, bytes(range(0, 256, 4))),
        "rgb16-tiled": tiff(16, 16, 2, 3, 16, [bytes(16 * 16 * 6)], tile=16),
        "no-unit": tiff(8, 8, 2, 3, 8, rgb, resolution=(72, 72, 1)),
        "huge-header": tiff(0x7FFFFFFF, 0x7FFFFFFF, 2, 3, 8, rgb),
        "short-strip": tiff(8, 8, 2, 3, 8, rgb[:100]),
    }


def png(width, height, colour_type, depth, rows, palette=None, trns=None, interlace=0, extra=b""):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
    if palette:
        out += chunk(b"PLTE", palette)
    if trns:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def png_seeds():
    rgb_rows = b"".join(b"\0" + bytes((x * 30 + y * 7 + c * 80) % 256 for x in range(8) for c in range(3))
                        for y in range(8))
    gray16_rows = b"".join(b"\0" + b"".join(struct.pack(">H", x * 8000 + y) for x in range(4)) for y in range(4))
    rgba_rows = b"".join(b"\1" + bytes((x * 40 + c * 60) % 256 for x in range(4) for c in range(4)) for _ in range(4))
    palette_rows = b"".join(b"\0" + bytes([0b00011011, 0b11100100]) for _ in range(4))
    whole = png(8, 8, 2, 8, rgb_rows)
    iccp = b"iccp\0\0" + zlib.compress(b"not a profile at all")
    return {
        "rgb": whole,
        "gray16": png(4, 4, 0, 16, gray16_rows),
        "rgba-sub-filter": png(4, 4, 6, 8, rgba_rows),
        "palette-2bit-trns": png(8, 4, 3, 2, palette_rows, palette=bytes(range(12)), trns=b"\x00\x80"),
        "interlaced": png(8, 8, 2, 8, rgb_rows, interlace=1),
        "bad-icc": png(8, 8, 2, 8, rgb_rows,
                       extra=struct.pack(">I", len(iccp)) + b"iCCP" + iccp + struct.pack(">I", zlib.crc32(b"iCCP" + iccp))),
        "huge-header": png(0x7FFFFFFF, 0x7FFFFFFF, 2, 8, rgb_rows),
        "cut": whole[: len(whole) - 30],
        "short-rows": png(8, 8, 2, 8, rgb_rows[:40]),
    }


def jpeg_seeds():
    whole = image(16, 8, 0)
    progressive = subprocess.run(["cjpeg", "-progressive", "-quality", "80"],
                                 input=b"P6\n17 9\n255\n" + bytes((i * 13) % 256 for i in range(17 * 9 * 3)),
                                 capture_output=True, check=True).stdout
    restart = subprocess.run(["cjpeg", "-restart", "1", "-sample", "2x2"],
                             input=b"P6\n24 24\n255\n" + bytes((i * 5) % 256 for i in range(24 * 24 * 3)),
                             capture_output=True, check=True).stdout
    # A declared size far beyond the data: 0xFFFF x 0xFFFF in the frame header.
    sof = whole.find(b"\xff\xc0")
    huge = whole[:sof + 5] + b"\xff\xff\xff\xff" + whole[sof + 9:]
    return {
        "rgb": whole,
        "gray": image(8, 8, 3, gray=True),
        "progressive": progressive,
        "restart-subsampled": restart,
        "huge-frame": huge,
        "cut": whole[:-40],
        "no-frame": b"\xff\xd8\xff\xd9",
    }


def jpeg_huffman_seeds():
    # Noise, for dense blocks and long codes; each seed's first byte is the
    # scale in eighths, less one.
    state = 12345
    noise = bytearray()
    for _ in range(40 * 32 * 3):
        state = (state * 1103515245 + 12345) % (1 << 32)
        noise.append(state >> 24)
    ppm = b"P6\n40 32\n255\n" + bytes(noise)

    def cjpeg(scale, *options):
        return bytes([scale]) + subprocess.run(["cjpeg", *options], input=ppm, capture_output=True, check=True).stdout

    return {
        "restart-every-row": cjpeg(7, "-quality", "90", "-restart", "1"),
        "restart-every-3-mcus": cjpeg(2, "-quality", "80", "-restart", "3B", "-sample", "1x1"),
        "optimized": cjpeg(7, "-optimize", "-quality", "95"),
        "grey-q100": cjpeg(3, "-grayscale", "-quality", "100"),
        "halved-q50": cjpeg(0, "-quality", "50", "-sample", "2x2"),
    }


def jpegxr_seeds():
    # The container's header alone (the TIFF-like "II" 0xBC 0x01 signature,
    # then the first directory's offset) and a directory that points
    # outside the data: the decoder must refuse both.
    header = b"II\xbc\x01" + struct.pack("<I", 8)
    directory = struct.pack("<H", 2) + struct.pack("<HHII", 0xBC80, 4, 1, 16) + \
        struct.pack("<HHII", 0xBCC0, 4, 1, 0x7FFFFFF0) + struct.pack("<I", 0)
    return {
        "header-only": header,
        "outside-directory": header + directory,
        "garbage": header + bytes(range(256)),
    }


# ---- markup -----------------------------------------------------------------

def markup_seeds():
    paths = page_of(
        '<Canvas RenderTransform="1,0,0,1,2,3" Opacity="0.5" Clip="M0,0 L50,0 50,50Z">'
        '<Path Data="F1 M 1,1 L 40,1 40,40 C 30,45 20,45 10,40 Q 5,30 1,1 Z" Fill="#FF336699" '
        'Stroke="sc#1,0.2,0.3,0.4" StrokeThickness="2" StrokeDashArray="1 2 3" StrokeLineJoin="Miter" '
        'StrokeMiterLimit="4" StrokeStartLineCap="Round" StrokeEndLineCap="Triangle" StrokeDashCap="Square"/>'
        '<Path Data="M 0,0 A 10,20 30 1 0 40,40 h 5 v 5 s 1,2 3,4 t 5,5 z"/>'
        '<Path><Path.Data><PathGeometry FillRule="NonZero" Transform="2,0,0,2,0,0"><PathFigure StartPoint="0,0" '
        'IsClosed="true" IsFilled="true"><PolyLineSegment Points="1,1 2,2"/><ArcSegment Point="9,9" Size="3,4" '
        'RotationAngle="15" IsLargeArc="false" SweepDirection="Clockwise"/><PolyBezierSegment Points="1,2 3,4 5,6"/>'
        '<PolyQuadraticBezierSegment Points="1,2 3,4" IsStroked="false"/></PathFigure></PathGeometry></Path.Data>'
        '<Path.Fill><SolidColorBrush Color="#80FF0000"/></Path.Fill></Path></Canvas>')
    brushes = page_of(
        '<Canvas><Canvas.Resources><ResourceDictionary>'
        '<SolidColorBrush x:Key="red" Color="#FF0000"/>'
        '<PathGeometry x:Key="box" Figures="M 0,0 L 9,0 9,9 Z"/>'
        '</ResourceDictionary></Canvas.Resources>'
        '<Path Data="{StaticResource box}" Fill="{StaticResource red}"/>'
        '<Path Data="M0,0 L10,10" Fill="ContextColor /Resources/profile.icc 1,0.5,0.25,0">'
        '<Path.Stroke><LinearGradientBrush StartPoint="0,0" EndPoint="10,0" MappingMode="Absolute" '
        'SpreadMethod="Reflect" ColorInterpolationMode="ScRgbLinearInterpolation"><LinearGradientBrush.GradientStops>'
        '<GradientStop Color="#FF0000" Offset="0"/><GradientStop Color="#0000FF" Offset="1"/>'
        '</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Stroke>'
        '<Path.OpacityMask><RadialGradientBrush Center="5,5" GradientOrigin="4,4" RadiusX="3" RadiusY="2">'
        '<RadialGradientBrush.GradientStops><GradientStop Color="#000000" Offset="0"/>'
        '</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.OpacityMask></Path>'
        '<Path Data="M0,0 L50,0 50,50 Z"><Path.Fill><ImageBrush ImageSource="/Resources/photo.jpg" '
        'Viewbox="0,0,96,96" Viewport="0 0 10 10" ViewboxUnits="Absolute" ViewportUnits="Absolute" '
        'TileMode="FlipY"/></Path.Fill></Path>'
        '<Path Data="M0,0 L50,0 50,50 Z"><Path.Fill><ImageBrush ImageSource="{ColorConvertedBitmap '
        '/Resources/image.png /Resources/profile.icc}" Viewbox="0,0,1,1" Viewport="0,0,1,1"/></Path.Fill></Path>'
        '<Path Data="M0,0 L50,0 50,50 Z"><Path.Fill><VisualBrush Viewbox="0,0,10,10" Viewport="0,0,5,5" '
        'ViewboxUnits="Absolute" ViewportUnits="Absolute" TileMode="Tile"><VisualBrush.Visual>'
        '<Path Data="M0,0 L5,5" Stroke="#000000"/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>'
        '</Canvas>')
    glyphs = page_of(
        '<Glyphs FontUri="/Resources/font.ttf" FontRenderingEmSize="12" OriginX="1" OriginY="20" '
        'UnicodeString="{}Hello" Indices="(1:2)3,40;;7,,5,-5" Fill="#000000" StyleSimulations="BoldSimulation" '
        'BidiLevel="1" IsSideways="true" CaretStops="0011"/>'
        '<Glyphs FontUri="/Resources/%s.odttf" FontRenderingEmSize="7" UnicodeString="x" Fill="#000000"/>'
        % OBFUSCATED_GUID)
    compatibility = (
        '<FixedPage xmlns="%s" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
        'xmlns:v2="urn:fuzz:v2" mc:Ignorable="v2" Width="10" Height="10">'
        '<mc:AlternateContent><mc:Choice Requires="v2"><v2:Path/></mc:Choice><mc:Fallback>'
        '<Path Data="M0,0 L1,1" Stroke="#000000"/></mc:Fallback></mc:AlternateContent>'
        '<v2:Unknown v2:Attribute="1"/></FixedPage>' % XPS).encode()
    dictionary = ('<ResourceDictionary xmlns="%s" xmlns:x="%s"><SolidColorBrush x:Key="blue" Color="#0000FF"/>'
                  '<PathGeometry x:Key="tri" Figures="M 0,0 L 5,0 0,5 Z"/></ResourceDictionary>'
                  % (XPS, KEY)).encode()
    remote = page_of('<Canvas.Resources><ResourceDictionary Source="/Resources/dictionary.dict"/></Canvas.Resources>'
                     '<Path Data="{StaticResource tri}" Fill="{StaticResource blue}"/>'
                     .replace("<Canvas.Resources>", "<FixedPage.Resources>")
                     .replace("</Canvas.Resources>", "</FixedPage.Resources>"))
    return {
        "paths": paths,
        "brushes": brushes,
        "glyphs": glyphs,
        "compatibility": compatibility,
        "remote-dictionary": dictionary + b"\0" + remote,
        "bad-dictionary": dictionary[:-10] + b"\0" + remote,
        "entity": b'<!DOCTYPE x [<!ENTITY a "aaaaaaaa">]>' + page_of("&a;"),
        "deep": page_of("<Canvas>" * 300 + "</Canvas>" * 300),
        "utf16": b"\xff\xfe" + page_of("").decode().encode("utf-16-le"),
        "cut": paths[:len(paths) // 2],
    }


def geometry_seeds():
    return {
        "every-command": b"F1 M 0,0 L 10,0 H 20 V 30 C 1,2 3,4 5,6 Q 1,1 2,2 S 3,3 4,4 T 5,5 "
                         b"A 10,20 45 1 0 30,30 Z m 1,1 l 2,2 h 3 v 4 c 1,1 2,2 3,3 q 1,1 2,2 s 1,1 2,2 "
                         b"t 1,1 a 1,1 0 0 1 2,2 z",
        "numbers": b"M 1e3,-2.5E-2 L .5,+7 1.,2 -0,0",
        "implicit-lines": b"M 0 0 10 10 20 0 30 10 z",
        "infinity": b"M 0,0 L 1e999,0",
        "bad-flag": b"M 0,0 A 1,1 0 2 0 5,5",
        "no-move": b"L 1,1",
    }


def ticket(body, root="psf:PrintTicket"):
    return ('<?xml version="1.0"?><%s xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/'
            'printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/'
            'printschemakeywords" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" version="1">%s</%s>' % (root, body, root.split()[0])).encode()


def ticket_seeds():
    with open(os.path.join(here, "..", "data", "BuiltInPrinterTicket.xml"), "rb") as f:
        base = f.read()
    copies = ticket('<psf:ParameterInit name="psk:JobCopiesAllDocuments"><psf:Value xsi:type="xsd:integer">'
                    '2.5</psf:Value></psf:ParameterInit>')
    a4 = ticket('<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:ISOA4"/></psf:Feature>'
                '<psf:Feature name="psk:PageOrientation"><psf:Option name="psk:Landscape"/></psf:Feature>')
    unknown = ticket('<psf:Feature name="psk:PageMediaSize"><psf:Option name="psk:Nowhere">'
                     '<psf:ScoredProperty name="psk:MediaSizeWidth"><psf:Value xsi:type="xsd:integer">1'
                     '</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>'
                     '<psf:Feature name="x:Other" xmlns:x="urn:fuzz"><psf:Option name="x:One"/></psf:Feature>')
    many = ticket("".join('<psf:Feature name="psk:F%d"><psf:Option name="psk:O"/></psf:Feature>' % i
                          for i in range(50)))
    return {
        "job-default-only": bytes([2]) + base,
        "page-copies": bytes([0]) + base + b"\0" + copies,
        "document-a4-landscape": bytes([1]) + base + b"\0" + a4,
        "job-unknown-features": bytes([2]) + base + b"\0" + unknown,
        "job-many-features": bytes([2]) + many + b"\0" + many,
        "not-a-ticket": bytes([2]) + ticket("", "psf:PrintCapabilities") + b"\0" + base[:100],
    }


def font_seeds():
    font = tiny_font()
    return {
        "plain": bytes([0]) + font,
        "obfuscated": bytes([1]) + obfuscate(font),
        "simulated": bytes([2]) + font,
        "sideways-indices": bytes([3]) + font,
        "collection": bytes([0]) + collection([font, font]),
        "cut": bytes([0]) + font[:200],
        "no-tables": bytes([0]) + struct.pack(">IHHHH", 0x00010000, 0, 0, 0, 0),
    }


def package_seeds():
    font = tiny_font()
    resources = {
        "/Resources/font.ttf": font,
        "/Resources/%s.odttf" % OBFUSCATED_GUID: obfuscate(font),
        "/Resources/photo.jpg": image(16, 8, 0),
        "/Resources/image.png": png_seeds()["rgb"],
    }
    content = ('<Path Data="M 4,4 L 90,4 90,90 Z" Fill="#FF8000"/>'
               '<Path Data="M 0,0 L 96,0 96,48 0,48 Z"><Path.Fill><ImageBrush ImageSource="/Resources/photo.jpg" '
               'Viewbox="0,0,1,1" ViewboxUnits="RelativeToBoundingBox" Viewport="0,0,96,48" '
               'ViewportUnits="Absolute"/></Path.Fill></Path>'
               '<Path Data="M 0,48 L 96,48 96,96 0,96 Z"><Path.Fill><ImageBrush ImageSource="/Resources/image.png" '
               'Viewbox="0,0,1,1" ViewboxUnits="RelativeToBoundingBox" Viewport="0,48,96,48" '
               'ViewportUnits="Absolute"/></Path.Fill></Path>'
               '<Glyphs FontUri="/Resources/font.ttf" FontRenderingEmSize="20" OriginX="4" OriginY="40" '
               'UnicodeString="Abc de" Fill="#000000"/>'
               '<Glyphs FontUri="/Resources/%s.odttf" FontRenderingEmSize="20" OriginX="4" OriginY="80" '
               'UnicodeString="Xyz" Fill="#0000FF"/>' % OBFUSCATED_GUID)
    whole = xps([page_of(content)], resources, ticket=ticket_seeds()["document-a4-landscape"][1:].split(b"\0")[1])
    return {
        "one-page": whole,
        # Runs of names of one page: the filter writes the names after the
        # first of a run from the image it kept.
        "page-named-again": xps([page_of(content), page_of('<Path Data="M0,0 L9,0 9,9Z" Fill="#00FF00"/>')],
                                resources, names=[0, 0, 0, 1, 0, 0]),
        "two-pages-stored": xps([page_of('<Path Data="M0,0 L9,9" Stroke="#000000"/>'), page_of("")], deflate=False),
        "interleaved": xps([page_of('<Path Data="M0,0 L9,0 9,9Z" Fill="#00FF00"/>')], pieces=True),
        "bad-page": xps([page_of("<Path Data=\"M 0,0 L\"/>")]),
        "no-types": xps([page_of("")], types=b"<Types/>"),
        "cut": whole[:len(whole) // 2],
        "not-zip": b"PK\x03\x04" + bytes(60),
    }


def write(target, seeds):
    folder = os.path.join(corpus, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    packages = package_seeds()
    write("output-stream", output_stream_seeds())
    write("package", packages)
    write("filter", packages)
    write("markup", markup_seeds())
    write("geometry", geometry_seeds())
    write("ticket", ticket_seeds())
    write("font", font_seeds())
    write("jpeg", {name: bytes([i % 3]) + data for i, (name, data) in enumerate(jpeg_seeds().items())})
    write("jpeg-huffman", jpeg_huffman_seeds())
    write("png", {name: bytes([i % 3]) + data for i, (name, data) in enumerate(png_seeds().items())})
    write("jpegxr", {name: bytes([i % 3]) + data for i, (name, data) in enumerate(jpegxr_seeds().items())})
    write("tiff", {name: bytes([i % 3]) + data for i, (name, data) in enumerate(tiff_seeds().items())})


if __name__ == "__main__":
    sys.exit(main())
