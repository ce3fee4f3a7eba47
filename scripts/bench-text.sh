#!/usr/bin/env bash
# The text benchmark, run by hand (not in CI): Brindle's whole job on the
# 33-page word-processor document of the shared corpus against MuPDF's
# render of the same pages to RGB PNM (`mutool draw -c rgb -w 1200 -h 1800`)
# plus `cjpeg -quality 100 -sample 1x1` of every render, which together do
# what Brindle's job does (draw at 300 dpi on 4 x 6 in, JPEG 4:4:4 at 100).
# It prints CPU seconds per page and peak memory (maximum resident set) of
# each side and Brindle's ratio to the sum, in one run.
#
#   scripts/bench-text.sh [DOCUMENT] [WORKDIR]
#       (defaults: ../shared/corpus/xps/SampleFromWord_1.xps, build/bench-text)
set -euo pipefail
cd "$(dirname "$0")/.."

doc=${1:-../shared/corpus/xps/SampleFromWord_1.xps}
work=${2:-build/bench-text}
mkdir -p "$work"
for tool in mutool cjpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench-text: $tool is needed (mupdf-tools, libjpeg-turbo-progs, time)" >&2; exit 1; }
done
cmake --build build --target brindle >/dev/null

# Runs one command under /usr/bin/time, which writes its user and system
# CPU seconds and peak resident kilobytes into the file given first.
measure() {
    local out=$1
    shift
    if ! /usr/bin/time -f '%U %S %M' -o "$out" "$@" >/dev/null 2>"$out.log"; then
        echo "bench-text: failed: $*" >&2
        cat "$out.log" >&2
        exit 1
    fi
}

rm -f "$work"/page*.pnm "$work"/page*.jpg
measure "$work/brindle.time" build/bin/brindle print "$doc" -o "$work/brindle.out"
measure "$work/mupdf.time" mutool draw -q -c rgb -w 1200 -h 1800 -o "$work/page%d.pnm" "$doc"
pages=$(find "$work" -maxdepth 1 -name 'page*.pnm' | wc -l)
[[ $pages -gt 0 ]] || { echo "bench-text: mutool wrote no pages" >&2; exit 1; }

# All of cjpeg's pages under one clock: each run alone takes less than the
# 10 ms that /usr/bin/time resolves, and the shell's waited-for children are
# counted. The peak is the largest single cjpeg's.
measure "$work/cjpeg.time" bash -c 'for pnm in "$1"/page*.pnm; do
    cjpeg -quality 100 -sample 1x1 -outfile "${pnm%.pnm}.jpg" "$pnm" || exit 1; done' cjpeg "$work"
read -r cu cs ck <"$work/cjpeg.time"
rm -f "$work"/page*.pnm "$work"/page*.jpg "$work/brindle.out"

read -r bu bs bk <"$work/brindle.time"
read -r mu ms mk <"$work/mupdf.time"
awk -v p="$pages" -v bu="$bu" -v bs="$bs" -v bk="$bk" -v mu="$mu" -v ms="$ms" -v mk="$mk" \
    -v cu="$cu" -v cs="$cs" -v ck="$ck" 'BEGIN {
    bc = (bu + bs) * 1000 / p; mc = (mu + ms) * 1000 / p; cc = (cu + cs) * 1000 / p
    printf "%d pages, CPU ms per page and peak MB\n", p
    printf "  Brindle print          %6.1f ms  %6.1f MB\n", bc, bk / 1024
    printf "  mutool draw            %6.1f ms  %6.1f MB\n", mc, mk / 1024
    printf "  cjpeg                  %6.1f ms  %6.1f MB\n", cc, ck / 1024
    printf "  mutool + cjpeg         %6.1f ms\n", mc + cc
    printf "  Brindle / (sum)        %6.2f x   (goal: at most 1.0 x, peak at most 60 MB)\n", bc / (mc + cc) }'
