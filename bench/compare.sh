#!/usr/bin/env bash
# Times bvl beside zstd -1 / zstd -d and age (one recipient key, default
# settings) on three files of SIZE_MIB (default 64) MiB: random bytes,
# German text and zero bytes, on 1, 2 and 4 cores and on all of them (each
# tool pinned with taskset to the same cores), and prints every time and
# ratio in one table: the best of ROUNDS (default 3) runs, and bvl's peak
# memory.  The last lines say which goal each ratio meets.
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
age-keygen -o "$work/key" 2>/dev/null
recipient=$(age-keygen -y "$work/key")

# The cores this script may use; the lines take the first 1, 2 and 4 of
# them, and all.
mapfile -t allowed < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
all=${#allowed[@]}
lines=()
for n in 1 2 4; do ((n < all)) && lines+=("$n"); done
lines+=("$all")
cpus() { local IFS=,; echo "${allowed[*]:0:$1}"; }

now() { date +%s%N; }
# Runs a command on the given cores, prints "seconds peak-KiB".  Its output
# file (the second argument) is removed before, so that no tool is timed
# freeing the last round's file.
measure() {
  local cores=$1 s e
  rm -f "$2"
  shift 2
  s=$(now)
  taskset -c "$cores" /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
  e=$(now)
  awk -v a="$s" -v b="$e" -v m="$(cat "$work/rss")" 'BEGIN { printf "%.4f %d\n", (b - a) / 1e9, m }'
}
best() { sort -g | head -n1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Other work on the machine moves every time: the load is printed with the
# table, so that a run can be judged.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
tools=(enc zenc aenc dec zdec adec)
printf '%5s %-7s | %7s %7s %7s %6s %6s | %7s %7s %7s %6s %6s | %5s\n' cores file 'bvl' 'zstd-1' age \
  '/zstd' '/age' 'bvl -d' 'zstd-d' 'age -d' '/zstd' '/age' 'MiB'
verdicts=()
for cores in "${lines[@]}"; do
  set_=$(cpus "$cores")
  for kind in random text zeros; do
    f=$work/$kind
    declare -A t=() b=()
    peak=0
    for ((i = 0; i < rounds; i++)); do
      for what in "${tools[@]}"; do
        case $what in
          enc) r=$(measure "$set_" "$f.bvl" "$bvl" encrypt --password-file "$work/pw" "$f" -o "$f.bvl") ;;
          zenc) r=$(measure "$set_" "$f.zst" zstd -1 -q "$f" -o "$f.zst") ;;
          aenc) r=$(measure "$set_" "$f.age" age -r "$recipient" -o "$f.age" "$f") ;;
          dec) r=$(measure "$set_" "$f.back" "$bvl" decrypt --password-file "$work/pw" "$f.bvl" -o "$f.back") ;;
          zdec) r=$(measure "$set_" "$f.zback" zstd -d -q "$f.zst" -o "$f.zback") ;;
          adec) r=$(measure "$set_" "$f.aback" age -d -i "$work/key" -o "$f.aback" "$f.age") ;;
        esac
        t[$what]+="${r% *}"$'\n'
        case $what in enc | dec) m=${r#* }; ((m > peak)) && peak=$m ;; esac
      done
    done
    for out in back zback aback; do cmp -s "$f" "$f.$out" || { echo "$kind: $out differs" >&2; exit 1; }; done
    for what in "${tools[@]}"; do b[$what]=$(printf '%s' "${t[$what]}" | best); done
    ez=$(ratio "${b[enc]}" "${b[zenc]}") ea=$(ratio "${b[enc]}" "${b[aenc]}")
    dz=$(ratio "${b[dec]}" "${b[zdec]}") da=$(ratio "${b[dec]}" "${b[adec]}")
    mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
    printf '%5s %-7s | %7.3f %7.3f %7.3f %6s %6s | %7.3f %7.3f %7.3f %6s %6s | %5s\n' "$cores" "$kind" \
      "${b[enc]}" "${b[zenc]}" "${b[aenc]}" "$ez" "$ea" "${b[dec]}" "${b[zdec]}" "${b[adec]}" "$dz" "$da" "$mib"
    # The goals: against zstd on one core and on all (4 or more), against
    # age on two cores and on all; peak memory under 32 MiB everywhere.
    goal() { awk -v r="$2" -v g="$3" -v op="$4" 'BEGIN { ok = op == "<" ? r < g : r <= g; exit !ok }' &&
      verdicts+=("met      $1 $2 (goal $4 $3)") || verdicts+=("NOT MET  $1 $2 (goal $4 $3)"); }
    limit=1.0 op='<='
    [ "$kind" = random ] && limit=2.5
    if ((cores == 1)); then
      goal "1 core $kind enc/zstd" "$ez" "$limit" "$op"
      goal "1 core $kind dec/zstd" "$dz" "$limit" "$op"
    fi
    if ((cores == all && all >= 4)); then
      if [ "$kind" = random ]; then limit=1.2 op='<='; else limit=0.8 op='<'; fi
      goal "all cores $kind enc/zstd" "$ez" "$limit" "$op"
      goal "all cores $kind dec/zstd" "$dz" "$limit" "$op"
    fi
    if ((cores == 2 || (cores == all && all >= 4))); then
      goal "$cores cores $kind enc/age" "$ea" 1 '<'
      goal "$cores cores $kind dec/age" "$da" 1 '<'
    fi
    goal "$cores cores $kind peak MiB" "$mib" 32 '<'
    unset t
    rm -f "$f".*
  done
done
echo "seconds, best of $rounds; /zstd and /age are bvl's time over theirs; MiB is bvl's peak memory"
echo "$(nproc) cores ($all usable), $(lscpu | sed -n 's/^Model name: *//p'), $size_mib MiB files"
echo "load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${verdicts[@]}"
