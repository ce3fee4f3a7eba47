#!/usr/bin/env bash
# The printer application's benchmark, run by hand (not in CI):
#
#  1. Ten photos sent as JPEG jobs to the printer application against the
#     same photos printed as one XPS job with `brindle print`: CPU seconds
#     per page (the server and the filter processes it ran), and each side's
#     peak resident size.
#  2. A 4 x 6 in PWG raster page of a photo at 300 dpi (written by
#     scripts/pwg-from-image.py) encoded into the stream, by the raster path
#     that the printer application and the CUPS filter share, against the
#     JPEG encoding of that page alone (cjpeg at quality 100, 4:4:4): CPU
#     per page over RUNS runs each (20 unless set).
#  3. The idle server's resident size with three queues.
#
#   scripts/bench-printer-app.sh [WORKDIR]      (default build/bench)
#
# The photos are scripts/bench.sh's (it makes them when they are missing).
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(realpath -m "${1:-build/bench}")
runs=${RUNS:-20}
mkdir -p "$work"
for tool in convert cjpeg ipptool curl /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
cmake --build build --target brindle brindle-cups brindle-printer-app brindle-photo-job >/dev/null
[[ -s $work/photo10.jpg ]] || scripts/bench.sh "$work" >/dev/null
job=$work/photos-10.xps
[[ -s $job ]] || build/bin/brindle-photo-job job "$job" 10 "$work"/photo{1..10}.jpg

# CPU seconds (user + system) of a running process with its children: its
# own, its reaped children's and those of the children still running (the
# filter processes that stay for the next job).
cpu_of() {
    local stats=("/proc/$1/stat")
    for child in $(ps --ppid "$1" -o pid=); do stats+=("/proc/$child/stat"); done
    cat "${stats[@]}" 2>/dev/null | awk '{ sum += $14 + $15 + $16 + $17 } END { printf "%.2f", sum / 100 }'
}
rss_of() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

# 1. The photos as JPEG jobs.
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
before=$(cpu_of "$server")
for i in $(seq 1 10); do
    "$app" submit -d photo -o print-scaling=fill "$work/photo$i.jpg" >/dev/null
done
for _ in $(seq 600); do
    [[ $(ls "$home/out" | wc -l) -ge 10 ]] && ! "$app" jobs -d photo | grep -qv completed && break
    sleep 0.2
done
sleep 1
after=$(cpu_of "$server")
# The largest peak of the filter processes that printed the ten jobs.
served=0
for child in $(ps --ppid "$server" -o pid=); do
    peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$child/status" 2>/dev/null || echo 0)
    (( ${peak:-0} > served )) && served=$peak
done
"$app" shutdown >/dev/null
wait "$server" || true

/usr/bin/time -f '%U %S %M' -o "$work/xps.time" build/bin/brindle print "$job" -o "$work/xps.out" >/dev/null
read -r xu xs xk <"$work/xps.time"
# The filter process the printer application runs for one photo, alone.
CONTENT_TYPE=image/jpeg /usr/bin/time -f '%U %S %M' -o "$work/child.time" \
    build/bin/brindle-cups 1 bench photo 1 "print-scaling=fill" "$work/photo1.jpg" >"$work/child.out"
read -r _ _ ck <"$work/child.time"
CONTENT_TYPE=application/vnd.ms-xpsdocument /usr/bin/time -f '%U %S %M' -o "$work/child-xps.time" \
    build/bin/brindle-cups 1 bench photos 1 "" "$job" >"$work/child-xps.out"
read -r _ _ cxk <"$work/child-xps.time"
awk -v b="$before" -v a="$after" -v xu="$xu" -v xs="$xs" -v xk="$xk" -v ck="$ck" -v cxk="$cxk" -v sk="$served" 'BEGIN {
    j = (a - b) / 10; x = (xu + xs) / 10
    printf "10 photos as JPEG jobs: %.3f s CPU per page; as one XPS job (brindle print): %.3f s; ratio %.2f\n", j, x, j / x
    printf "peak memory: the filter process that took the ten JPEG jobs %.1f MB; the filter for one JPEG alone %.1f MB; for the XPS job %.1f MB; brindle print %.1f MB\n",
        sk / 1024, ck / 1024, cxk / 1024, xk / 1024 }'
echo "idle server with three queues: $idle MB resident"

# 2. A 4 x 6 in PWG raster page against the JPEG encoding of that page.
page=$work/page-4x6
[[ -s $page.ppm ]] || convert "$work/photo1.jpg" -resize 1200x1800! "$page.ppm"
[[ -s $page.pwg ]] || scripts/pwg-from-image.py "$page.ppm" 1200 1800 300 "$page.pwg"
/usr/bin/time -f '%U %S' -o "$work/raster.time" bash -c "for i in \$(seq $runs); do
    CONTENT_TYPE=image/pwg-raster build/bin/brindle-cups 1 bench page 1 '' '$page.pwg' >/dev/null 2>&1; done"
/usr/bin/time -f '%U %S' -o "$work/cjpeg.time" bash -c "for i in \$(seq $runs); do
    cjpeg -quality 100 -sample 1x1 -dct int '$page.ppm' >/dev/null; done"
read -r ru rs <"$work/raster.time"
read -r ju js <"$work/cjpeg.time"
awk -v n="$runs" -v ru="$ru" -v rs="$rs" -v ju="$ju" -v js="$js" 'BEGIN {
    r = (ru + rs) / n; j = (ju + js) / n
    printf "4 x 6 PWG raster page into the stream: %.3f s; its JPEG encoding alone (cjpeg): %.3f s; ratio %.2f\n",
        r, j, r / j }'
