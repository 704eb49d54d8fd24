#!/usr/bin/env bash
# The clang-tidy run fails on a finding and names it, and passes a file with
# none: each of two small sources checked alone through a compile database
# of its own, as a cross build writes one.
#
#   tidy_test.sh TIDY_SH CXX
set -uo pipefail
tidy=$1
cxx=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
for name in clean finding; do
  src=$here/tidy/$name.cpp
  mkdir -p "$scratch/$name"
  printf '[{"directory": "%s", "command": "%s -std=c++17 -c %s -o %s.o", "file": "%s"}]\n' \
    "$scratch/$name" "$cxx" "$src" "$name" "$src" >"$scratch/$name/compile_commands.json"
done

out=$(bash "$tidy" "$scratch/clean" 2>&1)
check "no finding: passes" 0 $?
out=$(bash "$tidy" "$scratch/finding" 2>&1)
check "a finding: fails" 1 $?
check "a finding: named with its place and check" yes \
  "$(grep -qE "tidy/finding\.cpp:2:[0-9]+: (warning|error): .*\[bugprone-sizeof-expression" <<<"$out" &&
    echo yes || echo "no: $out")"
exit $failed
