#!/usr/bin/env bash
# Tries a batch of libraries as a tester would, each in the shipped
# library's place: for every library and every press, a fresh copy of the
# program with the library beside it as Krellix_div0.DLL, started under Wine
# and pressed once through its real window (tools/press-once.sh). Writes
# DIR/results.tsv, one row per press, and DIR/index.html with each library's
# screenshot after its last press; prints a line per press while it runs
# and a one-line summary per library at the end.
#
#   tools/try-libraries.sh [--presses N] [--edition x86|x64] [--limit SECONDS]
#                          [--tree BUILD_DIR] --out DIR LIBRARY.dll...
#
# The edition (the program it is tried in) is the one whose images have the
# library's machine type (tools/pe-machine), or the one named; a file that
# is no image of either edition's machine is tried in the first edition.
# Each edition's program, probe and Wine prefix are those of its build tree
# (CMakePresets.json), which must be built; --tree names another build tree
# of the edition given with --edition. A press not over within the
# limit (20 s) is given up and the program ended; it is a row like any other.
#
# A library of an edition this machine cannot run (the 32-bit one where no
# 32-bit x86 program runs) is not pressed: its summary line and a line on
# standard error say so, and the tool then exits 125.
#
# results.tsv columns: library, edition, press, memo (its lines joined by
# "\n"), debugger (the program's debugger output, lines joined by "\n"),
# exit code (decimal below 65536, 0x-hexadecimal above; empty when the tool
# ended the program), seconds (from the click to the press's end), ending
# (closed, ended, box, limit, stuck, failed: see tools/press.sh), box (the
# open boxes, caption and text).
set -uo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() {
  echo "usage: try-libraries.sh [--presses N] [--edition x86|x64] [--limit S] [--tree BUILD_DIR] --out DIR LIBRARY.dll..." >&2
  exit 2
}
presses=1 edition='' limit=20 out='' tree_given=''
while [ $# -gt 0 ]; do
  case "$1" in
    --presses) presses=${2:-}; shift 2 || usage ;;
    --edition) edition=${2:-}; shift 2 || usage ;;
    --limit) limit=${2:-}; shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    --tree) tree_given=${2:-}; shift 2 || usage ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ -n "$out" ] && [ $# -ge 1 ] || usage
[[ $presses =~ ^[1-9][0-9]*$ ]] || { echo "try-libraries: --presses takes a count, not '$presses'" >&2; exit 2; }
# shellcheck source=press.sh
. "$here/press.sh"
[[ $limit =~ ^[1-9][0-9]*$ ]] || { echo "try-libraries: --limit takes seconds, not '$limit'" >&2; exit 2; }

# edition, machine type, build tree and Wine architecture of each edition.
facts=$(python3 "$here/presets.py" --facts edition,pe-machine,build-dir,wine-arch "$here/..") || exit 2
if [ -n "$edition" ] && ! awk -v e="$edition" '$1 == e { found = 1 } END { exit !found }' <<<"$facts"; then
  echo "try-libraries: no edition '$edition'; there are: $(cut -d' ' -f1 <<<"$facts" | tr '\n' ' ')" >&2
  exit 2
fi
if [ -n "$tree_given" ]; then
  [ -n "$edition" ] || { echo "try-libraries: --tree needs --edition, the edition it was built for" >&2; exit 2; }
  tree_given=$(cd "$tree_given" && pwd) || exit 2
fi
for library in "$@"; do
  [ -f "$library" ] || { echo "try-libraries: no file '$library'" >&2; exit 2; }
done

mkdir -p "$out/shots"
out=$(cd "$out" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/try-libraries.XXXXXX")
trap 'rm -rf "$work"' EXIT
tsv=$out/results.tsv
printf 'library\tedition\tpress\tmemo\tdebugger\texit code\tseconds\tending\tbox\n' >"$tsv"

# A text for one cell: no tabs, its lines joined by "\n". A memo's last
# line break has lost its LF to the shell's reading, but not its CR.
cell() {
  local text=${1//$'\r\n'/$'\n'}
  [[ $text != *$'\r' ]] || text=${text%$'\r'}$'\n'
  printf '%s' "$text" | tr '\t\r' '  ' | awk 'NR > 1 { printf "\\n" } { printf "%s", $0 }'
}

total=$(($# * presses))
done_presses=0
not_run=0
summaries=()
html_rows=
n=0
for library in "$@"; do
  n=$((n + 1))
  name=$(basename "$library")
  machine=$("$here/pe-machine" "$library" 2>/dev/null)
  lib_edition=$edition
  [ -n "$lib_edition" ] || lib_edition=$(awk -v m="$machine" '$2 == m { print $1; exit }' <<<"$facts")
  [ -n "$lib_edition" ] || lib_edition=$(head -1 <<<"$facts" | cut -d' ' -f1)
  read -r _ _ tree arch < <(awk -v e="$lib_edition" '$1 == e' <<<"$facts")
  if [ "$arch" = win32 ] && ! why=$("$here/runs-i386" --sentence); then
    # No press of it can run here; the others still can. Said once.
    [ $not_run = 1 ] || echo "try-libraries: not run: $why" >&2
    summaries+=("$name ($lib_edition): not run: $why")
    not_run=1
    continue
  fi
  [ -z "$tree_given" ] || tree=$tree_given
  if [ ! -f "$tree/bin/Ostrevan.exe" ] || [ ! -f "$tree/bin/window_probe.exe" ]; then
    echo "try-libraries: the $lib_edition edition is not built in $tree (cmake --build --preset ...)" >&2
    exit 2
  fi
  rows=()
  shot=
  for press in $(seq "$presses"); do
    done_presses=$((done_presses + 1))
    echo "try-libraries: [$done_presses/$total] $name ($lib_edition), press $press of $presses" >&2
    # The same folder each press, made afresh: the library's path is no
    # difference between its presses.
    dir=$work/$n
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$tree/bin/Ostrevan.exe" "$dir/" && cp "$library" "$dir/Krellix_div0.DLL" || exit 1
    shot=shots/$(printf '%02d' "$n")-${name%.*}-$press.png
    WINDOW_PROBE=$tree/bin/window_probe.exe "$here/wine-run" --prefix "$tree/wineprefix" \
      --arch "$arch" --timeout $((limit + 120)) "$here/press-once.sh" --limit "$limit" \
      --record "$work/record" "$dir" "$out/$shot" >/dev/null 2>"$work/err"
    if [ -f "$work/record" ]; then
      # shellcheck disable=SC1091
      . "$work/record"
    else
      press_end=failed press_memo='' press_code='' press_debug='' press_box='' press_seconds=0
    fi
    rm -f "$work/record"
    code=
    [ -z "$press_code" ] || code=$(press_code_text "$press_code")
    row="$(cell "$name")	$lib_edition	$press	$(cell "$press_memo")	$(cell "$press_debug")	$code	$press_seconds	$press_end	$(cell "${press_box//$'\t'/: }")"
    printf '%s\n' "$row" >>"$tsv"
    # A tab is blank to read, which would merge empty cells: the fields
    # compared and described are kept apart by another separator.
    rows+=("$(cut -f4,5,6,8,9 <<<"$row" | tr '\t' '\037')")
  done

  # One line: alike presses once, differing ones each.
  first=${rows[0]}
  alike=yes
  for r in "${rows[@]}"; do [ "$r" = "$first" ] || alike=no; done
  describe() {  # describe <memo|debugger|code|ending|box>
    local memo debugger code ending box text
    IFS=$'\037' read -r memo debugger code ending box <<<"$1"
    case $ending in
      ended) text="the program ended during the press, exit code $code" ;;
      closed)
        if [ -z "$memo" ]; then
          text="the memo stayed empty"
        else
          text="memo: \"${memo//\\n/\", \"}\""
        fi
        [ -z "$debugger" ] || text+="; debugger: ${debugger%%\\n*}" ;;
      box) text="a box stayed open: ${box//\\n/; }" ;;
      limit) text="no end within $limit s" ;;
      *) text="$ending" ;;
    esac
    echo "$text"
  }
  if [ $alike = yes ]; then
    if [ "$presses" = 1 ]; then how="1 press"; else how="$presses presses alike"; fi
    summary="$name ($lib_edition): $how: $(describe "$first")"
  else
    summary="$name ($lib_edition): the presses differ:"
    i=0
    for r in "${rows[@]}"; do i=$((i + 1)); summary+=" [$i] $(describe "$r")"; done
  fi
  summaries+=("$summary")
  esc=$(printf '%s' "$summary" | sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g')
  if [ -s "$out/$shot" ]; then
    picture="<img src=\"$shot\" alt=\"$name after press $presses\">"
  else
    picture="(no window after the last press)"
  fi
  html_rows+="<tr><td>$picture</td><td>$esc</td></tr>"$'\n'
done

{
  printf '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Libraries tried</title></head><body>\n'
  printf '<h1>Libraries tried</h1>\n<p>Each row: the window after the last press, and what the presses showed. Every press is a row of <a href="results.tsv">results.tsv</a>.</p>\n<table>\n%s</table>\n</body></html>\n' "$html_rows"
} >"$out/index.html"
printf '%s\n' "${summaries[@]}"
# Not a pass: some of the libraries were never pressed.
[ $not_run = 0 ] || exit 125
