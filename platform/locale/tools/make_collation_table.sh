#!/bin/sh
# Regenerates ../CollationTable.inc from the installed ICU (libicu-dev). The table is committed;
# regenerate only on purpose: changing it reorders the keys of existing database files.
# With "sort FILE" it writes FILE's lines in ICU's root order instead (the expected order of a
# test word list).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -std=c++17 -O1 -o "$work/gen" "$here/make_collation_table.cpp" $(pkg-config --cflags --libs icu-i18n)
if [ "${1:-}" = sort ]; then
  "$work/gen" sort < "$2"
  exit 0
fi
"$work/gen" > "$work/table.inc"
mv "$work/table.inc" "$here/../CollationTable.inc"
