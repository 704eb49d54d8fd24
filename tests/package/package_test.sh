#!/usr/bin/env bash
# The archive a tester gets, checked as a tester meets it: it holds exactly
# the expected files under one folder, the edition's own images built by this
# tree, and the copy unpacked into an empty folder runs and reports the fault
# twice when its button is pressed.
#
#   package_test.sh <build-dir> <version> <pointer-size> [archive.zip]
#
# Without an archive, one is made with the build tree's CPack set-up into a
# scratch folder. Runs inside tools/wine-run, which gives the prefix and the
# display.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
version=$2
pointer_size=$3
archive=${4:-}

# Which edition a build for this pointer size is, and the machine type in the
# PE header of each of its images.
case "$pointer_size" in
  4) edition=x86 machine=014c ;;
  8) edition=x64 machine=8664 ;;
  *) echo "package_test: no edition for pointer size $pointer_size" >&2; exit 2 ;;
esac
name=Ostrevan-$version-$edition

. "$here/../common/check.sh"

scratch=$build/package-test
rm -rf "$scratch"
mkdir -p "$scratch/unpacked"
if [ -z "$archive" ]; then
  if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL making the archive with cpack"
    exit 1
  fi
  archive=$scratch/cpack/$name.zip
fi
check "archive name" "$name.zip" "$(basename "$archive")"
[ -f "$archive" ] || { echo "FAIL no archive at $archive"; exit 1; }

expected=$(printf '%s\n' "$name/Krellix_div0.DLL" "$name/LICENSE.txt" "$name/Ostrevan.exe" \
  "$name/ReadMe.txt")
check "entries of the archive, in order" "$expected" "$(zipinfo -1 "$archive" 2>&1)"
unzip -q "$archive" -d "$scratch/unpacked" || { echo "FAIL unzip $archive"; exit 1; }
folder=$scratch/unpacked/$name

for image in Ostrevan.exe Krellix_div0.DLL; do
  if [ -f "$folder/$image" ]; then
    check "$image is an $edition image" "$machine" "$("$here/../../tools/pe-machine" "$folder/$image")"
    check "$image is the one this tree built (sha256)" \
      "$(sha256sum <"$build/bin/$image" | cut -d' ' -f1)" "$(sha256sum <"$folder/$image" | cut -d' ' -f1)"
  else
    check "$image in the archive" present missing
  fi
done

# Line ends as Windows' own editors expect them: every line, the last one
# too, ends in CR LF, and no CR stands anywhere else.
line_ends_of() {
  local lf cr crlf last
  lf=$(tr -cd '\n' <"$1" | wc -c)
  cr=$(tr -cd '\r' <"$1" | wc -c)
  crlf=$(LC_ALL=C grep -c $'\r$' "$1")
  last=$(tail -c 2 "$1" | od -An -tx1 | tr -d ' ')
  if [ "$lf" -gt 0 ] && [ "$crlf" = "$lf" ] && [ "$cr" = "$lf" ] && [ "$last" = 0d0a ]; then
    echo "CR LF"
  else
    echo "$crlf of $lf lines end in CR LF, $cr CRs, last bytes $last"
  fi
}
for text in ReadMe.txt LICENSE.txt; do
  if [ -f "$folder/$text" ]; then
    check "$text ends every line in CR LF" "CR LF" "$(line_ends_of "$folder/$text")"
  else
    check "$text in the archive" present missing
  fi
done
check "LICENSE.txt is the MIT licence of the tree, line by line" \
  "$(cat "$here/../../LICENSE")" "$(tr -d '\r' <"$folder/LICENSE.txt")"

# The unpacked copy, pressed once. The probe lives outside the folder, so the
# folder holds only what the archive brought.
shot=$scratch/press.png
memo=$(WINDOW_PROBE="$build/bin/window_probe.exe" "$here/../../tools/press-once.sh" "$folder" "$shot")
rc=$?
check "memo text after one press of the unpacked program" \
  "$(printf 'ゼロによる除算\r\nゼロによる除算\r\n')" "$memo"
check "exit code after closing the window" 0 "$rc"
exit $failed
