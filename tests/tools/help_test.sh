#!/usr/bin/env bash
# Every tool a tester runs answers --help with its usage and does nothing
# else: it starts no build, no package manager, no Wine and no X server, and
# leaves the tree as it was. The scripts run from a copy of tools/ in a
# scratch tree, with every such command on PATH replaced by one that notes
# its call.
#
#   help_test.sh TOOLS_DIR
set -uo pipefail
tools=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
tree=$scratch/tree
mkdir -p "$tree" "$scratch/stubs"
cp -a "$tools" "$tree/tools"
calls=$scratch/calls
for c in cmake ctest cpack wine wine64 wineserver Xvfb xdpyinfo xdotool import sudo apt-get \
  dpkg dpkg-query npm localedef git clang-format clang-tidy run-clang-tidy debootstrap unshare \
  chroot mount; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$c" "$calls" >"$scratch/stubs/$c"
  chmod +x "$scratch/stubs/$c"
done
before=$(cd "$tree" && find . -printf '%p %s\n' | sort)

# Each script with the words its usage names it by.
while read -r script name; do
  case "$script" in
    *.py) runner=(python3) ;;
    *.js) runner=(node) ;;
    *) runner=(bash) ;;
  esac
  : >"$calls"
  out=$(cd "$tree" && PATH=$scratch/stubs:$PATH "${runner[@]}" "tools/$script" --help 2>&1)
  code=$?
  check "$script --help: exit code" 0 "$code"
  check "$script --help: names its usage" yes "$(grep -qF -- "$name" <<<"$out" && echo yes || echo "no: $out")"
  check "$script --help: runs nothing" "" "$(cat "$calls")"
  check "$script: is executable" yes "$([ -x "$tools/$script" ] && echo yes || echo no)"
done <<'LIST'
actionlint.js tools/actionlint.js [FILE...]
bench.sh tools/bench.sh [--presses N] [PRESET...]
bench_report.py bench_report.py OUT STAMP SECONDS LOAD_BEFORE LOAD_AFTER EDITION...
check-layers.py check-layers.py [SOURCE_DIR]
check-reproducible.sh tools/check-reproducible.sh [SOURCE_DIR [PRESET...]]
compile_form.py compile_form.py <name.form> <stream.bin>
make_icon.py make_icon.py <out.ico>
package.sh tools/package.sh [--out DIR] [PRESET...]
pe-machine pe-machine FILE
presets.py presets.py [--relative] SOURCE_DIR [NAME...]
press-once.sh press-once.sh [--limit SECONDS] [--record FILE] <bin-dir> <screenshot.png>
run.sh tools/run.sh [PRESET...]
try-libraries.sh tools/try-libraries.sh [--presses N]
setup.sh tools/setup.sh
test-on.sh tools/test-on.sh debian13 [--fresh] [ARGS...]
test.sh tools/test.sh
tidy.sh tools/tidy.sh [BUILD_DIR...]
wine-run wine-run [--prefix DIR]
runs-i386 runs-i386 [--sentence]
vm-run tools/vm-run [--cpus N]
x87-probe.py x87-probe.py
LIST
check "the tree is as it was" "$before" "$(cd "$tree" && find . -printf '%p %s\n' | sort)"
exit $failed
