#!/usr/bin/env bash
# Ostrevan as a user meets it: started from outside its folder, its button
# pressed by a pointer click through the X server, the memo read from
# another process, the window photographed, the program closed.
#
#   press_test.sh <bin-dir> <screenshot.png>     (inside tools/wine-run)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin=$1
shot=$2
rm -f "$shot"

memo=$("$here/../../tools/press-once.sh" "$bin" "$shot")
rc=$?
. "$here/../common/check.sh"
expected=$(printf 'ゼロによる除算\r\nゼロによる除算\r\n')
check "memo text after one press" "$expected" "$memo"
check "exit code after closing the window" 0 "$rc"
if size=$(identify -format '%w %h' "$shot" 2>/dev/null); then
  read -r w h <<<"$size"
  # The outer window: at least the client area of 284 x 163.
  check "screenshot at least the window's size" yes "$([ "$w" -ge 284 ] && [ "$h" -ge 163 ] && echo yes || echo no)"
else
  check "screenshot saved" "$shot" "(none)"
fi
exit $failed
