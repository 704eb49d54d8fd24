#!/usr/bin/env bash
# Runs a test program with the screen at another resolution. Runs inside
# tools/wine-run, so Wine's prefix (one kept for this resolution) is set.
#
#   at-dpi.sh <pixels-per-inch> program.exe [args...]
#
# Systems that virtualise the resolution (Windows Vista and later, Wine 10)
# show it only to a process that declares DPI awareness; the test program
# declares it when FORMS_TEST_DPI_AWARE is set, and checks that it got the
# resolution it was started for (FORMS_TEST_DPI).
set -euo pipefail
dpi=$1
shift
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
  >/dev/null 2>&1 </dev/null
export FORMS_TEST_DPI=$dpi FORMS_TEST_DPI_AWARE=1
exec wine "$@"
