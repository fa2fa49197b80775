#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs them side by side, one per
# core, for a total wall time shared among them, seeded with the XML fixtures of the fiscal tests.
# A finding fails the run and leaves its input as crash-* / leak-* / timeout-* in <build>/fuzz/.
# Usage: scripts/fuzz.sh [total seconds, default 240] [build-dir, default build-fuzz]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
budget=${1:-240}
build=${2:-"$root/build-fuzz"}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRELM_FUZZ=ON -DTRELM_BENCH=OFF -DTRELM_FUZZ_BUDGET="$budget" -DTRELM_FUZZ_JOBS="$jobs" >/dev/null
cmake --build "$build" --parallel "$jobs" --target fuzz_all
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "^fuzz_"
