#!/usr/bin/env bash
# The archive a tester gets, checked as a tester meets it: it holds exactly
# the expected files under one folder, the edition's own images built by this
# tree, and the copy unpacked into an empty folder runs and reports the fault
# twice when its button is pressed, and each example in its examples folder
# shows what ReadMe.txt says when it stands in for the library.
#
#   package_test.sh <build-dir> <version> <edition> <pointer-size> [archive.zip]
#
# Without an archive, one is made with the build tree's CPack set-up into a
# scratch folder. Runs inside tools/wine-run, which gives the prefix and the
# display.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
version=$2
edition=$3
pointer_size=$4
archive=${5:-}

# The machine type in the PE header of each of the edition's images, as its
# preset says.
machine=$(python3 "$here/../../tools/presets.py" --facts pe-machine "$here/../.." "$edition") ||
  { echo "package_test: no machine type for the edition '$edition'" >&2; exit 2; }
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

# The examples folder: each small library beside its source.
examples="access_violation.dll cpp_throw.dll float_divide.dll int_min_divide.dll raise_exception.dll
  recursion.dll returns_42.dll"
example_files=$(for dll in $examples; do
  source=${dll%.dll}.c
  [ "$dll" = cpp_throw.dll ] && source=cpp_throw.cpp
  printf '%s\n' "$name/examples/$dll" "$name/examples/$source"
done | sort)
expected=$(printf '%s\n' "$name/Krellix_div0.DLL" "$name/LICENSE.txt" "$name/Ostrevan.exe" \
  "$name/ReadMe.txt" "$name/examples/" $example_files)
check "entries of the archive, in order" "$expected" "$(zipinfo -1 "$archive" 2>&1)"
# One fixed time on every entry, ours, not a default of the archiver's.
check "every entry's time" "$(TZ=UTC date -d "@${SOURCE_DATE_EPOCH:-315576060}" +%Y%m%d.%H%M%S)" \
  "$(TZ=UTC zipinfo -T "$archive" 2>&1 | awk '/^[-d]/ {print $7}' | sort -u)"
unzip -q "$archive" -d "$scratch/unpacked" || { echo "FAIL unzip $archive"; exit 1; }
folder=$scratch/unpacked/$name

for image in Ostrevan.exe Krellix_div0.DLL $(printf 'examples/%s ' $examples); do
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
for text in ReadMe.txt LICENSE.txt $(cd "$folder" && ls examples/*.c examples/*.cpp 2>/dev/null); do
  if [ -f "$folder/$text" ]; then
    check "$text ends every line in CR LF" "CR LF" "$(line_ends_of "$folder/$text")"
  else
    check "$text in the archive" present missing
  fi
done
check "LICENSE.txt is the MIT licence of the tree, line by line" \
  "$(cat "$here/../../LICENSE")" "$(tr -d '\r' <"$folder/LICENSE.txt")"
for source in $(cd "$here/../../examples" && ls *.c *.cpp); do
  check "examples/$source is the tree's source, line by line" \
    "$(cat "$here/../../examples/$source")" "$(tr -d '\r' <"$folder/examples/$source" 2>&1)"
done

# The unpacked copy, pressed once. The probe lives outside the folder, so the
# folder holds only what the archive brought.
shot=$scratch/press.png
memo=$(WINDOW_PROBE="$build/bin/window_probe.exe" "$here/../../tools/press-once.sh" "$folder" "$shot")
rc=$?
check "memo text after one press of the unpacked program" \
  "$(printf 'ゼロによる除算\r\nゼロによる除算\r\n')" "$memo"
check "exit code after closing the window" 0 "$rc"

# Each example, tried as ReadMe.txt tells a tester to: a copy of the program
# with the example beside it as Krellix_div0.DLL, started afresh, pressed
# once by the tools' own rule (tools/press.sh). Sets memo (the memo's text
# once the press is over, CR LF kept), box (each open message box: caption,
# tab, text), ended (the program ended by itself) and rc (its exit code).
. "$here/../../tools/press.sh"
press_example() {  # press_example <example.dll>
  local dir=$scratch/try/${1%.dll}
  mkdir -p "$dir"
  cp "$folder/Ostrevan.exe" "$dir/" && cp "$folder/examples/$1" "$dir/Krellix_div0.DLL" || return
  WINDOW_PROBE="$build/bin/window_probe.exe" press "$dir" "$dir/press.png"
  memo=$press_memo box=$press_box ended=no rc=$(press_code_text "$press_code")
  [ "$press_end" != ended ] || ended=yes
}
twice() { printf '%s\r\n%s\r\n' "$1" "$1"; }

# What ReadMe.txt's table says each example shows under Wine.
press_example access_violation.dll
digits=$((pointer_size * 2))
first=${memo%%$'\r'*}
av="モジュール 'Krellix_div0.DLL' のアドレス [0-9A-F]{$digits} でアドレス 0{$((digits - 2))}10 に対する書き込み違反がおきました。"
[[ $first =~ ^$av$ ]] || first="(a first line that does not read: $av)"
check "access_violation.dll: a write violation at 0x10 in the module, twice" "$(twice "$first")" "$memo"
check "access_violation.dll: exit code" 0 "$rc"

# Wine reports this one as a division by zero; Windows as an integer overflow.
for row in "float_divide.dll|0 による浮動小数点数除算" "int_min_divide.dll|ゼロによる除算" \
  "recursion.dll|スタックオーバーフロー" \
  "raise_exception.dll|外部例外 E0001234"; do
  press_example "${row%%|*}"
  if [ "${row%%|*}" = float_divide.dll ] && x87_meets_no_store "$edition"; then
    skip "float_divide.dll: its message, twice" "the emulator raises no x87 fault at a store"
  else
    check "${row%%|*}: its message, twice" "$(twice "${row#*|}")" "$memo"
  fi
  check "${row%%|*}: exit code" 0 "$rc"
done

press_example returns_42.dll
check "returns_42.dll: 42, then two empty lines" "$(printf '42\r\n\r\n\r\n')" "$memo"
check "returns_42.dll: exit code" 0 "$rc"

press_example cpp_throw.dll
if [ "$edition" = x86 ]; then
  check "cpp_throw.dll: the program ends by itself" yes "$ended"
  check "cpp_throw.dll: with exit code 3" 3 "$rc"
else
  check "cpp_throw.dll: the memo is empty" "" "$memo"
  check "cpp_throw.dll: the box that names the exception" \
    "$(printf 'アプリケーションエラー\tException of class std::runtime_error: thrown by cpp_throw.dll.')" "$box"
  check "cpp_throw.dll: the press ends with the program still there with its box" box "$press_end"
fi
exit $failed
