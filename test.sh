#!/usr/bin/env bash
# Builds everything in Debug with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test: unit, screen, pass, fuzz-corpus and end-to-end.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh test
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DBREVALOR_SANITIZE=ON -DBREVALOR_WERROR=$werror >/dev/null
cmake --build build/debug -j"$(nproc)"
ctest --test-dir build/debug --output-on-failure -j"$(nproc)" -LE slow
