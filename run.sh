#!/usr/bin/env bash
# Builds the program (Release) and starts it in this terminal.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBREVALOR_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target brevalor
exec build/release/app/brevalor "$@"
