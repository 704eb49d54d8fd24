#!/usr/bin/env bash
# Builds every edition of Ostrevan (32-bit in build/, 64-bit in build-x64/)
# and starts each under Wine, as a user would start it.
#
#   tools/run.sh [PRESET...]     (default: every edition; x86 and x64 name one)
#
# With a display, every edition's window appears there, and closing them all
# ends this command, failing if any program failed. Without one, each program
# runs on a private Xvfb: its button is pressed once, a screenshot of the
# window is saved as <build>/screenshots/ostrevan.png, the memo's text is
# printed, and the program is closed.
#
# Where this machine runs no 32-bit x86 programs (tools/runs-i386), the
# 32-bit edition is neither built nor started: a line says why and which
# command runs it in the emulated machine instead (tools/vm-run). The command
# succeeds when every edition that can run here did.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh
# Each edition with its build folder and the Wine architecture it runs in.
editions=$(python3 tools/presets.py --relative --facts preset,build-dir,wine-arch,edition . "$@")
if ! why=$(tools/runs-i386 --sentence); then
  while read -r _ tree arch edition <&3; do
    [ "$arch" = win32 ] || continue
    echo "run.sh: $edition not started. $why To run it in an emulated machine that runs 32-bit code" \
      "(its image is made on first use, several minutes): tools/vm-run --local $tree/wineprefix -- tools/run.sh $edition"
  done 3<<<"$editions"
  editions=$(awk '$3 != "win32"' <<<"$editions")
  [ -n "$editions" ] || exit 0
fi
while read -r preset _ _ _ <&3; do
  cmake --preset "$preset" >/dev/null
  # The program, the library it loads on each press, and the probe that reads
  # the window from outside when there is no display.
  cmake --build --preset "$preset" --target Ostrevan krellix window_probe
done 3<<<"$editions"

status=0
if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
  # No time limit: each program runs until its window is closed.
  pids=()
  while read -r _ tree arch _ <&3; do
    tools/wine-run --prefix "$tree/wineprefix" --arch "$arch" --timeout 0 \
      "$tree/bin/Ostrevan.exe" &
    pids+=($!)
  done 3<<<"$editions"
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  exit $status
fi
while read -r _ tree arch _ <&3; do
  shot=$tree/screenshots/ostrevan.png
  rm -f "$shot"
  echo "== $tree"
  tools/wine-run --prefix "$tree/wineprefix" --arch "$arch" \
    --timeout 180 tools/press-once.sh "$tree/bin" "$shot" || status=$?
  echo
  if [ -s "$shot" ]; then echo "screenshot: $shot"; else echo "no screenshot: the window was not seen"; fi
done 3<<<"$editions"
exit $status
