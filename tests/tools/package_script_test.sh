#!/usr/bin/env bash
# The packaging command, asked for one edition by its name (x86 or x64),
# leaves in its packages folder that edition's archive, named for the
# project's version, and its checksum, and nothing else (no CPack staging).
#
#   package_script_test.sh SOURCE_DIR EDITION
set -uo pipefail
src=$1
edition=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
version=$(sed -n 's/^project(Ostrevan VERSION \([0-9.]*\)[ )].*/\1/p' "$src/CMakeLists.txt")
name=Ostrevan-$version-$edition.zip

"$src/tools/package.sh" --out "$scratch/out" "$edition" >"$scratch/log" 2>&1
code=$?
[ $code = 0 ] || tail -20 "$scratch/log"
check "package.sh $edition succeeds" 0 "$code"
check "the packages folder holds the archive and its checksum only" \
  "$(printf '%s\n' "$name" "$name.sha256")" "$(cd "$scratch/out" && ls -A)"
check "the checksum is the archive's" "$name: OK" "$(cd "$scratch/out" && sha256sum -c "$name.sha256" 2>&1)"
exit $failed
