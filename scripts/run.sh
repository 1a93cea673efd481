#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts the program.
# Arguments are passed on to it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" --target zuvo -j"$(nproc)"
exec "$ROOT/build/bin/zuvo" "$@"
