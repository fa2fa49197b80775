#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in their own build folder and runs
# each for a bounded time (side by side, one per core), seeded with the XML fixtures of the fiscal tests. A finding fails the
# run and leaves its input as crash-* / leak-* / timeout-* in <build>/fuzz/.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [build-dir, default build-fuzz]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-"$root/build-fuzz"}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRELM_FUZZ=ON -DTRELM_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R "^fuzz_"
