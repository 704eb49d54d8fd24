#!/usr/bin/env bash
# Runs the README's test command (tools/test.sh) on another Debian release:
# in a chroot made with debootstrap from Debian's archive, on a copy of this
# work tree (tracked and untracked files, minus what git ignores).
#
#   tools/test-on.sh debian13 [--fresh] [ARGS...]      ARGS go to tools/test.sh
#   tools/test-on.sh debian13 [--fresh] -- COMMAND...  runs COMMAND in the copy
#
# The chroot is kept in build/test-on/<release> and reused, so the packages
# tools/setup.sh installs in it are installed once, and so are the build
# folders of the copy (/src); --fresh makes both anew, as on a newly
# installed machine with a fresh clone. Every other file of the copy is
# replaced on every run. Needs root (or sudo) for debootstrap, the mounts and
# chroot. Supported releases: debian12 (bookworm), debian13 (trixie).
#
# The chroot is made and entered as tools/debian-root.sh says (the recipe
# tools/vm-run's guest image is made of too): everything inside runs in a
# mount and process namespace of its own and ends with the run.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/tools/debian-root.sh"

usage() { echo "usage: tools/test-on.sh debian12|debian13 [--fresh] [ARGS... | -- COMMAND...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
release=$1
shift
suite=$(debian_root_suite "$release") || usage
fresh=0
if [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
command=(tools/test.sh)
if [ "${1:-}" = -- ]; then shift; command=(); fi
command+=("$@")
[ ${#command[@]} -gt 0 ] || usage

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=DEBIAN_MIRROR "$0" "$release" $([ $fresh = 0 ] || echo --fresh) -- "${command[@]}"
fi

dir=$root/build/test-on/$release
mkdir -p "$(dirname "$dir")"
# One run at a time per chroot: a second would replace the first one's tree.
exec 9>"$dir.lock"
flock -n 9 || { echo "test-on.sh: another run is using $dir" >&2; exit 1; }
start=$(date +%s)
[ $fresh = 0 ] || rm -f "$dir/.made"
debian_root_make "$suite" "$dir" || exit 1

# The work tree as git sees it, into /src, with a repository of its own so
# that what reads git (the format check, the reproducibility check) sees the
# same files.
if [ $fresh = 1 ]; then rm -rf --one-file-system "$dir/src"; fi
mkdir -p "$dir/src"
find "$dir/src" -mindepth 1 -maxdepth 1 ! -name build ! -name 'build-*' -exec rm -rf --one-file-system {} +
git -C "$root" ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$root/$f" ] && printf '%s\0' "$f"; done |
  tar -C "$root" --null -T - -cf - | tar -C "$dir/src" -xf -

echo "== ${command[*]} on $release ($suite), in $dir"
status=0
debian_root_run "$dir" bash -c 'rm -rf .git && git init -q && git add -A && exec "$@"' test-on \
  "${command[@]}" || status=$?
echo "== $release: ${command[*]} ended with $status after $(($(date +%s) - start)) s"
exit $status
