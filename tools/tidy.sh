#!/usr/bin/env bash
# Runs clang-tidy, as .clang-tidy says, over every C and C++ file of ours in
# a build tree's compile database; fails on any finding.
#
#   tools/tidy.sh [BUILD_DIR...]     (default: build build-x64)
#
# The database is a mingw-w64 cross build's, so clang must parse as that
# target does: the target triple, and the cross compiler's own C++ library
# and Windows headers in its order. Clang's built-in headers replace GCC's,
# whose intrinsics only GCC understands. Both come from the compiler named
# in the build tree, so a newer toolchain needs no change here.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
[ $# -gt 0 ] || set -- build build-x64

version=$(clang-tidy --version | sed -n 's/.*LLVM version \([0-9]*\).*/\1/p')
tidy=$(command -v clang-tidy)
runner=$(command -v run-clang-tidy || command -v "run-clang-tidy-$version")
# clang-tidy's own built-in headers (stddef.h, the intrinsics).
builtins=$(ls -d /usr/lib/llvm-"$version"/lib/clang/*/include | tail -1)

status=0
for dir in "$@"; do
  [ -f "$dir/compile_commands.json" ] || { echo "tidy.sh: $dir has no compile_commands.json (configure it with a preset)" >&2; exit 2; }
  cxx=$(python3 -c 'import json, sys
print(next(e["command"].split()[0] for e in json.load(open(sys.argv[1]))
           if e["file"].endswith(".cpp")))' "$dir/compile_commands.json")
  triple=$(basename "$cxx" | sed 's/-g++.*$//')
  # -Wno-error: a compiler warning stays a warning here, so that a NOLINT
  # can pass a deliberate one (an error cannot be passed); this script fails
  # on any warning anyway.
  args=(-extra-arg=--target="$triple" -extra-arg=-Wno-error -extra-arg=-nostdinc)
  # (libstdc++'s C wrappers pass C sources through to the Windows headers.)
  while read -r inc; do
    inc=$(realpath "$inc")
    case "$inc" in
      */lib/gcc/*/include | */lib/gcc/*/include-fixed) ;; # GCC's own built-in headers
      */c++ | */c++/*) args+=(-extra-arg=-isystem"$inc") ;;
      *) args+=(-extra-arg=-isystem"$builtins" -extra-arg=-isystem"$inc") ;;
    esac
  done < <(echo | "$cxx" -E -x c++ - -v 2>&1 | sed -n '/<...> search starts/,/End of search/{/^ /s/^ //p}')

  echo "== clang-tidy on $dir ($triple)"
  # Our own sources only: not GoogleTest's, not the build tree's.
  files="^$root/(runtime|forms|host|library|tests|bench|tools)/.*\\.(c|cpp)\$"
  # A compiler warning clang finds (clang-diagnostic-*) stays a warning
  # whatever WarningsAsErrors says: every finding counts, of either kind.
  ok=1
  "$runner" -clang-tidy-binary "$tidy" -p "$dir" -j "$(nproc)" -quiet "${args[@]}" "$files" \
    >"$dir/tidy.log" 2>&1 || ok=0
  findings=$(sed 's/\x1b\[[0-9;]*m//g' "$dir/tidy.log" | grep -E '^[^ ]*: (warning|error): ' | sort -u || true)
  if [ $ok = 0 ] || [ -n "$findings" ]; then
    if [ -n "$findings" ]; then echo "$findings" >&2; else tail -30 "$dir/tidy.log" >&2; fi
    echo "tidy.sh: findings in $dir (all of them in $dir/tidy.log)" >&2
    status=1
  fi
done
exit $status
