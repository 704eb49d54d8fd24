#!/usr/bin/env bash
# Runs a test program with the screen at another resolution. Runs inside
# tools/wine-run, so Wine's prefix (one kept for this resolution) is set.
#
#   at-dpi.sh <pixels-per-inch> program.exe [args...]
set -euo pipefail
dpi=$1
shift
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
  >/dev/null 2>&1 </dev/null
# The program checks that it got the resolution it was started for.
export FORMS_TEST_DPI=$dpi
exec wine "$@"
