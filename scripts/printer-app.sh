#!/usr/bin/env bash
# Builds Brindle, starts the printer application in the background on
# localhost (port 8631, or PORT) with its state, spool and log in
# build/printer-app/, and adds the queue "photo" on a file device whose
# outputs land in build/printer-app/out/ (one file per job, named after the
# job). `scripts/printer-app.sh stop` ends it.
set -euo pipefail
cd "$(dirname "$0")/.."

app=build/bin/brindle-printer-app
home=$PWD/build/printer-app
if [[ ${1:-} == stop ]]; then
    exec "$app" shutdown
fi

scripts/setup.sh
scripts/build.sh
port=${PORT:-8631}
mkdir -p "$home/out"
"$app" server -o server-port="$port" -o spool-directory="$home/spool" -o state-file="$home/state" \
    -o log-file="$home/log" -o log-level=info >"$home/console" 2>&1 &
for _ in $(seq 50); do
    curl -s -o /dev/null "http://localhost:$port/" && break
    sleep 0.1
done
if ! "$app" printers | grep -qx photo; then
    "$app" add -d photo -v "file://$home/out" -m brindle_photo
fi
cat <<TEXT
The printer application runs: ipp://localhost:$port/ipp/print/photo, web pages at http://localhost:$port/
  $app submit -d photo -o media=na_5x7_5x7in data/sample/sample.xps
  build/bin/brindle inspect $home/out/sample.xps.prn
  scripts/printer-app.sh stop
TEXT
