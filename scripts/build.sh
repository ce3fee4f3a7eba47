#!/usr/bin/env bash
# Configures and builds Brindle into build/ (or build-sanitize/ with
# --sanitize: AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ ${1:-} == --sanitize ]]; then
    dir=build-sanitize
    options=(-DCMAKE_BUILD_TYPE=Debug -DBRINDLE_SANITIZE=ON)
fi

cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
