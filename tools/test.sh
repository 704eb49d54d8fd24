#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test under Wine.
# Extra arguments go to ctest, e.g. tools/test.sh -R krellix_test
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default "$@"
