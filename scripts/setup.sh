#!/usr/bin/env bash
# Installs every Debian package the project needs (only what is missing), then builds.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
#        scripts/setup.sh --packages   (installs only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl
  libxml2-dev libxml2-utils libxmlsec1-dev libxmlsec1-openssl xmlsec1
  zlib1g-dev libbz2-dev bzip2 libcurl4-openssl-dev curl
  libsqlite3-dev sqlite3
  python3 python3-stdnum gzip zip unzip
  tzdata python3-dateutil
  # The definitions localedef compiles a Brazilian locale from, for the decimal-comma tests.
  locales
  libgmime-3.0-dev python3-aiosmtpd
  clang libclang-rt-14-dev clang-format lld
  # DejaVu Sans draws the characters beyond Latin (emoji included) that reports may print.
  libcairo2-dev libpango1.0-dev libgdk-pixbuf-2.0-dev fonts-liberation fonts-dejavu-core
  poppler-utils zbar-tools
  uuid-dev
  softhsm2 opensc p11-kit-modules libp11-kit-dev
  # Qt 6 Widgets, PrintSupport and Test; libqt6gui6 carries the offscreen and xcb platforms.
  qt6-base-dev libqt6widgets6 libqt6printsupport6 libqt6test6 libqt6gui6 qt6-qpa-plugins
  libx11-dev libxkbcommon-dev xvfb xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "${1:-}" = "--packages" ] && exit 0

build=${1:-"$root/build"}
shift || true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
