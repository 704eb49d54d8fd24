#!/usr/bin/env bash
# Builds Ostrevan and starts it under Wine, as a user would start it.
#
# With a display, the window appears there, and closing it ends this command
# with the program's exit status. Without one, the program runs on a private
# Xvfb: its button is pressed once, a screenshot of the window is saved as
# build/screenshots/ostrevan.png, the memo's text is printed, and the program
# is closed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh
cmake --preset default >/dev/null
# The program, the library it loads on each press, and the probe that reads
# the window from outside when there is no display.
cmake --build --preset default --target Ostrevan krellix window_probe

if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
  # No time limit: the program runs until its window is closed.
  exec tools/wine-run --prefix build/wineprefix --timeout 0 build/bin/Ostrevan.exe
fi
shot=build/screenshots/ostrevan.png
status=0
tools/wine-run --prefix build/wineprefix --timeout 180 tools/press-once.sh build/bin "$shot" || status=$?
echo
echo "screenshot: $shot"
exit $status
