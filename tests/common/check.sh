# Sourced by the shell tests: one line per check, "ok" or "FAIL" with what
# was expected and what was found; `failed` is 1 once any check failed.
failed=0
check() {  # check <what> <expected> <actual>
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
    failed=1
  else
    printf 'ok   %s\n' "$1"
  fi
}

# A scratch folder of the test's own, named after it, removed however the
# test ends: sets `scratch`.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/$(basename "$0" .sh).XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# A check this processor cannot answer, said with its reason.
skip() {  # skip <what> <why>
  printf 'skip %s: %s\n' "$1" "$2"
}
# qemu's software emulation (the emulated machine of tools/vm-run) raises an
# unmasked x87 exception only at fwait, never at the next store as a
# processor does: tools/x87-probe.py shows it there with no code of ours.
# An x87 fault of the 32-bit edition met by a store says nothing there.
x87_meets_no_store() {  # x87_meets_no_store <edition>
  [ "${OSTREVAN_EMULATED:-}" = qemu-tcg ] && [ "$1" = x86 ]
}
