#!/usr/bin/env bash
# The photo benchmark, run by hand (not in CI): Brindle's whole job (decode,
# draw, JPEG encode, stream) against MuPDF's render alone
# (`mutool draw -c rgb -r 300`, writing RGB PNM) on photo jobs: every page a
# full-bleed 4 x 6 in image brush of a 4000 x 6000 JPEG. Ten different
# photos are made with ImageMagick; every page holds its photo under a part
# name of its own, so that no decoded-image cache helps either side. It
# prints, side by side, CPU seconds per page and peak memory (maximum
# resident set) of each, and their ratio, for 10 and for 100 pages.
#
#   scripts/bench.sh [WORKDIR]        (default build/bench)
#
# Brindle's side needs the rasterizer, so that `brindle print` draws pages.
# BRINDLE_IMAGE_CACHE_MB is passed through: set it to see its effect on
# peak memory (each photo decoded at 3/8 for a 300 dpi 4 x 6 in print holds
# about 18 MB in the cache).
set -euo pipefail
cd "$(dirname "$0")/.."

work=${1:-build/bench}
mkdir -p "$work"
for tool in convert mutool /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed (imagemagick, mupdf-tools, time)" >&2; exit 1; }
done
cmake --build build --target brindle brindle-photo-job >/dev/null

# Ten different camera-sized photos: seeded plasma fractals, which compress
# like photographs (smooth areas and fine detail), not like flat colour.
for i in $(seq 1 10); do
    photo=$work/photo$i.jpg
    [[ -s $photo ]] && continue
    convert -seed "$i" -size 1000x1500 plasma:fractal -resize 4000x6000! -attenuate 0.3 +noise Gaussian \
        -quality 90 -density 300 -units PixelsPerInch "$photo"
done

# Runs one command under /usr/bin/time, which writes its user and system
# CPU seconds and peak resident kilobytes into the file given first.
measure() {
    local out=$1
    shift
    if ! /usr/bin/time -f '%U %S %M' -o "$out" "$@" >/dev/null 2>"$out.log"; then
        echo "bench: failed: $*" >&2
        cat "$out.log" >&2
        exit 1
    fi
}

printf '%-6s | %-24s | %-24s | %-14s\n' pages 'Brindle s/page, peak MB' 'MuPDF s/page, peak MB' 'CPU, memory'
for pages in 10 100; do
    job=$work/photos-$pages.xps
    build/bin/brindle-photo-job job "$job" "$pages" "$work"/photo{1..10}.jpg
    measure "$work/brindle.time" build/bin/brindle print "$job" -o "$work/out-$pages.bin"
    measure "$work/mupdf.time" mutool draw -q -c rgb -r 300 -o "$work/page%d.pnm" "$job"
    rm -f "$work"/page*.pnm "$work/out-$pages.bin"
    read -r bu bs bk <"$work/brindle.time"
    read -r mu ms mk <"$work/mupdf.time"
    awk -v p="$pages" -v bu="$bu" -v bs="$bs" -v bk="$bk" -v mu="$mu" -v ms="$ms" -v mk="$mk" 'BEGIN {
        bc = bu + bs; mc = mu + ms
        printf "%-6d | %8.3f s %10.1f MB | %8.3f s %10.1f MB | %5.2f x %5.2f x\n",
            p, bc / p, bk / 1024, mc / p, mk / 1024, bc / mc, bk / mk }'
done
