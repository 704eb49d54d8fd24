#!/usr/bin/env bash
# Starts Ostrevan as a user would, presses its button with a real pointer
# click through the X server, and reports what the press did, whatever the
# library beside the program does: the memo's text once the press is over
# (two messages, a returned value and two empty lines, nothing at all...),
# printed as it is, and how the program ended, with its full exit code.
# Saves a screenshot of the window after the press (of the whole screen when
# a box is open), and closes the program if it is still running. Runs inside
# tools/wine-run, which provides the prefix and the display.
#
#   press-once.sh [--limit SECONDS] [--record FILE] <bin-dir> <screenshot.png>
#
# <bin-dir> holds Ostrevan.exe and the library to try, as Krellix_div0.DLL.
# The program runs with the root folder as its working directory, not its
# own folder. WINDOW_PROBE names the probe when it does not lie in <bin-dir>,
# as in an unpacked package. Lines on standard error give the program's
# debugger output and say how the press ended. When the program ends during
# the press, nothing is printed for the memo: what it showed before the
# click is no result. A press not over within the limit (30 s) is given up.
# --record writes what tools/press.sh found (its press_* variables) as
# shell assignments into FILE, for tools that press in batches.
# Exit status: 0 when the press was seen to its end, whatever the program
# did; 1 when it was not: the window did not appear, a message box was
# still open after the press, the press did not end within the limit, or
# the program did not end when its window was closed.
set -uo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
limit=30 record=
while [ $# -gt 2 ]; do
  case "$1" in
    --limit) limit=$2; shift 2 ;;
    --record) record=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# = 2 ] || { echo "usage: press-once.sh [--limit SECONDS] [--record FILE] <bin-dir> <screenshot.png>" >&2; exit 2; }
. "$here/press.sh"

press "$1" "$2" "$limit"
# The memo's text as it is, on lines of its own: the lines that follow on
# standard error start a line whatever the text ends with.
printf '%s' "$press_memo"
[ -z "$press_memo" ] || [ "${press_memo: -1}" = $'\n' ] || echo
if [ -n "$record" ]; then
  for v in press_end press_memo press_memo_read press_code press_debug press_box press_seconds press_problem; do
    printf '%s=%q\n' "$v" "${!v}"
  done >"$record"
fi
while IFS= read -r line; do
  [ -z "$line" ] || echo "press-once: debugger output: $line" >&2
done <<<"$press_debug"
while IFS= read -r line; do
  [ -z "$line" ] || echo "press-once: a box is open: ${line%%$'\t'*}: ${line#*$'\t'}" >&2
done <<<"$press_box"
lines=$(printf '%s' "$press_memo" | grep -c '' || true)
code=$(press_code_text "$press_code")
case $press_end in
  closed) echo "press-once: the memo holds $lines line(s); the program closed after the press, exit code $code" >&2 ;;
  ended) echo "press-once: the memo was not read after the click; the program ended by itself during the press, exit code $code" >&2 ;;
  *) echo "press-once: $press_problem; the memo holds $lines line(s); the program was ended" >&2 ;;
esac
[ -z "$press_problem" ]
