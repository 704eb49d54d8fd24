#!/usr/bin/env bash
# Builds Ostrevan and starts it under Wine, as a user would start it. On a
# machine with a display the window appears there; closing it ends this
# command with the program's exit status.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh
cmake --preset default >/dev/null
# The program and the library it loads on each press; nothing else.
cmake --build --preset default --target Ostrevan krellix
# No time limit: the program runs until its window is closed.
exec tools/wine-run --timeout 0 build/bin/Ostrevan.exe
