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
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh
# Each edition with its build folder and the Wine architecture it runs in.
editions=$(python3 tools/presets.py --relative --facts preset,build-dir,wine-arch . "$@")
while read -r preset _ _ <&3; do
  cmake --preset "$preset" >/dev/null
  # The program, the library it loads on each press, and the probe that reads
  # the window from outside when there is no display.
  cmake --build --preset "$preset" --target Ostrevan krellix window_probe
done 3<<<"$editions"

status=0
if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
  # No time limit: each program runs until its window is closed.
  pids=()
  while read -r _ tree arch <&3; do
    tools/wine-run --prefix "$tree/wineprefix" --arch "$arch" --timeout 0 \
      "$tree/bin/Ostrevan.exe" &
    pids+=($!)
  done 3<<<"$editions"
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  exit $status
fi
while read -r _ tree arch <&3; do
  shot=$tree/screenshots/ostrevan.png
  echo "== $tree"
  tools/wine-run --prefix "$tree/wineprefix" --arch "$arch" \
    --timeout 180 tools/press-once.sh "$tree/bin" "$shot" || status=$?
  echo
  echo "screenshot: $shot"
done 3<<<"$editions"
exit $status
