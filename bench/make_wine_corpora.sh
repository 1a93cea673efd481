#!/usr/bin/env bash
# Two benchmark corpora from the Wine DLLs that the Windows tests install
# (libwine), copied into the build folder:
#   build/cache/pe-corpus-mid   the PE files of 100 KB to 2 MB: about 0.5 MB
#                               on average, like a program folder
#   build/cache/pe-corpus-wine  every .dll, .exe and .sys: every file has an
#                               extension the scan settings list, so a page
#                               scan and zuvoscan judge the same files
#
#   bench/make_wine_corpora.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${1:-$ROOT/build}/cache"
WINE_DIR=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
[[ -d "$WINE_DIR" ]] || { echo "make_wine_corpora: $WINE_DIR missing (scripts/setup.sh --all installs Wine)" >&2; exit 2; }
for name in pe-corpus-mid pe-corpus-wine; do rm -rf "${CACHE:?}/$name"; mkdir -p "$CACHE/$name"; done
find "$WINE_DIR" -type f -size +100k -size -2000k -exec cp -t "$CACHE/pe-corpus-mid" {} +
find "$WINE_DIR" -type f \( -name '*.dll' -o -name '*.exe' -o -name '*.sys' \) \
  -exec cp -t "$CACHE/pe-corpus-wine" {} +
for name in pe-corpus-mid pe-corpus-wine; do
  find "$CACHE/$name" -type f -printf '%s\n' |
    awk -v n="$name" '{s += $1; c++} END {printf "%s: %d files, %.1f MB, %.2f MB on average\n", n, c, s / 1e6, s / c / 1e6}'
done
