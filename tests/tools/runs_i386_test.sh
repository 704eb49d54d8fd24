#!/usr/bin/env bash
# Whether this machine runs 32-bit x86 programs, and what a "no" does. The
# probe agrees with a witness of Debian's own (its 32-bit Wine loader, an
# i386 program); OSTREVAN_RUNS_I386=no makes it say "no" on any machine; the
# Wine runner then refuses the 32-bit edition at once, in the words CTest
# reads as "not run", before it makes or waits for a prefix; and CTest
# reports an entry of that edition as not run, neither passed nor failed.
#
#   runs_i386_test.sh TOOLS_DIR BUILD_DIR WINE_ARCH
set -uo pipefail
tools=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
arch=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
witness=/usr/lib/wine/wine
if [ -x "$witness" ]; then
  if timeout 20 "$witness" --version >/dev/null 2>&1; then want=yes; else want=no; fi
  got=$(env -u OSTREVAN_RUNS_I386 "$tools/runs-i386" | cut -d: -f1)
  if [ $want = yes ]; then seen="runs here"; else seen="does not run here"; fi
  check "the probe agrees with Debian's 32-bit loader, which $seen" "$want" "$got"
else
  echo "note: no $witness to hold the probe's own answer against"
fi

out=$(OSTREVAN_RUNS_I386=no "$tools/runs-i386")
check "forced: the probe's exit status" 1 $?
check "forced: the probe's answer" "no: OSTREVAN_RUNS_I386=no says so" "$out"
out=$(OSTREVAN_RUNS_I386=no "$tools/runs-i386" --sentence)
check "forced: the sentence names the cause and what follows" \
  "This machine runs no 32-bit x86 programs (OSTREVAN_RUNS_I386=no says so): the x86 edition cannot run under Wine here." \
  "$out"

# The runner, on a prefix of its own that must stay untouched.
start=$SECONDS
out=$(OSTREVAN_RUNS_I386=no "$tools/wine-run" --prefix "$scratch/prefix" --arch win32 true 2>&1)
code=$?
check "forced: the runner's exit status for the 32-bit edition" 125 $code
check "forced: the runner's words" \
  "wine-run: not run: This machine runs no 32-bit x86 programs (OSTREVAN_RUNS_I386=no says so): the x86 edition cannot run under Wine here." \
  "$out"
check "forced: the runner refuses at once" yes "$([ $((SECONDS - start)) -le 5 ] && echo yes || echo "no: $((SECONDS - start)) s")"
check "forced: no prefix made" "" "$(ls -A "$scratch/prefix" 2>/dev/null)"

# One entry of this edition that runs a test image under the runner, in a
# test file of its own: CTest's verdict on it when the runner cannot run it.
entry=$(grep -l 'add_test(\[=\[krellix_test\]=\]' -r "$build/tests" --include=CTestTestfile.cmake | head -1)
mkdir -p "$scratch/ctest"
grep -E '^(add_test|set_tests_properties)\(\[=\[krellix_test\]=\]' "$entry" >"$scratch/ctest/CTestTestfile.cmake"
out=$(cd "$scratch/ctest" && OSTREVAN_RUNS_I386=no ctest 2>&1)
verdict=$(sed -n 's/^.*Test *#[0-9]*: krellix_test [.]* *\**\([A-Za-z][A-Za-z ]*[A-Za-z]\).*$/\1/p' <<<"$out")
if [ "$arch" = win32 ]; then
  check "forced: CTest reports the 32-bit edition's entry as" Skipped "$verdict"
else
  # The 64-bit edition runs on the 64-bit loader alone, whatever the answer.
  check "forced: CTest's verdict on the 64-bit edition's entry" Passed "$verdict"
fi
exit $failed
