#!/usr/bin/env bash
# Builds the deliverables twice, from two copies of the source tree in
# different folders (at different depths, so that a leaked path would also
# shift offsets), packs each into its release archives, and compares every
# file the builds put in bin/ and every archive byte for byte. Prints what
# differs; exits non-zero if anything does.
#
#   tools/check-reproducible.sh [SOURCE_DIR [PRESET...]]
#
# SOURCE_DIR defaults to this checkout; each PRESET is one edition (default:
# every edition's preset, i.e. both).
#
# The copies hold what the working tree holds (tracked and untracked files,
# minus what git ignores), so uncommitted work is checked too. KEEP=1 keeps
# the scratch folder for a look afterwards.
set -euo pipefail

src=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
shift $(($# > 0 ? 1 : 0))

# The editions' configure presets (those that name an edition), each with its
# build folder relative to the source tree.
presets() {
  python3 - "$src" "$@" <<'PY'
import json, sys
src, wanted = sys.argv[1], sys.argv[2:]
found = {}
for p in json.load(open(f"{src}/CMakePresets.json"))["configurePresets"]:
    if "ostrevan/edition" in p.get("vendor", {}):
        found[p["name"]] = p["binaryDir"].replace("${sourceDir}/", "").replace("${presetName}", p["name"])
for name in wanted or found:
    if name not in found:
        sys.exit(f"check-reproducible: no configure preset '{name}' (have: {', '.join(found)})")
    print(name, found[name])
PY
}
editions=$(presets "$@")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/reproducible.XXXXXX")
cleanup() {
  if [ "${KEEP:-0}" = 1 ]; then echo "scratch kept in $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

# The files of the working tree, ignored ones (build folders) left out.
copy_tree() {
  mkdir -p "$1"
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$src" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$src/$f" ] && printf '%s\0' "$f"; done |
      tar -C "$src" --null -T - -cf - | tar -C "$1" -xf -
  else
    tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . |
      tar -C "$1" -xf -
  fi
}

# The shipped targets only, of one edition.
build() {  # build <tree> <preset> <build folder>
  local tree=$1 preset=$2 dir=$1/$3 log=$1.$2.log
  if ! (cd "$tree" && cmake --preset "$preset") >"$log" 2>&1; then
    cat "$log" >&2
    echo "check-reproducible: configuring $tree failed" >&2
    exit 2
  fi
  local targets=(krellix Ostrevan)
  if ! cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "check-reproducible: building ${targets[*]} in $tree failed" >&2
    exit 2
  fi
  if ! (cd "$dir" && cpack) >>"$log" 2>&1; then
    cat "$log" >&2
    echo "check-reproducible: packing in $tree failed" >&2
    exit 2
  fi
  echo "built ${targets[*]} ($preset) and packed them in $dir"
}

a=$scratch/a/src
b=$scratch/second-copy/of/the/src
copy_tree "$a"
copy_tree "$b"

# Every file either build made, compared both ways round.
status=0
compare() {  # compare <folder in the tree> <find arguments...>
  local sub=$1 files f
  shift
  files=$(find "$a/$sub" "$b/$sub" -maxdepth 1 -type f "$@" -printf '%f\n' 2>/dev/null | sort -u)
  if [ -z "$files" ]; then
    echo "check-reproducible: the builds produced nothing in $sub/" >&2
    exit 2
  fi
  for f in $files; do
    local fa=$a/$sub/$f fb=$b/$sub/$f
    if [ ! -f "$fa" ] || [ ! -f "$fb" ]; then
      echo "DIFFERS: $sub/$f exists in only one build"
      status=1
    elif cmp -s "$fa" "$fb"; then
      echo "identical: $sub/$f ($(stat -c %s "$fa") bytes, sha256 $(sha256sum <"$fa" | cut -c1-16))"
    else
      echo "DIFFERS: $sub/$f ($(cmp -l "$fa" "$fb" 2>/dev/null | wc -l) bytes differ; first: $(cmp "$fa" "$fb" 2>&1 | head -1))"
      status=1
    fi
  done
}
while read -r preset dir; do
  build "$a" "$preset" "$dir"
  build "$b" "$preset" "$dir"
  # The deliverables lie at the top of bin/; test programs have folders of their own.
  compare "$dir/bin"
  compare "$dir/packages" -name '*.zip'
done <<<"$editions"
exit $status
