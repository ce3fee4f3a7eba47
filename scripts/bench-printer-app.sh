#!/usr/bin/env bash
# The printer application's benchmark, run by hand (not in CI):
#
#  1. Ten photos sent as JPEG jobs to the printer application against the
#     same photos printed as one XPS job with `brindle print` (the median of
#     three runs): CPU seconds per page (the server and the filter processes
#     it ran, and each apart), and each side's peak resident size. The
#     photos are sent while the queue is paused, so that the server's share
#     for receiving and spooling them shows apart; then the queue is
#     resumed.
#  2. The first photo made into a 4 x 6 in page at 300 dpi, sent as a
#     ten-page PWG raster job: PAPPL receives and decodes the raster itself
#     and hands the lines over, which the server encodes. The server's CPU
#     per page.
#  3. A 4 x 6 in PWG raster page into the stream by the CUPS filter's raster
#     path, against the JPEG encoding of that page alone, in process
#     (brindle-benchmarks: medians of RUNS interleaved repetitions, 8 unless
#     set), for the photo page and for the benchmark's own page of fine
#     grain. The photo page's encoding alone is also the yardstick of 2.
#  4. The idle server's resident size with three queues.
#
#   scripts/bench-printer-app.sh [WORKDIR]      (default build/bench)
#
# The photos are scripts/bench.sh's (it makes them when they are missing).
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(realpath -m "${1:-build/bench}")
runs=${RUNS:-8}
mkdir -p "$work"
for tool in convert ipptool curl python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
cmake --build build --target brindle brindle-cups brindle-printer-app brindle-photo-job brindle-benchmarks >/dev/null
[[ -s $work/photo10.jpg ]] || scripts/bench.sh "$work" >/dev/null
job=$work/photos-10.xps
[[ -s $job ]] || build/bin/brindle-photo-job job "$job" 10 "$work"/photo{1..10}.jpg
page=$work/page-4x6
[[ -s $page.ppm ]] || convert "$work/photo1.jpg" -resize 1200x1800! "$page.ppm"
[[ -s $page.pwg ]] || scripts/pwg-from-image.py "$page.ppm" 1200 1800 300 "$page.pwg"
# Ten pages: the page repeated after the stream's sync word.
{ head -c 4 "$page.pwg"; for _ in $(seq 10); do tail -c +5 "$page.pwg"; done; } >"$work/pages-10.pwg"

# CPU seconds (user + system) of a running process with its children: its
# own, its reaped children's and those of the children still running (the
# filter processes that stay for the next job).
cpu_of() {
    local stats=("/proc/$1/stat")
    for child in $(ps --ppid "$1" -o pid=); do stats+=("/proc/$child/stat"); done
    cat "${stats[@]}" 2>/dev/null | awk '{ sum += $14 + $15 + $16 + $17 } END { printf "%.2f", sum / 100 }'
}
# The same, of the process alone.
own_cpu_of() { awk '{ printf "%.2f", ($14 + $15) / 100 }' "/proc/$1/stat"; }
rss_of() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
# Waits until the queue has printed everything sent to it.
settled() {
    for _ in $(seq 600); do
        [[ $(ls "$home/out" | wc -l) -ge $1 ]] && ! "$app" jobs -d photo | grep -qv completed && break
        sleep 0.2
    done
    sleep 1
}

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
app=$home/brindle-printer-app-bench
ln -s "$PWD/build/bin/brindle-printer-app" "$app"
port=$((20000 + RANDOM % 20000))
"$app" server -o server-port=$port -o listen-hostname=127.0.0.1 -o spool-directory="$home/spool" \
    -o state-file="$home/state" -o log-file="$home/log" -o log-level=warn &
server=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
mkdir -p "$home/out" "$home/out2" "$home/out3"
for queue in photo second third; do
    folder=$home/out; [[ $queue == second ]] && folder=$home/out2; [[ $queue == third ]] && folder=$home/out3
    "$app" add -d "$queue" -v "file://$folder" -m brindle_photo >/dev/null
done
sleep 2
idle=$(rss_of "$server")

# 1. The photos as JPEG jobs, received while the queue is paused.
for operation in Pause-Printer Resume-Printer; do
    cat >"$home/$operation.test" <<EOF
{
  OPERATION $operation
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR name requesting-user-name \$user
  STATUS successful-ok
}
EOF
done
queue_uri=ipp://127.0.0.1:$port/ipp/print/photo
ipptool "$queue_uri" "$home/Pause-Printer.test" >/dev/null
before=$(cpu_of "$server")
own_before=$(own_cpu_of "$server")
for i in $(seq 1 10); do
    "$app" submit -d photo -o print-scaling=fill "$work/photo$i.jpg" >/dev/null
