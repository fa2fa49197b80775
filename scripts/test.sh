#!/usr/bin/env bash
# Checks layering and formatting, sets everything up, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
# Folders include only from folders below them, and the sources are formatted.
python3 "$root/scripts/check_layers.py" "$root"
"$root/scripts/check_format.sh"
"$root/scripts/setup.sh" "$build" -DTRELM_SANITIZE=ON -DTRELM_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The fuzz targets, built with clang's libFuzzer, run for half a minute each on their seeds.
"$root/scripts/fuzz.sh" 30
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
