#!/usr/bin/env bash
# Installs what is missing, builds both editions, and runs every test under Wine.
# Extra arguments go to each edition's ctest, e.g. tools/test.sh -R krellix_test
#
#   tools/test.sh [--emulated | --no-emulation] [CTEST ARGS...]
#
# Where this machine runs no 32-bit x86 programs (tools/runs-i386), the
# 32-bit edition's tests and its checked lane run in an emulated machine
# that does (tools/vm-run, which makes its guest image on the way when it is
# missing); --emulated does that on any machine, so its verdicts can be held
# against the native ones; --no-emulation never does, and the entries that
# need 32-bit Wine are then reported as not run. Everything else runs here.
#
# Then the checked lane: the run-time, forms and their tests built with
# undefined-behaviour traps and the standard library's assertions (presets
# checked and checked-x64) and run under Wine, and clang-tidy over both
# editions' compile databases (tools/tidy.sh). It also checks that every
# tracked C/C++ file is formatted as .clang-format says, and the CI workflow
# with actionlint. Everything runs either way; the command fails if any part
# failed, and its last line names each failed part (and each failed CTest
# entry, with its edition) and says how long the run took.
#
# The parts run side by side, as soon as what they need is there: the
# editions' builds first, then their tests beside the checked lanes' builds
# and clang-tidy, and each checked lane's tests once its edition's are done.
# Each part's output goes to test-logs/<part>.log; a line says when a part
# is done, and a failed part's log is printed whole.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "${BASH_SOURCE[0]}")/.."
started=$SECONDS
emulation=auto
case "${1:-}" in
  --emulated) emulation=always; shift ;;
  --no-emulation) emulation=never; shift ;;
esac
tools/setup.sh --workflow-checker

# Where 32-bit Wine runs, said once for the whole run.
if ! i386_why=$(tools/runs-i386 --sentence); then
  if [ $emulation = never ]; then
    echo "test.sh: $i386_why Its entries that need Wine are reported as not run (--no-emulation)."
  else
    emulation=always
    echo "test.sh: $i386_why Its tests and its checked lane run in an emulated machine instead (tools/vm-run)."
  fi
elif [ $emulation = always ]; then
  echo "test.sh: the x86 edition's tests and its checked lane run in an emulated machine (--emulated)."
fi
[ $emulation = always ] || emulation=never

logs=$PWD/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# Every edition the presets name (CMakePresets.json): 32-bit (build/) and
# 64-bit (build-x64/), and the checked lane of each. Each edition runs all of
# its tests.
editions=$(python3 tools/presets.py --relative --facts preset,build-dir,edition .)
checked=$(python3 tools/presets.py --relative --checked .)
ctest_args=("$@")
# The editions that run in 32-bit Wine, which the emulated machine takes.
declare -A emulated=()
if [ $emulation = always ]; then
  while read -r preset arch; do
    [ "$arch" != win32 ] || emulated[$preset]=1
  done < <(python3 tools/presets.py --facts preset,wine-arch .)
  while read -r lane _ of; do
    edition_preset=$(awk -v e="$of" '$3 == e { print $1 }' <<<"$editions")
    [ -z "${emulated[$edition_preset]:-}" ] || emulated[$lane]=1
  done <<<"$checked"
fi
vm_cpus=$(nproc)
[ "$vm_cpus" -le 8 ] || vm_cpus=8

