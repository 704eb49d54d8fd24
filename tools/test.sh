#!/usr/bin/env bash
# Installs what is missing, builds both editions, and runs every test under Wine.
# Extra arguments go to ctest, e.g. tools/test.sh -R krellix_test
#
# It also checks that every tracked C/C++ file is formatted as .clang-format
# says; the tests run either way, and the command fails with the list of
# files clang-format would change.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh

unformatted=()
while IFS= read -r -d '' f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')

# Both editions: 32-bit (build/) and 64-bit (build-x64/). Each runs all of
# its tests, and the command fails if either edition failed.
status=0
for preset in default x64; do
  echo "== edition: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" "$@" || status=1
done

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "test.sh: not formatted (clang-format -i FILE...):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  [ $status -ne 0 ] || status=1
fi
exit $status
