#!/usr/bin/env bash
# Sets everything up, checks layering and formatting, builds one clang tree with AddressSanitizer
# and UndefinedBehaviorSanitizer that holds the tests and the fuzz targets, runs the fuzz targets
# for a fixed total time, then every test. Each step reports its wall and CPU seconds.
# Slow model tests run a fixed seeded share under the sanitizers; TRELM_FULL_MODEL=1 runs them whole.
# Usage: scripts/test.sh [fuzz budget in wall seconds, default 60: the seeds and a short run of each
# target; a longer budget fuzzes deeper]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
budget=${1:-60}
jobs=$(nproc)

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT
cpu=0
cpu_now() { # user+sys seconds of every finished child of this shell, into $cpu
  times >"$timing"
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); n += a[1] * 60 + a[2] }
                       printf "%.0f", n }' "$timing")
}
step_wall=0
step_cpu=0
start_step() {
  step_wall=$SECONDS
  cpu_now
  step_cpu=$cpu
  echo "== $1"
}
end_step() {
  cpu_now
  echo "== $1: $((SECONDS - step_wall)) s wall, $((cpu - step_cpu)) s CPU"
}

start_step set-up
"$root/scripts/setup.sh" --packages
end_step set-up

start_step checks
# Folders include only from folders below them, and the sources are formatted.
python3 "$root/scripts/check_layers.py" "$root"
"$root/scripts/check_format.sh"
end_step checks

start_step build
launcher=()
if [ -n "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTRELM_FUZZ=ON -DTRELM_BENCH=OFF -DTRELM_FUZZ_BUDGET="$budget" -DTRELM_FUZZ_JOBS="$jobs" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$jobs"
end_step build

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

start_step fuzz
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R '^fuzz_'
end_step fuzz

start_step tests
# Many tests wait on servers, child programs and timeouts: two at a time per core keep them busy.
ctest --test-dir "$build" --output-on-failure -j "$((jobs * 2))" -E '^fuzz_'
end_step tests
echo "== total: $SECONDS s wall"
