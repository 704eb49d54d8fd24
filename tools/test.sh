#!/usr/bin/env bash
# Installs what is missing, builds both editions, and runs every test under Wine.
# Extra arguments go to ctest, e.g. tools/test.sh -R krellix_test
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh
# Both editions: 32-bit (build/) and 64-bit (build-x64/). Each runs all of
# its tests, and the command fails if either edition failed.
status=0
for preset in default x64; do
  echo "== edition: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" "$@" || status=1
done
exit $status
