#!/usr/bin/env bash
# Builds both editions of Ostrevan (32-bit in build/, 64-bit in build-x64/)
# and starts each under Wine, as a user would start it.
#
# With a display, both windows appear there, and closing both ends this
# command, failing if either program failed. Without one, each program runs
# on a private Xvfb: its button is pressed once, a screenshot of the window
# is saved as <build>/screenshots/ostrevan.png, the memo's text is printed,
# and the program is closed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh
for preset in default x64; do
  cmake --preset "$preset" >/dev/null
  # The program, the library it loads on each press, and the probe that reads
  # the window from outside when there is no display.
  cmake --build --preset "$preset" --target Ostrevan krellix window_probe
done

status=0
if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
  # No time limit: each program runs until its window is closed.
  tools/wine-run --prefix build/wineprefix --timeout 0 build/bin/Ostrevan.exe &
  first=$!
  tools/wine-run --prefix build-x64/wineprefix --timeout 0 build-x64/bin/Ostrevan.exe || status=$?
  wait "$first" || status=$?
  exit $status
fi
for tree in build build-x64; do
  shot=$tree/screenshots/ostrevan.png
  echo "== $tree"
  tools/wine-run --prefix "$tree/wineprefix" --arch "$([ "$tree" = build-x64 ] && echo win64 || echo win32)" \
    --timeout 180 tools/press-once.sh "$tree/bin" "$shot" || status=$?
  echo
  echo "screenshot: $shot"
done
exit $status
