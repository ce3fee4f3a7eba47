#!/usr/bin/env bash
# The main job: builds Brindle and runs the filter module the way the print
# pipeline does, with a trace of every step printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

trace=build/main-job.trace
rm -f "$trace"
build/bin/brindle module --trace "$trace"
echo
build/bin/brindle trace "$trace"
