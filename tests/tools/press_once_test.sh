#!/usr/bin/env bash
# The press-once tool reports any outcome of a press, not only a fault's
# two lines: the memo's text and the program's exit code, for the shipped
# library, for one whose TestFunc returns a value, and for none at all. Each
# case is a folder of its own holding the program and the library to try.
#
#   press_once_test.sh <bin-dir>     (inside tools/wine-run)
set -uo pipefail
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
fault=$(printf 'ゼロによる除算\r\nゼロによる除算\r\n')
returned=$(printf -- '-7\r\n\r\n\r\n')
empty=
while IFS='|' read -r case library memo lines; do
  dir=$scratch/$case
  mkdir -p "$dir"
  cp "$bin/Ostrevan.exe" "$dir/"
  [ -z "$library" ] || cp "$bin/$library" "$dir/Krellix_div0.DLL"
  out=$(WINDOW_PROBE=$bin/window_probe.exe "$here/../../tools/press-once.sh" "$dir" \
    "$dir/shot.png" 2>"$dir/err")
  code=$?
  check "$case: the memo" "${!memo}" "$out"
  check "$case: the program's exit code" 0 "$code"
  check "$case: how it ended" \
    "press-once: the memo holds $lines line(s); the program closed after the press, exit code 0" \
    "$(tail -1 "$dir/err")"
done <<'CASES'
shipped|Krellix_div0.DLL|fault|2
returns|fixtures/returns_minus_7.dll|returned|3
missing||empty|0
CASES
exit $failed