# One clang-format for all the files; it names each place that is not as
# .clang-format says.
check_format() {
  local out status=0
  out=$(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
    xargs -0 -r clang-format --dry-run -Werror 2>&1) || status=1
  [ $status = 0 ] && return 0
  local files
  files=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$out" |
    sort -u)
  if [ -n "$files" ]; then
    echo "not formatted (clang-format -i FILE...):"
    sed 's/^/  /' <<<"$files"
  else
    echo "$out"
  fi
  return 1
}
build_edition() {  # build_edition <preset>: an edition or a checked lane
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1"
}
test_edition() {  # test_edition <preset> [ctest args...]
  local preset=$1
  shift
  if [ -z "${emulated[$preset]:-}" ]; then
    # Entries of one Wine prefix take turns (their RESOURCE_LOCK); the rest
    # run beside them.
    ctest --preset "$preset" -j "$(nproc)" "$@"
    return
  fi
  # The entries that run in a Wine prefix run in the emulated machine, whose
  # prefixes stay on its own disk; the rest (the host-side checks, the
  # builds of the reproducibility check) run here, first: the two share the
  # build folder's record of the run.
  local tree locals=() p status=0
  tree=$(awk -v p="$preset" '$1 == p { print $2 }' <<<"$editions"$'\n'"$checked")
  ctest --preset "$preset" -j "$(nproc)" --no-tests=ignore -LE '^in-wine-prefix$' "$@" || status=$?
  while read -r p; do
    [ -z "$p" ] || locals+=(--local "$(realpath -m --relative-to="$PWD" "$p")")
  done <"$tree/wine-prefixes.txt"
  tools/vm-run --cpus "$vm_cpus" "${locals[@]}" -- \
    ctest --preset "$preset" -j "$vm_cpus" -L '^in-wine-prefix$' "$@" || status=$?
  return $status
}

declare -A part_of=() what=()
failed=()
parts=()
start() {  # start <part> <what it is called in the summary> <command...>
  local part=$1 label=$2
  shift 2
  (
    set +e
    t=$SECONDS
    "$@" >"$logs/$part.log" 2>&1 </dev/null
    echo "$? $t $SECONDS" >"$logs/$part.status"
  ) &
  part_of[$!]=$part
  what[$part]=$label
  parts+=("$part")
}
# The CTest entries that failed, as its summary lists them.
failed_entries() {  # failed_entries <log>
  sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9]* - \([^ ]*\) (.*$/\1/p' "$1" |
    paste -sd' ' -
}
finished() {  # finished <part>: says how it went; a failed part's log is printed
  local part=$1 rc t0 t1 entries where
  read -r rc t0 t1 <"$logs/$part.status"
  if [ "$rc" = 0 ]; then
    echo "== ${what[$part]}: passed ($((t1 - t0)) s)"
    # CTest's own count, for whoever reads only the output.
    grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$part.log" || true
    return 0
  fi
  echo "== ${what[$part]}: FAILED ($((t1 - t0)) s); its log, $logs/$part.log:"
  cat "$logs/$part.log"
  echo "== end of ${what[$part]}"
  entries=$(failed_entries "$logs/$part.log")
  if [ -n "$entries" ]; then
    where=${what[$part]}
    for e in $entries; do failed+=("$e (${where#tests })"); done
  else
    failed+=("${what[$part]}")
  fi
  return 1
}

