#!/usr/bin/env bash
# Times the cipher's three passes beside plain buffered I/O of the same
# bit-text and beside gzip -1, on one 64 MiB random file, and prints the
# ratios.  Each figure is the best of ROUNDS runs (default 3).
#   bench/compare.sh            BUILD_DIR=... ROUNDS=... SIZE_MIB=... to change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-3}
size_mib=${SIZE_MIB:-64}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVALOR_BENCH=ON -DBREVALOR_TESTS=OFF >/dev/null
cmake --build "$build" --target chain_bench -j"$(nproc)" >/dev/null
chain=$build/bench/chain_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/brevalor-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((size_mib << 20)) /dev/urandom >"$work/plain"

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

enc=() dec=() io=() gz=() gunz=()
for ((i = 0; i < rounds; i++)); do
  enc+=("$("$chain" encrypt "$work/plain" "$work/enc" "$work/tmp" 4711 2>>"$work/laps")")
  dec+=("$("$chain" decrypt "$work/enc" "$work/dec" "$work/tmp" 4711 2>>"$work/laps")")
  io+=("$("$chain" plainio "$work/plain" "$work/bits" 2>/dev/null)")
  rm -f "$work/bits" "$work/tmp"
  s=$(now); gzip -1 -c "$work/plain" >"$work/plain.gz"; e=$(now); gz+=("$(seconds "$s" "$e")")
  s=$(now); gzip -d -c "$work/plain.gz" >"$work/plain.back"; e=$(now); gunz+=("$(seconds "$s" "$e")")
done
cmp -s "$work/plain" "$work/dec" || { echo "decryption did not give the file back" >&2; exit 1; }

E=$(best "${enc[@]}") D=$(best "${dec[@]}") I=$(best "${io[@]}") G=$(best "${gz[@]}") U=$(best "${gunz[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "file: $size_mib MiB random, best of $rounds; encrypted $(stat -c %s "$work/enc") bytes"
printf '%-44s %8s s\n' "three-pass encryption, no display" "$E" \
  "three-pass decryption, no display" "$D" \
  "bit-text written and read back (plain I/O)" "$I" \
  "gzip -1" "$G" \
  "gzip -d" "$U"
printf '%-44s %8s   (target <= 2)\n' "encryption / plain bit-text I/O" "$(ratio "$E" "$I")"
printf '%-44s %8s   (target <= 1)\n' "encryption / gzip -1" "$(ratio "$E" "$G")"
echo "per pass (every round): $(tr '\n' ' ' <"$work/laps")"
printf '%-44s %8s\n' "decryption / plain bit-text I/O" "$(ratio "$D" "$I")" \
  "decryption / gzip -1" "$(ratio "$D" "$G")" \
  "decryption / gzip -d" "$(ratio "$D" "$U")"
