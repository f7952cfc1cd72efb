#!/usr/bin/env bash
# Times bvl beside zstd on three files of SIZE_MIB (default 64) MiB:
# random bytes, German text and zero bytes.  For each it prints the best
# of ROUNDS (default 3) runs of bvl encrypt / decrypt on all cores and on
# one, zstd -1 / zstd -d, the ratios side by side, and bvl's peak memory.
#   bench/compare.sh            BUILD_DIR=... ROUNDS=... SIZE_MIB=... to change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-3}
size_mib=${SIZE_MIB:-64}

"$root/scripts/deps.sh" bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBREVALOR_TESTS=OFF >/dev/null
cmake --build "$build" --target bvl -j"$(nproc)" >/dev/null
bvl=$build/app/bvl/bvl

work=$(mktemp -d "${TMPDIR:-/tmp}/brevalor-compare-XXXXXX")
trap 'rm -rf "$work"' EXIT
bytes=$((size_mib << 20))
head -c "$bytes" /dev/urandom >"$work/random"
head -c "$bytes" /dev/zero >"$work/zeros"
# German prose from a fixed vocabulary, words in a seeded random order.
awk -v bytes="$bytes" 'BEGIN {
  n = split("der die das und ist nicht mit dem den von zu sich auf für eine ein im werden auch sie es " \
    "Brief Verwaltung gestern wurde über Größe Maß stritten Bürger Straße Wetter heute morgen Stadt " \
    "schön häufig Mädchen Jahr Zeit Hände Arbeit Tür öffnen schließen groß klein weiß schwarz Nacht " \
    "Frühling Sommer Herbst Winter Bäume Wälder Flüsse Berge Dörfer Straßenbahn Fahrkarte Schlüssel " \
    "Übersetzung Veröffentlichung Zusammenarbeit Gemeinde Rathaus Bürgermeister Kirche Schule Lehrer " \
    "Schülerin Prüfung Ergebnis Antwort Frage warum weil obwohl damit dass wenn als bevor nachdem " \
    "während gegen ohne durch entlang zwischen neben hinter unter vor Abend Frühstück Kaffee Kuchen", w, " ")
  srand(4711); out = 0; line = 0
  while (out < bytes) {
    s = w[int(rand() * n) + 1]
    r = rand()
    if (r < 0.08) s = s ", "; else if (r < 0.14) s = s ". "; else s = s " "
    line += length(s)
    if (line > 72) { s = s "\n"; line = 0 }
    printf "%s", s; out += length(s)
  }
}' | head -c "$bytes" >"$work/text"
printf 'geheim\n' >"$work/pw"

now() { date +%s%N; }
# Runs a command, prints "seconds peak-KiB".  Its output file is removed
# before, so that no tool is timed freeing the last round's file.
measure() {
  local s e
  rm -f "${@: -1}"
  s=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  e=$(now)
  awk -v a="$s" -v b="$e" -v m="$(cat "$work/rss")" 'BEGIN { printf "%.4f %d\n", (b - a) / 1e9, m }'
}
best() { sort -g | head -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-8s %9s %9s %9s %9s %9s %9s %9s %9s %8s\n' file enc enc/zstd 'enc 1c' '1c/zstd' \
  dec dec/zstd 'dec 1c' '1c/zstd' 'peak MiB'
for kind in random text zeros; do
  f=$work/$kind
  declare -A t=() b=()
  peak=0
  for ((i = 0; i < rounds; i++)); do
    for what in enc enc1 zenc dec dec1 zdec; do
      case $what in
        enc) r=$(measure "$bvl" encrypt --password-file "$work/pw" "$f" -o "$f.bvl") ;;
        enc1) r=$(measure taskset -c 0 "$bvl" encrypt --password-file "$work/pw" "$f" -o "$f.bvl1") ;;
        zenc) r=$(measure zstd -1 -q "$f" -o "$f.zst") ;;
        dec) r=$(measure "$bvl" decrypt --password-file "$work/pw" "$f.bvl" -o "$f.back") ;;
        dec1) r=$(measure taskset -c 0 "$bvl" decrypt --password-file "$work/pw" "$f.bvl" -o "$f.back1") ;;
        zdec) r=$(measure zstd -d -q "$f.zst" -o "$f.zback") ;;
      esac
      t[$what]+="${r% *}"$'\n'
      case $what in enc | dec) m=${r#* }; ((m > peak)) && peak=$m ;; esac
    done
  done
  for out in back back1 zback; do cmp -s "$f" "$f.$out" || { echo "$kind: $out differs" >&2; exit 1; }; done
  cmp -s "$f.bvl" "$f.bvl1" || { echo "$kind: one core gave other bytes" >&2; exit 1; }
  for what in enc enc1 zenc dec dec1 zdec; do b[$what]=$(printf '%s' "${t[$what]}" | best); done
  printf '%-8s %9s %9s %9s %9s %9s %9s %9s %9s %8s\n' "$kind" \
    "${b[enc]}" "$(ratio "${b[enc]}" "${b[zenc]}")" "${b[enc1]}" "$(ratio "${b[enc1]}" "${b[zenc]}")" \
    "${b[dec]}" "$(ratio "${b[dec]}" "${b[zdec]}")" "${b[dec1]}" "$(ratio "${b[dec1]}" "${b[zdec]}")" \
    "$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
  sizes+="$kind: $(stat -c %s "$f.bvl") bytes encrypted, zstd -1 $(stat -c %s "$f.zst"), zstd -1 ${b[zenc]} s, zstd -d ${b[zdec]} s"$'\n'
  unset t
  rm -f "$f".*
done
echo "seconds, best of $rounds; ratios are bvl / zstd (goal: random <= 1.5, text and zeros < 1)"
printf '%s' "$sizes"