done
sleep 1
received=$(cpu_of "$server")
ipptool "$queue_uri" "$home/Resume-Printer.test" >/dev/null
settled 10
after=$(cpu_of "$server")
own_after=$(own_cpu_of "$server")
# The largest peak of the filter processes that printed the ten jobs.
served=0
for child in $(ps --ppid "$server" -o pid=); do
    peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$child/status" 2>/dev/null || echo 0)
    (( ${peak:-0} > served )) && served=$peak
done

# 2. The photo page as a ten-page PWG raster job.
"$app" submit -d photo -t raster-bench "$work/pages-10.pwg" >/dev/null
settled 11
raster=$(cpu_of "$server")

"$app" shutdown >/dev/null
wait "$server" || true

# `brindle print` of the XPS job three times: the median CPU, the largest peak.
for run in 1 2 3; do
    /usr/bin/time -f '%U %S %M' -o "$work/xps.time" build/bin/brindle print "$job" -o "$work/xps.out" >/dev/null
    cat "$work/xps.time"
done | sort -n -k1 | awk '{ print $1 + $2, $3 }' | sort -n >"$work/xps.times"
read -r xcpu _ < <(sed -n 2p "$work/xps.times")
xk=$(sort -n -k2 "$work/xps.times" | tail -1 | cut -d' ' -f2)
# The filter process the printer application runs for one photo, alone.
CONTENT_TYPE=image/jpeg /usr/bin/time -f '%U %S %M' -o "$work/child.time" \
    build/bin/brindle-cups 1 bench photo 1 "print-scaling=fill" "$work/photo1.jpg" >"$work/child.out"
read -r _ _ ck <"$work/child.time"
CONTENT_TYPE=application/vnd.ms-xpsdocument /usr/bin/time -f '%U %S %M' -o "$work/child-xps.time" \
    build/bin/brindle-cups 1 bench photos 1 "" "$job" >"$work/child-xps.out"
read -r _ _ cxk <"$work/child-xps.time"
awk -v b="$before" -v r="$received" -v a="$after" -v ob="$own_before" -v oa="$own_after" -v xcpu="$xcpu" -v xk="$xk" -v ck="$ck" -v cxk="$cxk" \
    -v sk="$served" 'BEGIN {
    j = (a - b) / 10; x = xcpu / 10
    printf "10 photos as JPEG jobs: %.3f s CPU per page; as one XPS job (brindle print, the median of three): %.3f s; ratio %.2f\n", j, x, j / x
    printf "  of it, the server %.3f s and the filter processes %.3f s; the server receiving and spooling a photo (queue paused): %.3f s, %.2f of the XPS page\n",
        (oa - ob) / 10, j - (oa - ob) / 10, (r - b) / 10, (r - b) / 10 / x
    printf "peak memory: the filter process that took the ten JPEG jobs %.1f MB; the filter for one JPEG alone %.1f MB; for the XPS job %.1f MB; brindle print %.1f MB\n",
        sk / 1024, ck / 1024, cxk / 1024, xk / 1024 }'

# 3. In process, each page: PWG raster into the stream, and its encoding
# alone (milliseconds).
medians() {
    BRINDLE_BENCH_PAGE=$1 build/bin/brindle-benchmarks --benchmark_filter='PwgRaster|JpegEncodingOfThePage' \
        --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
        awk -F, '/_median"/ { name = $1; gsub(/"|_median/, "", name); printf "%s %.2f\n", name, $4 }'
}
photo_page=$(medians "$page.ppm")
grain_page=$(medians "")
encoding=$(awk '$1 == "JpegEncodingOfThePageAlone" { print $2 }' <<<"$photo_page")
awk -v before="$after" -v after="$raster" -v alone="$encoding" 'BEGIN {
    page = (after - before) / 10 * 1000
    printf "the photo page as PWG raster to the printer application: %.1f ms of the server per page; its encoding alone %.1f ms; ratio %.2f\n",
        page, alone, page / alone }'
for which in photo grain; do
    [[ $which == photo ]] && figures=$photo_page || figures=$grain_page
    awk -v which="$which" '{ ms[$1] = $2 } END {
        printf "a 4 x 6 PWG raster page into the stream (the %s page): %.1f ms; its encoding alone %.1f ms; ratio %.2f\n",
            which, ms["PwgRasterPageIntoTheStream"], ms["JpegEncodingOfThePageAlone"],
            ms["PwgRasterPageIntoTheStream"] / ms["JpegEncodingOfThePageAlone"] }' <<<"$figures"
done
echo "idle server with three queues: $idle MB resident"
