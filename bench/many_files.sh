#!/usr/bin/env bash
# Times bvl on many small files against one large file of the same bytes:
# FILES (default 10000) files of 4 KiB in one folder, encrypted with -r,
# tested with -r and decrypted with -r, beside one file of FILES x 4 KiB
# (40 MiB), encrypted, tested and decrypted.  Prints the best of ROUNDS
# (default 3) runs of each and the ratio small/large; the goal is a ratio
# of at most 1.5.  Beside them the file system's own floor, measured in the
# same run and folder on as many threads as there are cores (bench/
# FileFloor.cpp): for encryption and decryption each small file read and
# made anew beside the others as bvl makes its results, for the test each
# read; and bvl's time over that floor.
#   bench/many_files.sh         BUILD_DIR=... ROUNDS=... FILES=... to change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-3}
files=${FILES:-10000}

"$root/scripts/deps.sh" bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVALOR_TESTS=OFF -DBREVALOR_BENCH=ON >/dev/null
cmake --build "$build" --target bvl file_floor -j"$(nproc)" >/dev/null
bvl=$build/app/bvl/bvl
floor=$build/bench/file_floor

work=$(mktemp -d "${TMPDIR:-/tmp}/brevalor-many-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'geheim\n' >"$work/pw"
# Text-like bytes, each small file different: the large file is their
# concatenation, so both runs see the same data.
mkdir "$work/small"
awk -v files="$files" 'BEGIN {
  n = split("der die das und ist nicht mit dem den von zu sich auf eine Brief Stadt Jahr Zeit Arbeit " \
    "Tür groß klein Nacht Sommer Winter Schule Frage Antwort Abend Kaffee Kuchen Straße Bürger", w, " ")
  srand(4711)
  for (f = 0; f < files; f++) {
    s = ""
    while (length(s) < 4096) s = s w[int(rand() * n) + 1] (rand() < 0.1 ? ".\n" : " ")
    printf "%s", substr(s, 1, 4096)
  }
}' >"$work/large"
split -b 4096 -a 5 -d "$work/large" "$work/small/f"
[ "$(ls "$work/small" | wc -l)" -eq "$files" ] || { echo "split gave a wrong count" >&2; exit 1; }

now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'; }
best() { sort -g | head -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
clean() { find "$work/small" -name '*.bvl' -delete; rm -f "$work/large.bvl"; }

declare -A t=()
for ((i = 0; i < rounds; i++)); do
  clean
  # The floor in the state the encryption meets: the sources alone.
  s=$(now); "$floor" copy "$work/small" .copy; e=$(now)
  t[make_floor]+="$(seconds "$s" "$e")"$'\n'
  find "$work/small" -name '*.copy' -delete
  s=$(now); "$bvl" encrypt -q -r --password-file "$work/pw" "$work/small"; e=$(now)
  t[enc_small]+="$(seconds "$s" "$e")"$'\n'
  s=$(now); "$bvl" encrypt -q --password-file "$work/pw" "$work/large"; e=$(now)
  t[enc_large]+="$(seconds "$s" "$e")"$'\n'
  # Decryption writes beside each .bvl the name it came from: the sources
  # go aside first, so that the folder test and decrypt walk holds the
  # 10 000 encrypted files only.
  mkdir -p "$work/plain"
  find "$work/small" -type f ! -name '*.bvl' -exec mv -t "$work/plain" {} +
  mv "$work/large" "$work/large.plain"
  s=$(now); "$floor" read "$work/small"; e=$(now)
  t[read_floor]+="$(seconds "$s" "$e")"$'\n'
  s=$(now); "$bvl" test -q -r --password-file "$work/pw" "$work/small"; e=$(now)
  t[test_small]+="$(seconds "$s" "$e")"$'\n'
  s=$(now); "$bvl" test -q --password-file "$work/pw" "$work/large.bvl"; e=$(now)
  t[test_large]+="$(seconds "$s" "$e")"$'\n'
  s=$(now); "$bvl" decrypt -q -r --password-file "$work/pw" "$work/small"; e=$(now)
  t[dec_small]+="$(seconds "$s" "$e")"$'\n'
  s=$(now); "$bvl" decrypt -q --password-file "$work/pw" "$work/large.bvl"; e=$(now)
  t[dec_large]+="$(seconds "$s" "$e")"$'\n'
  cmp -s "$work/large" "$work/large.plain" || { echo "decryption gave other bytes" >&2; exit 1; }
  diff -rq --exclude='*.bvl' "$work/small" "$work/plain" >/dev/null || { echo "decryption gave other files" >&2; exit 1; }
  rm -f "$work/large.plain"
  rm -rf "$work/plain"
done

printf '%-8s %12s %12s %8s %10s %8s\n' "" "$files x 4KiB" "1 x $((files * 4 / 1024)) MiB" ratio floor "/floor"
for what in enc dec test; do
  small=$(printf '%s' "${t[${what}_small]}" | best)
  large=$(printf '%s' "${t[${what}_large]}" | best)
  [ "$what" = test ] && f=read_floor || f=make_floor
  low=$(printf '%s' "${t[$f]}" | best)
  printf '%-8s %11ss %11ss %8s %9ss %8s\n' "$what" "$small" "$large" "$(ratio "$small" "$large")" "$low" \
    "$(ratio "$small" "$low")"
done
echo "floor: enc and dec, each small file read and made anew beside the others; test, each read" \
  "($(nproc) threads)"
