#!/usr/bin/env bash
# Builds Brindle and runs every test, first in the normal build, then in the
# build with AddressSanitizer and UndefinedBehaviorSanitizer, where any
# report fails the run; then builds, installs, uses and purges the Debian
# packages (scripts/package-test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for variant in "" --sanitize; do
    scripts/build.sh $variant
    dir=build
    [[ -n $variant ]] && dir=build-sanitize
    echo "== tests (${dir})"
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
done

# The libFuzzer programs must build with clang; their seeds ran above as the
# *-replay tests of both builds.
echo "== fuzz targets (build-fuzz)"
scripts/build.sh --fuzz

# The Debian packages, built from the source and used as installed.
echo "== packages"
scripts/package-test.sh
