#!/usr/bin/env bash
# Builds what is missing and runs every benchmark under Wine, one after the
# other, for each edition (x86 in build/, x64 in build-x64/), then prints one
# table with the editions side by side and writes the figures as JSON to
# build/bench/results.json, with a copy named by the time of the run, so two
# runs or two commits can be compared. The previous results.json, when there
# is one, shows in the table's last columns.
#
#   tools/bench.sh [--presses N] [PRESET...]
#
# N presses for the resource check (10000); each PRESET is one edition
# (default: every configure preset, default and x64; x86 names default).
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "${BASH_SOURCE[0]}")/.."
presses=10000
presets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --presses) presses=$2; shift 2 ;;
    -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    -*) echo "usage: tools/bench.sh [--presses N] [PRESET...]" >&2; exit 2 ;;
    *) presets+=("$1"); shift ;;
  esac
done
# Each edition asked for (all by default), with its build folder.
runs=$(python3 tools/presets.py --relative . "${presets[@]}")
# The 32-bit edition where this machine runs no 32-bit x86 program: only an
# emulated machine could run it, and figures taken there would say nothing
# of the code.
if ! why=$(tools/runs-i386 --sentence); then
  arches=$(python3 tools/presets.py --facts preset,wine-arch .)
  keep=
  while read -r preset tree edition; do
    if [ "$(awk -v p="$preset" '$1 == p { print $2 }' <<<"$arches")" = win32 ]; then
      echo "bench.sh: $edition is not measured. $why Benchmarks are not taken in an emulated machine, whose figures would mean nothing."
    else
      keep+="$preset $tree $edition"$'\n'
    fi
  done <<<"$runs"
  runs=${keep%$'\n'}
  [ -n "$runs" ] || exit 0
fi

tools/setup.sh
out=build/bench
mkdir -p "$out"
stamp=$(date -u +%Y%m%dT%H%M%SZ)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
start=$(date +%s)
editions=()
# The list comes in on its own descriptor: Wine and CMake inherit stdin.
while read -r preset tree edition <&3; do
  # The edition's logs go to build/bench/<edition>/.
  editions+=("$edition")
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target runtime_bench press_bench startup_bench
  mkdir -p "$out/$edition"
  for run in "runtime_bench" "press_bench 300 $presses 400" "startup_bench 150"; do
    set -- $run
    echo "== $edition: $*" >&2
    tools/wine-run --timeout 900 "$tree/bin/$1.exe" "${@:2}" | tee "$out/$edition/$1.log" |
      grep --line-buffered -v '^FIGURE \|^VALUE ' >&2
  done
done 3<<<"$runs"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
seconds=$(( $(date +%s) - start ))

python3 tools/bench_report.py "$out" "$stamp" "$seconds" "$load_before" "$load_after" "${editions[@]}"
