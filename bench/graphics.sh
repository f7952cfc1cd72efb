#!/usr/bin/env bash
# Times each of the six passes with the text progress line and with the
# graphics screen, on one random file (64 MiB), and prints the ratios.
#   bench/graphics.sh           BUILD_DIR=... ROUNDS=... SIZE_MIB=... TMPDIR=... to change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVALOR_BENCH=ON -DBREVALOR_TESTS=OFF >/dev/null
cmake --build "$build" --target graphics_bench -j"$(nproc)" >/dev/null
"$build/bench/graphics_bench" "${SIZE_MIB:-64}" "${TMPDIR:-/tmp}" "${ROUNDS:-3}"
