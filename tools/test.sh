#!/usr/bin/env bash
# Installs what is missing, builds both editions, and runs every test under Wine.
# Extra arguments go to ctest, e.g. tools/test.sh -R krellix_test
#
# Then the checked lane: the run-time, forms and their tests built with
# undefined-behaviour traps and the standard library's assertions (presets
# checked and checked-x64) and run under Wine, and clang-tidy over both
# editions' compile databases (tools/tidy.sh). It also checks that every
# tracked C/C++ file is formatted as .clang-format says, and the CI workflow
# with actionlint. Everything runs either way; the command fails if any part
# failed, and says which.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh

unformatted=()
while IFS= read -r -d '' f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')

failed=()
echo "== actionlint"
tools/actionlint.js || failed+=("actionlint (.github/workflows)")

# Every edition the presets name (CMakePresets.json): 32-bit (build/) and
# 64-bit (build-x64/), and the checked lane of each. Each edition runs all of
# its tests.
editions=$(python3 tools/presets.py --relative --facts preset,build-dir .)
checked=$(python3 tools/presets.py --relative --facts preset --checked .)
for preset in $(cut -d' ' -f1 <<<"$editions"); do
  echo "== edition: $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; then
    ctest --preset "$preset" "$@" || failed+=("tests ($preset)")
  else
    failed+=("build ($preset)")
  fi
done

for preset in $checked; do
  echo "== checked: $preset"
  cmake --workflow --preset "$preset" || failed+=("checked lane ($preset)")
done

# One build folder a word.
tools/tidy.sh $(cut -d' ' -f2 <<<"$editions") || failed+=("clang-tidy")

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "test.sh: not formatted (clang-format -i FILE...):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  failed+=("format")
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: failed: ${failed[*]}" >&2
  exit 1
fi
