#!/usr/bin/env bash
# The image-type reader: the machine of a PE header, and a refusal, with a
# message naming the file and a non-zero exit, of anything that is no PE
# image. Small files made here stand in for images.
#
#   pe_machine_test.sh PE_MACHINE
set -uo pipefail
reader=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
d=$scratch
# header <file> <offset of PE> <what follows the MZ stub...>: "MZ", zeros up
# to byte 60, the offset as four little-endian bytes, zeros up to it.
header() {
  local f=$1 at=$2
  shift 2
  { printf 'MZ'; head -c 58 /dev/zero
    printf "\\x$(printf %02x $((at & 255)))\\x$(printf %02x $((at >> 8)))\\x00\\x00"
    head -c $((at - 64)) /dev/zero; printf "$@"; } >"$f"
}
header "$d/i386.dll" 128 'PE\0\0\x4c\x01\x03\x00'
header "$d/x86_64.exe" 64 'PE\0\0\x64\x86'
header "$d/no-signature.exe" 64 'NE\0\0\x4c\x01'
header "$d/points-past-end.exe" 4096 ''
header "$d/cut-after-signature.exe" 64 'PE\0\0\x4c'
printf 'Just text, long enough to have a byte 60 and more: %080d\n' 0 >"$d/text.txt"
: >"$d/empty.dll"

while read -r file want; do
  out=$(bash "$reader" "$d/$file" 2>"$d/err")
  code=$?
  if [ "$want" = refused ]; then
    check "$file: refused" 1 "$code"
    check "$file: prints no machine" "" "$out"
    check "$file: says why, naming the file" yes \
      "$(grep -qF "pe-machine: $d/$file: " "$d/err" && echo yes || echo "no: $(cat "$d/err")")"
  else
    check "$file: machine" "0 $want" "$code $out"
  fi
done <<'LIST'
i386.dll 014c
x86_64.exe 8664
no-signature.exe refused
points-past-end.exe refused
cut-after-signature.exe refused
text.txt refused
empty.dll refused
missing.dll refused
LIST
exit $failed
