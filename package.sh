#!/usr/bin/env bash
# Builds the Debian package from a Release build; CPack names the file.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh package
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DBREVALOR_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target package
