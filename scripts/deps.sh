#!/usr/bin/env bash
# Makes sure the Debian packages for building (and with "test", for testing;
# with "package", for the Debian package; with "bench", for the benchmarks)
# are installed: installs them when
# run as root, otherwise prints the line.
set -euo pipefail
build=(g++ cmake make pkg-config libchafa-dev libglib2.0-dev)
testing=(libgtest-dev libgmock-dev libbenchmark-dev tmux python3 python3-pyte clang libclang-rt-14-dev groff-base dpkg-dev lintian)
# dpkg-shlibdeps finds the package's run-time dependencies.
packaging=(dpkg-dev)
# Only the benchmarks need these: what bvl is measured against (zstd,
# age), GNU time for its peak memory, Google Benchmark for bench/.
benchmark=(zstd age time libbenchmark-dev)
want=("${build[@]}")
[ "${1:-}" = test ] && want+=("${testing[@]}")
[ "${1:-}" = package ] && want+=("${packaging[@]}")
[ "${1:-}" = bench ] && want+=("${benchmark[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
