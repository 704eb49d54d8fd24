#!/usr/bin/env bash
# The batch tool over the examples kit, as a tester runs it: every example
# of this edition pressed twice, each press a fresh program through its real
# window, and the table it writes held against what ReadMe.txt's "The
# examples" says each one shows under Wine. Both presses of an example show
# the same; the page shows each example's last screenshot.
#
#   try_libraries_test.sh <source-dir> <build-dir> <edition> <pointer-size>
set -uo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
edition=$3
pointer_size=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../common/check.sh"

make_scratch
examples=$(cd "$build/bin/examples" && ls ./*.dll | sed 's|^\./||')
# shellcheck disable=SC2086
(cd "$build/bin/examples" && "$src/tools/try-libraries.sh" --presses 2 --edition "$edition" \
  --tree "$build" --out "$scratch/out" $examples) >"$scratch/summary" 2>"$scratch/progress"
status=$?
# The edition cannot run on this machine: not a verdict, and said as such.
if grep -m1 ': not run: ' "$scratch/progress"; then exit 0; fi
check "the tool's exit status" 0 $status
check "a summary line per example" "$(wc -l <<<"$examples")" "$(wc -l <"$scratch/summary")"
check "a progress line per press" $((2 * $(wc -l <<<"$examples"))) \
  "$(grep -c '^try-libraries: \[[0-9]*/[0-9]*\] ' "$scratch/progress")"
tsv=$scratch/out/results.tsv
check "the table's header" "$(printf 'library\tedition\tpress\tmemo\tdebugger\texit code\tseconds\tending\tbox')" \
  "$(head -1 "$tsv")"

# The manual's entry of one example, for this edition: its lines under the
# example's name, each continuation joined to its line, without those that
# name the other edition or Windows.
bits=$((pointer_size * 8))
entry() {
  awk -v name="$1" '
    /^The examples$/ { section = 1; next }
    section && /^[^ ]/ && !/^-+$/ && seen { exit }
    section && /^  [^ ]+\.dll: / { inside = (index($0, "  " name ":") == 1); seen = 1; next }
    section && /^  [^ ]/ { next }
    inside && /^    [^ ]/ { if (line != "") print line; line = substr($0, 5); next }
    inside && /^      / { sub(/^ +/, ""); line = line " " $0; next }
    END { if (line != "") print line }
  ' "$src/docs/ReadMe.txt.in" | awk -v bits="$bits" '
    /^(32|64)-bit edition: / { if (index($0, bits "-bit edition: ") != 1) next; sub(/^[0-9]+-bit edition: /, "") }
    /^Windows: / { next }
    { print }'
}
contains() { [[ $1 == *"$2"* ]] && echo yes || echo "no: '$2' not in: $1"; }

for example in $examples; do
  rows=$(awk -F'\t' -v n="$example" '$1 == n' "$tsv")
  check "$example: a row per press" 2 "$(grep -c '' <<<"$rows")"
  check "$example: both presses alike" 1 "$(cut -f4-6,8,9 <<<"$rows" | sort -u | grep -c '')"
  # An empty cell reads as "-": read would merge it with its neighbour.
  IFS=$'\t' read -r _ row_edition _ memo _ code _ ending box < <(head -1 <<<"$rows" |
    awk -F'\t' -v OFS='\t' '{ for (i = 1; i <= NF; i++) if ($i == "") $i = "-"; print }')
  check "$example: the edition" "$edition" "$row_edition"
  said=$(entry "$example" | tr '\n' ' ')
  [ -n "$said" ] || { check "$example: an entry in ReadMe.txt's examples" present missing; continue; }
  case $ending in
    closed)
      check "$example: the program closed with exit code 0" 0 "$code"
      # A fault's address varies; the manual writes it as A.
      memo=$(sed -E 's/のアドレス [0-9A-F]+ で/のアドレス A で/g' <<<"$memo")
      first=${memo%%\\n*}
      if [ "$example" = float_divide.dll ] && x87_meets_no_store "$edition"; then
        skip "$example: what the manual says" "the emulator raises no x87 fault at a store"
      elif [ "$memo" = "$first\\n$first" ]; then
        check "$example: its message, twice, as the manual says" "yes yes" \
          "$(contains "$said" "$first") $(contains "$said" twice)"
      elif [ "$memo" = "$first\\n\\n" ]; then
        check "$example: its value and two empty lines, as the manual says" yes \
          "$(contains "$said" "$first, then two empty lines")"
      else
        check "$example: a memo the manual's entry can say" "two lines or a value" "$memo"
      fi ;;
    ended)
      check "$example: the end and its exit code, as the manual says" "yes yes" \
        "$(contains "$said" "the program ends at once") $(contains "$said" "exit code $code")" ;;
    box)
      check "$example: an empty memo and the box, as the manual says" "- yes yes" \
        "$memo $(contains "$said" "text area is empty") $(contains "$said" "\"${box%%: *}\" reads \"${box#*: }\"")" ;;
    *) check "$example: how the press ended" "closed, ended or box" "$ending" ;;
  esac
  # A program that ended during the press leaves no window to show.
  last=$(grep -o "shots/[^\"]*-2\.png\" alt=\"$example " "$scratch/out/index.html" | cut -d'"' -f1)
  if [ "$ending" = ended ]; then
    check "$example: the page has no screenshot of a window that is gone" "" "$last"
  else
    check "$example: the page shows its last screenshot" yes \
      "$([ -n "$last" ] && [ -s "$scratch/out/$last" ] && echo yes || echo "no: '$last'")"
  fi
done
exit $failed
