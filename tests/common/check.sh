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
