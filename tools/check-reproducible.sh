#!/usr/bin/env bash
# Builds what ships twice, from two copies of the source tree in
# different folders (at different depths, so that a leaked path would also
# shift offsets), packs each into its release archives, and compares every
# file the builds put in bin/ and every archive byte for byte. Prints what
# differs; exits non-zero if anything does.
#
#   tools/check-reproducible.sh [SOURCE_DIR [PRESET...]]
#   tools/check-reproducible.sh --compare FOLDER_A FOLDER_B
#   tools/check-reproducible.sh --against debian12|debian13
#   tools/check-reproducible.sh --generate FOLDER
#
# SOURCE_DIR defaults to this checkout; each PRESET is one edition (default:
# every edition's preset, i.e. both). --compare builds nothing: it
# compares the files at the top of two folders made elsewhere, the same way.
# --against makes the bytes our own tools write for the build (the icon and
# every form stream) here and on another Debian release, in the chroot of
# tools/test-on.sh, and compares them: they depend on the sources and on
# Python alone, so they must be the same on every machine. The images and
# archives are compared only between two builds on one machine: the
# compilers, the linker and the archiver differ between releases.
# --generate only writes those bytes of this tree into FOLDER.
#
# The copies hold what the working tree holds (tracked and untracked files,
# minus what git ignores), so uncommitted work is checked too. KEEP=1 keeps
# the scratch folder for a look afterwards.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac

# Every file at the top of two folders, compared both ways round; prints one
# line a file, names each that differs and sets status=1 for it.
status=0
compare_dirs() {  # compare_dirs <folder a> <folder b> <label> <find arguments...>
  local da=$1 db=$2 label=$3 files f
  shift 3
  files=$(find "$da" "$db" -maxdepth 1 -type f "$@" -printf '%f\n' 2>/dev/null | sort -u)
  if [ -z "$files" ]; then
    echo "check-reproducible: nothing to compare in $label/" >&2
    exit 2
  fi
  while IFS= read -r f; do
    local fa=$da/$f fb=$db/$f
    if [ ! -f "$fa" ] || [ ! -f "$fb" ]; then
      echo "DIFFERS: $label/$f exists in only one build"
      status=1
    elif cmp -s "$fa" "$fb"; then
      echo "identical: $label/$f ($(stat -c %s "$fa") bytes, sha256 $(sha256sum <"$fa" | cut -c1-16))"
    else
      echo "DIFFERS: $label/$f ($(cmp -l "$fa" "$fb" 2>/dev/null | wc -l) bytes differ; first: $(cmp "$fa" "$fb" 2>&1 | head -1))"
      status=1
    fi
  done <<<"$files"
}

if [ "${1:-}" = --compare ]; then
  if [ $# -ne 3 ] || [ ! -d "$2" ] || [ ! -d "$3" ]; then
    echo "usage: check-reproducible.sh --compare FOLDER_A FOLDER_B" >&2
    exit 2
  fi
  compare_dirs "$2" "$3" "$(basename "$2")"
  exit $status
fi

# What our own build tools write, for the shipped program and the tests'
# forms alike, into one folder.
generate() {  # generate <source tree> <out folder>
  local tree=$1 out=$2 f
  mkdir -p "$out"
  python3 "$tree/tools/make_icon.py" "$out/MAINICON.ico"
  for f in "$tree"/host/*.form "$tree"/tests/forms/streams/*.form; do
    python3 "$tree/tools/compile_form.py" "$f" "$out/$(basename "${f%.form}").bin"
  done
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "${1:-}" = --generate ]; then
  # The half of --against that runs on the other release.
  [ $# -eq 2 ] || { echo "usage: check-reproducible.sh --generate FOLDER" >&2; exit 2; }
  generate "$root" "$2"
  exit 0
fi
if [ "${1:-}" = --against ]; then
  case "${2:-}" in
    debian12 | debian13) ;;
    *) echo "usage: check-reproducible.sh --against debian12|debian13" >&2; exit 2 ;;
  esac
  [ $# -eq 2 ] || { echo "usage: check-reproducible.sh --against debian12|debian13" >&2; exit 2; }
  out=$root/build/generated
  rm -rf "$out/here" "$out/$2"
  generate "$root" "$out/here"
  # Python is all the chroot needs; tools/setup.sh would bring the rest.
  "$root/tools/test-on.sh" "$2" -- bash -c 'command -v python3 >/dev/null || {
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends python3 >/dev/null
    } && rm -rf build/generated && exec tools/check-reproducible.sh --generate build/generated/out'
  mkdir -p "$out/$2"
  cp "$root/build/test-on/$2/src/build/generated/out"/* "$out/$2/"
  compare_dirs "$out/here" "$out/$2" "generated"
  exit $status
fi

src=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
shift $(($# > 0 ? 1 : 0))

# The editions: each preset with its build folder relative to the tree.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
editions=$(python3 "$here/presets.py" --relative "$src" "$@")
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
  local targets=(krellix Ostrevan examples)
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

# Every file either build made.
compare() {  # compare <folder in the tree> <find arguments...>
  local sub=$1
  shift
  compare_dirs "$a/$sub" "$b/$sub" "$sub" "$@"
}
while read -r preset dir _; do
  build "$a" "$preset" "$dir"
  build "$b" "$preset" "$dir"
  # What ships lies at the top of bin/; test programs have folders of their own.
  compare "$dir/bin"
  compare "$dir/bin/examples"
  compare "$dir/cpack" -name '*.zip'
done <<<"$editions"
exit $status
