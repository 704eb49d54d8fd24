#!/usr/bin/env bash
# The press-once tool reports any outcome of a press truly, not only a
# fault's two lines: the memo's text, how the program ended and its full
# exit code, for the shipped library, one whose TestFunc returns a value,
# none at all, one that tells whether the program was started in its own
# folder, one that ends the program during the press (the memo from before
# the click is no result), one that leaves a box open and one that never
# returns (both fail the tool, which ends the program). Each case is a
# folder of its own holding the program and the library to try.
#
#   press_once_test.sh <bin-dir>     (inside tools/wine-run)
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
fault=$(printf 'ゼロによる除算\r\nゼロによる除算\r\n')
returned=$(printf -- '-7\r\n\r\n\r\n')
elsewhere=$(printf '0\r\n\r\n\r\n')
empty=
closed="the program closed after the press, exit code 0"
while IFS='|' read -r case library memo status last; do
  dir=$scratch/$case
  mkdir -p "$dir"
  cp "$bin/Ostrevan.exe" "$dir/"
  [ -z "$library" ] || cp "$bin/$library" "$dir/Krellix_div0.DLL"
  started=$SECONDS
  WINDOW_PROBE=$bin/window_probe.exe "$here/../../tools/press-once.sh" --limit 8 "$dir" \
    "$dir/shot.png" >"$dir/out" 2>"$dir/err"
  code=$?
  check "$case: the memo" "${!memo}" "$(cat "$dir/out")"
  # On a terminal the status line follows the text: the text ends its line.
  [ -z "${!memo}" ] || check "$case: the memo's text ends its line" 0a "$(tail -c1 "$dir/out" | od -An -tx1 | tr -d ' ')"
  check "$case: the tool's exit status" "$status" "$code"
  check "$case: how it ended" "press-once: ${last//\$closed/$closed}" "$(tail -1 "$dir/err")"
  check "$case: within the limit and the tool's own waits" yes \
    "$([ $((SECONDS - started)) -lt 40 ] && echo yes || echo "no: $((SECONDS - started)) s")"
done <<'CASES'
shipped|Krellix_div0.DLL|fault|0|the memo holds 2 line(s); $closed
returns|fixtures/returns_minus_7.dll|returned|0|the memo holds 3 line(s); $closed
missing||empty|0|the memo holds 0 line(s); $closed
working directory|fixtures/press_working_dir.dll|elsewhere|0|the memo holds 3 line(s); $closed
thread fault|fixtures/press_thread_fault.dll|empty|0|the memo was not read after the click; the program ended by itself during the press, exit code 0xC0000094
box|fixtures/press_box.dll|empty|1|a message box is still open after the press; the memo holds 0 line(s); the program was ended
endless|fixtures/press_endless.dll|empty|1|the press did not end within 8 s of the click; the memo holds 0 line(s); the program was ended
CASES

# What the window does not show is on the tool's other lines.
check "missing: the program's debugger line" yes \
  "$(grep -q '^press-once: debugger output: Ostrevan: .*Krellix_div0.DLL' "$scratch/missing/err" &&
    echo yes || echo "no: $(cat "$scratch/missing/err")")"
check "box: the box's caption and text" "press-once: a box is open: fixture box: TestFunc is waiting" \
  "$(grep '^press-once: a box is open' "$scratch/box/err")"
exit $failed