start format "format" check_format
start actionlint "actionlint" tools/actionlint.js
if [ ${#emulated[@]} -gt 0 ]; then
  # Made beside the builds when it is missing; the emulated tests wait for it.
  start vm-image "guest image" tools/vm-run --make-image
fi
while read -r preset _ edition; do
  start "build-$preset" "build $edition" build_edition "$preset"
done <<<"$editions"

# As each edition is built, its tests and its checked lane's build start;
# clang-tidy reads every edition's compile database, so it waits for all
# builds. A lane's tests run in its edition's Wine prefix, and wait for the
# edition's tests as well as the lane's build: the prefix's lock is taken
# run by run, and an entry of several runs (the runner's own test, the
# pressing tools') must see no other CTest's run, nor its session's end,
# come between them.
builds=$(wc -l <<<"$editions")
declare -A lane_waits=()
lane_ready() {  # lane_ready <lane>: one thing fewer to wait for; its tests start at none
  lane_waits[$1]=$((lane_waits[$1] - 1))
  if [ "${lane_waits[$1]}" = 0 ]; then
    unset "lane_waits[$1]"
    start "checked-$1" "checked ${lane_of[$1]}" test_edition "$1"
  fi
}
declare -A lane_of=()
while read -r lane _ of; do lane_of[$lane]=$of; done <<<"$checked"
# An emulated edition's tests wait for the guest image as well as its build.
image=done
[ ${#emulated[@]} = 0 ] || image=pending
declare -A tests_pending=()
while [ ${#part_of[@]} -gt 0 ]; do
  pid=
  wait -n -p pid "${!part_of[@]}" || true
  [ -n "$pid" ] || continue
  part=${part_of[$pid]}
  unset "part_of[$pid]"
  ok=1
  finished "$part" || ok=0
  case $part in
    build-*)
      preset=${part#build-}
      edition=$(awk -v p="$preset" '$1 == p { print $3 }' <<<"$editions")
      if [ $ok = 1 ] && [ -n "${emulated[$preset]:-}" ] && [ $image = pending ]; then
        tests_pending[$preset]=$edition
      elif [ $ok = 1 ]; then
        start "tests-$preset" "tests $edition" test_edition "$preset" "${ctest_args[@]}"
      fi
      for lane in "${!lane_of[@]}"; do
        [ "${lane_of[$lane]}" = "$edition" ] || continue
        lane_waits[$lane]=$((ok + 1))
        start "lane-build-$lane" "build checked $edition" build_edition "$lane"
      done
      builds=$((builds - 1))
      if [ $builds = 0 ]; then
        # One build folder a word.
        # shellcheck disable=SC2046
        start tidy "clang-tidy" tools/tidy.sh $(awk '{ print $2 }' <<<"$editions")
      fi ;;
    vm-image)
      image=done
      # Without the image nothing is emulated: where no 32-bit program runs,
      # the runner then reports each entry that needs it as not run.
      [ $ok = 1 ] || emulated=()
      for preset in "${!tests_pending[@]}"; do
        start "tests-$preset" "tests ${tests_pending[$preset]}" test_edition "$preset" "${ctest_args[@]}"
      done
      tests_pending=() ;;
    lane-build-*)
      lane=${part#lane-build-}
      if [ $ok = 1 ]; then lane_ready "$lane"; else unset "lane_waits[$lane]"; fi ;;
    tests-*)
      preset=${part#tests-}
      edition=$(awk -v p="$preset" '$1 == p { print $3 }' <<<"$editions")
      for lane in "${!lane_waits[@]}"; do
        if [ "${lane_of[$lane]}" = "$edition" ]; then lane_ready "$lane"; fi
      done ;;
  esac
done

echo "== each part, in seconds from the start of the run:"
for part in "${parts[@]}"; do
  read -r rc t0 t1 <"$logs/$part.status"
  printf '  %-18s %4d to %4d  %s\n' "${what[$part]}" "$((t0 - started))" "$((t1 - started))" \
    "$([ "$rc" = 0 ] && echo passed || echo FAILED)"
done
took=$((SECONDS - started))
took="$((took / 60)) min $((took % 60)) s"
# The entries CTest did not run, per edition or lane, and why.
not_run=()
for part in "${parts[@]}"; do
  case $part in tests-* | checked-*) ;; *) continue ;; esac
  n=$(sed -n '/^The following tests did not run:/,/^$/p' "$logs/$part.log" | grep -c '(Skipped)$' ||
    true)
  [ "$n" = 0 ] || not_run+=("$n of ${what[$part]}")
done
said=
if [ ${#not_run[@]} -gt 0 ]; then
  said="; not run: $(printf '%s, ' "${not_run[@]}" | sed 's/, $//') (${i386_why:-see their logs})"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: failed: $(printf '%s, ' "${failed[@]}" | sed 's/, $//')$said; the run took $took" >&2
  exit 1
fi
if [ -n "$said" ]; then
  echo "test.sh: everything that ran passed$said; the run took $took"
else
  echo "test.sh: everything passed; the run took $took"
fi
