#!/usr/bin/env bash
# One version, told the same everywhere: the project's (CMakeLists.txt), the
# archive names the build gives, the changelog's top section (the version
# the tree builds, marked "not released" or dated once it is) and every
# archive name the changelog's top section and the README mention.
#
#   version_test.sh SOURCE_DIR BUILD_DIR [CHANGELOG]
set -uo pipefail
src=$1
build=$2
changelog=${3:-$src/CHANGELOG.md}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

version=$(sed -n 's/^project(Ostrevan VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$src/CMakeLists.txt")
check "the project names a version of three numbers" yes \
  "$(grep -qxE '[0-9]+\.[0-9]+\.[0-9]+' <<<"$version" && echo yes || echo "no: '$version'")"

archive=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
check "the archive's name carries the version" yes \
  "$(grep -qxE "Ostrevan-$version-(x86|x64)" <<<"$archive" && echo yes || echo "no: '$archive'")"

top=$(grep -m1 '^## ' "$changelog")
check "the changelog's top section is the version, released or not" yes \
  "$(grep -qxE "## \[$version\] - (not released|[0-9]{4}-[0-9]{2}-[0-9]{2})" <<<"$top" &&
    echo yes || echo "no: '$top'")"
# The top section's text, up to the next version's heading.
section=$(awk '/^## /{n++} n==1' "$changelog")
for place in "changelog's top section" README; do
  if [ "$place" = README ]; then text=$(cat "$src/README.md"); else text=$section; fi
  others=$(grep -oE 'Ostrevan-[0-9]+\.[0-9]+\.[0-9]+' <<<"$text" | grep -vxF "Ostrevan-$version" |
    sort -u | tr '\n' ' ')
  check "every archive the $place names carries the version" "" "$others"
done
exit $failed
