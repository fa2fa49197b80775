#!/usr/bin/env bash
# Sets everything up and builds. The workstation program is started here once it exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"
if [ -x "$root/build/app/TrelmCTe" ]; then
  exec "$root/build/app/TrelmCTe" "$@"
fi
echo "Build complete. The workstation program is not part of the system yet."
