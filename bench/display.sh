#!/usr/bin/env bash
# Times the three passes of both directions with the text progress line and
# without a display, on one random file (64 MiB), and prints the ratios.
#   bench/display.sh            BUILD_DIR=... ROUNDS=... SIZE_MIB=... to change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVALOR_BENCH=ON -DBREVALOR_TESTS=OFF >/dev/null
cmake --build "$build" --target display_bench -j"$(nproc)" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/brevalor-display-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((${SIZE_MIB:-64} << 20)) /dev/urandom >"$work/plain"
"$build/bench/display_bench" "$work/plain" "$work" "${ROUNDS:-3}"
cmp -s "$work/plain" "$work/dec" || { echo "decryption did not give the file back" >&2; exit 1; }
