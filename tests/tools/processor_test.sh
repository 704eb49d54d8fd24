#!/usr/bin/env bash
# The processor the toolchain names picks the per-processor files by their
# suffix, whichever of its usual spellings it uses; one that no processor of
# the project stands for fails the configure, saying which it got and which
# there are; so does one with its row and preset but not its files,
# naming each.
#
#   processor_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
# As CMake wrote it: on a Windows host the toolchain file below is read by a
# CMake that knows no MSYS paths.
src_for_cmake=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch

# Each row: the toolchain's processor, then the region frame the build takes,
# or "fails" and a line the configure must print.
while IFS='|' read -r system want message; do
  build=$scratch/$system
  mkdir -p "$build"
  # The i686 compilers under another name for the processor: the configure
  # goes as far as choosing sources, and nothing is built.
  printf 'include(%s/cmake/i686-w64-mingw32.cmake)\nset(CMAKE_SYSTEM_PROCESSOR %s)\n' \
    "$src_for_cmake" "$system" >"$build/toolchain.cmake"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
    >"$build/log" 2>&1
  code=$?
  if [ "$want" = fails ]; then
    check "$system: the configure fails" 1 "$code"
    check "$system: it says why" yes \
      "$(tr -s ' \n' ' ' <"$build/log" | grep -qF -- "$message" && echo yes || tail -5 "$build/log")"
  else
    [ $code = 0 ] || tail -20 "$build/log"
    check "$system: the configure succeeds" 0 "$code"
    check "$system: the region's frame is $want, alone" "runtime/$want" \
      "$(grep -o 'runtime/region_[A-Za-z0-9_]*\.S' "$build/build.ninja" | sort -u)"
  fi
done <<'ROWS'
i386|region_i386.S|
x86|region_i386.S|
AMD64|region_x86_64.S|
armv7|fails|the toolchain's processor 'armv7' (known: i386, x86_64)
ROWS

# A processor with its row and its edition preset but none of its files:
# the configure stops before it builds anything, naming every file it lacks.
# The project's description of itself, copied, is all the configure reads
# before that point.
tree=$scratch/new-processor
mkdir -p "$tree/tools"
cp -r "$src/cmake" "$src/CMakeLists.txt" "$src/CMakePresets.json" "$tree/"
cp "$src/tools/presets.py" "$tree/tools/"
printf 'ostrevan_processor(arm64 SYSTEM "^ARM64$" TRIPLE aarch64-w64-mingw32 WINDOWS 10.0\n  UNWIND_TABLES)\n' \
  >"$tree/cmake/processor_row"
sed -i '/^ostrevan_processor(x86_64 /{n;r '"$tree/cmake/processor_row"'
}' "$tree/cmake/Processor.cmake"
python3 - "$tree/CMakePresets.json" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    presets = json.load(f)
presets["configurePresets"].append({
    "name": "arm64", "inherits": "base", "binaryDir": "${sourceDir}/build-arm64",
    "vendor": {"ostrevan/edition": "arm64", "ostrevan/processor": "arm64",
               "ostrevan/wine-arch": "win64", "ostrevan/pe-machine": "aa64"}})
with open(sys.argv[1], "w") as f:
    json.dump(presets, f, indent=2)
PY
printf 'include(%s/cmake/i686-w64-mingw32.cmake)\nset(CMAKE_SYSTEM_PROCESSOR ARM64)\n' \
  "$src_for_cmake" >"$tree/toolchain.cmake"
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tree/toolchain.cmake" \
  >"$tree/log" 2>&1
check "a processor without its files: the configure fails" 1 $?
log=$(tr -s ' \n' ' ' <"$tree/log")
for file in runtime/region_arm64.S runtime/region_arm64.cpp runtime/arm64_frame.inc \
  runtime/thread_block_arm64.inc bench/runtime/floor_arm64.S tests/common/function_arm64.inc \
  tests/library/test_frame_arm64.S; do
  check "a processor without its files: it names $file" yes \
    "$(grep -qF -- "$file" <<<"$log" && echo yes || tail -5 "$tree/log")"
done
exit $failed
