#!/usr/bin/env bash
# The Windows host's branch, taken on purpose here (OSTREVAN_NATIVE_WINDOWS):
# the edition's own preset configures with it, and its tests then start the
# images themselves, where this build tree starts them through Wine.
#
#   native_configure_test.sh SOURCE_DIR PRESET BUILD_DIR
set -uo pipefail
src=$1
preset=$2
build=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
(cd "$src" && cmake --preset "$preset" -B "$scratch/build" -DOSTREVAN_NATIVE_WINDOWS=ON) \
  >"$scratch/log" 2>&1
code=$?
[ $code = 0 ] || tail -20 "$scratch/log"
check "the preset configures with the Windows host's branch" 0 "$code"

# The first word of a test's command, as CTest is told to run it.
first_word() {  # first_word <build dir> <test>
  local word
  word=$(sed -n "s/^add_test(\[*=*\[*$2\]*=*\]* \"\([^\"]*\)\".*/\1/p" "$1/tests/runtime/CTestTestfile.cmake")
  realpath -m --relative-to="$1" "${word:-(none)}"
}
check "Windows host: a suite runs its image itself" bin/runtime_test.exe \
  "$(first_word "$scratch/build" runtime_test)"
check "elsewhere: it runs under the Wine runner" "$(realpath --relative-to="$build" "$src/tools/wine-run")" \
  "$(first_word "$build" runtime_test)"
exit $failed
