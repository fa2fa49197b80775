#!/usr/bin/env bash
# Fails when a tracked C++ source differs from what clang-format makes of it (.clang-format).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z -- '*.h' '*.hpp' '*.cpp' '*.cc' '*.c' | xargs -0 -r clang-format --dry-run --Werror
echo "format: ok"
