#!/usr/bin/env bash
# Configures and builds Brindle into build/ (or build-sanitize/ with
# --sanitize: AddressSanitizer and UndefinedBehaviorSanitizer; or, with
# --fuzz, the libFuzzer programs alone into build-fuzz/, with clang and both
# sanitizers, every file instrumented for coverage).
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ ${1:-} == --sanitize ]]; then
    dir=build-sanitize
    options=(-DCMAKE_BUILD_TYPE=Debug -DBRINDLE_SANITIZE=ON)
fi

targets=()
if [[ ${1:-} == --fuzz ]]; then
    dir=build-fuzz
    # The runtime is a shared library, so the sanitizers' runtime is too;
    # the programs find it through their run path.
    sanitizers=$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")
    # -O1 with line tables only: quicker to build than -O2 -g, and still
    # gives file and line in the sanitizers' reports.
    options=(-DCMAKE_BUILD_TYPE= -DBRINDLE_SANITIZE=ON
             -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
             "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only -fsanitize=fuzzer-no-link"
             -DCMAKE_SHARED_LINKER_FLAGS=-shared-libsan
             "-DCMAKE_EXE_LINKER_FLAGS=-shared-libsan -Wl,-rpath,$sanitizers")
    targets=(--target brindle-fuzz-targets)
fi

cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
