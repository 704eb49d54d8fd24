#!/usr/bin/env bash
# Starts Ostrevan as a user would, presses its button with a real pointer
# click through the X server, and reports what the press did, whatever the
# library beside the program does: the memo's text once the press is over
# (two messages, a returned value and two empty lines, nothing at all...),
# printed as it is, and the program's exit code. Saves a screenshot of the
# window after the press, and closes the program if it is still running.
# Runs inside tools/wine-run, which provides the prefix and the display.
#
#   press-once.sh <bin-dir> <screenshot.png>
#
# <bin-dir> holds Ostrevan.exe and the library to try, as Krellix_div0.DLL.
# WINDOW_PROBE names the probe when it does not lie in <bin-dir>, as in an
# unpacked package. A line on standard error says how the press ended.
# Exit status: the program's own, or non-zero when a step failed (the window
# did not appear, the program did not end when closed).
set -uo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
bin=$(cd "$1" && pwd)
shot=$2
probe_exe=${WINDOW_PROBE:-$bin/window_probe.exe}
probe() { wine "$probe_exe" "$@"; }
# The memo's text as it is, on lines of its own: the status line that follows
# on standard error starts a line whatever the text ends with.
show_memo() {
  printf '%s' "$memo"
  [ -z "$memo" ] || [ "${memo: -1}" = $'\n' ] || echo
}
fail() { echo "press-once: $*" >&2; wine "$probe_exe" close >/dev/null 2>&1; exit 1; }

# Started from somewhere else than its folder: the library is found beside
# the program, not in the working directory.
(cd / && exec wine "$bin/Ostrevan.exe") &
program=$!

geometry=$(probe find 60000) || fail "the window did not appear"
read -r _ wx wy ww wh < <(grep '^window ' <<<"$geometry")
read -r _ bx by bw bh < <(grep '^button ' <<<"$geometry")
[ -n "${bx:-}" ] || fail "no button in the window: $geometry"

before=$(probe memo) || fail "could not read the memo"
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
# The press runs on the window's own thread, which answers the probe only
# between messages: the memo is read once it has changed, and again until
# two readings agree. A library that ends the program ends the wait too.
memo=$before
gone=0
changed=0
read_memo() {  # sets now; 0: read, 3: the window is busy, other: it is gone
  now=$(probe memo 2>/dev/null)
}
deadline=$((SECONDS + 30))
while [ $SECONDS -lt $deadline ]; do
  kill -0 "$program" 2>/dev/null || { gone=1; break; }
  read_memo
  case $? in
    0) if [ $changed = 1 ] && [ "$now" = "$memo" ]; then break; fi
       [ "$now" = "$before" ] || changed=1
       memo=$now ;;
    3) ;;
    *) gone=1; break ;;
  esac
  sleep 0.3
done
[ $gone = 1 ] || [ $changed = 1 ] ||
  echo "press-once: the memo did not change within 30 s of the click" >&2

if [ $gone = 0 ]; then
  # Let the click's repaint reach the screen before the picture is taken.
  sleep 0.5
  mkdir -p "$(dirname "$shot")"
  import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$shot" || fail "screenshot failed"
  probe close >/dev/null
  for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$program" 2>/dev/null; then
    show_memo
    echo "press-once: the program did not end within 10 s of closing its window (is a box open?)" >&2
    kill "$program" 2>/dev/null
    exit 1
  fi
fi
wait "$program"
rc=$?
show_memo
lines=$(printf '%s' "$memo" | grep -c '' || true)
if [ $gone = 1 ]; then how="ended by itself during the press"; else how="closed after the press"; fi
echo "press-once: the memo holds $lines line(s); the program $how, exit code $rc" >&2
exit $rc
