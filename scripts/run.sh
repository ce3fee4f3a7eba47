#!/usr/bin/env bash
# The main job: builds Brindle and prints the bundled sample job
# (data/sample/sample.xps, one 4 x 6 inch page with print tickets) through
# the filter module, the way the print pipeline does, then prints the trace
# of every step and, when the job succeeded, checks the output stream and
# extracts its page to build/sample-pages/page-1.jpg.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

trace=build/main-job.trace
output=build/sample.out
rm -f "$trace"
status=0
build/bin/brindle print data/sample/sample.xps -o "$output" --trace "$trace" || status=$?
echo
build/bin/brindle trace "$trace"
if ((status == 0)); then
    echo
    build/bin/brindle inspect "$output"
    pages=build/sample-pages
    rm -rf "$pages"
    mkdir -p "$pages"
    build/bin/brindle inspect "$output" --extract "$pages" >/dev/null
    echo "the printed page: $pages/page-1.jpg"
fi
exit "$status"
