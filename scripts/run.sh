#!/usr/bin/env bash
# Sets everything up, builds and starts the workstation program.
#   TRELMCTE_DATA_DIR   the data root (documents, schemas, PDFs); by default
#                       $XDG_DATA_HOME/TrelmCTe, that is ~/.local/share/TrelmCTe.
# On the first start the data root's "Schemas" folder is filled from ../shared/schemas when that
# folder is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run: the program is built at $root/build/app/TrelmCTe; start it from a graphical session," >&2
  echo "run: or with a virtual one: xvfb-run $root/build/app/TrelmCTe" >&2
  exit 1
fi

data=${TRELMCTE_DATA_DIR:-}
if [ -z "$data" ]; then
  xdg=${XDG_DATA_HOME:-}
  case "$xdg" in /*) ;; *) xdg="$HOME/.local/share" ;; esac
  data="$xdg/TrelmCTe"
fi
schemas="$data/Schemas"
shared="$root/../shared/schemas/PL_CTe_300"
if [ ! -d "$schemas" ] && [ -d "$shared" ]; then
  mkdir -p "$data"
  chmod 700 "$data"
  mkdir -p "$schemas"
  cp -p "$shared"/*.xsd "$schemas"/
  echo "run: official schemas copied from $shared to $schemas"
fi

exec "$root/build/app/TrelmCTe" "$@"
