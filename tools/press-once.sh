#!/usr/bin/env bash
# Starts Ostrevan as a user would, presses its button with a real pointer
# click through the X server, saves a screenshot of the window, prints the
# memo's text, and closes the program. Runs inside tools/wine-run, which
# provides the prefix and the display.
#
#   press-once.sh <bin-dir> <screenshot.png>
# WINDOW_PROBE names the probe when it does not lie in <bin-dir>, as in an
# unpacked package.
# Exit status: the program's own, or non-zero when a step failed.
set -uo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
bin=$(cd "$1" && pwd)
shot=$2
probe_exe=${WINDOW_PROBE:-$bin/window_probe.exe}
probe() { wine "$probe_exe" "$@"; }
fail() { echo "press-once: $*" >&2; wine "$probe_exe" close >/dev/null 2>&1; exit 1; }

# Started from somewhere else than its folder: the library is found beside
# the program, not in the working directory.
(cd / && exec wine "$bin/Ostrevan.exe") &
program=$!

geometry=$(probe find 60000) || fail "the window did not appear"
read -r _ wx wy ww wh < <(grep '^window ' <<<"$geometry")
read -r _ bx by bw bh < <(grep '^button ' <<<"$geometry")
[ -n "${bx:-}" ] || fail "no button in the window: $geometry"

xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
memo=$(probe wait-lines 2 20000) || fail "the memo did not show two lines after the click: $memo"
# Let the click's repaint reach the screen before the picture is taken.
sleep 0.5
mkdir -p "$(dirname "$shot")"
import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$shot" || fail "screenshot failed"

probe close >/dev/null
wait "$program"
rc=$?
printf '%s' "$memo"
exit $rc
