#!/usr/bin/env bash
# The reproducibility check's comparison fails on two builds that differ in
# one byte, or in a file only one of them has, and names the file; it passes
# two that are the same. Host-side: two small folders stand in for builds.
#
#   check_reproducible_test.sh CHECK_REPRODUCIBLE_SH
set -uo pipefail
script=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
a=$scratch/first
b=$scratch/second
mkdir -p "$a" "$b"
head -c 65536 /dev/urandom >"$a/Krellix_div0.DLL"
head -c 4096 /dev/urandom >"$a/Ostrevan.exe"
printf 'ReadMe\r\n' >"$a/ReadMe.txt"

run() {  # run: sets code and out
  out=$(bash "$script" --compare "$a" "$b" 2>&1)
  code=$?
}
reset_b() { rm -rf "$b" && cp -a "$a" "$b"; }

reset_b
run
check "identical builds pass" 0 "$code"
check "identical builds: three files named identical" 3 "$(grep -c '^identical: first/' <<<"$out")"

reset_b
# One byte in the middle of the library, flipped.
printf '%b' "\\x$(printf '%02x' $((0x$(od -An -tx1 -j 40000 -N 1 "$b/Krellix_div0.DLL" | tr -d " \n") ^ 1)))" |
  dd of="$b/Krellix_div0.DLL" bs=1 seek=40000 conv=notrunc status=none
run
check "one byte differs: fails" 1 "$code"
differs=$(grep '^DIFFERS' <<<"$out")
check "one byte differs: the file is named, once" \
  "DIFFERS: first/Krellix_div0.DLL (1 bytes differ" "${differs%%;*}"
check "one byte differs: the others are identical" 2 "$(grep -c '^identical: ' <<<"$out")"

reset_b
rm "$b/ReadMe.txt"
run
check "a file only in one build: fails" 1 "$code"
check "a file only in one build: named" "DIFFERS: first/ReadMe.txt exists in only one build" \
  "$(grep '^DIFFERS' <<<"$out")"

exit $failed
