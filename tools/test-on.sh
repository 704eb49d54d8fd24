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
# Everything runs in a mount and process namespace of its own: /proc,
# /dev, /dev/pts, /dev/shm and /sys inside the chroot are mounted there
# only, so they are gone however the run ends, and every process started
# inside ends with it. The chroot's /dev is a tmpfs with the few device
# nodes a build and Wine use, not the machine's own /dev, so removing the
# folder can never reach the machine's devices.
set -euo pipefail
case "${1:-}" in -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

usage() { echo "usage: tools/test-on.sh debian12|debian13 [--fresh] [ARGS... | -- COMMAND...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
release=$1
shift
case "$release" in
  debian12) suite=bookworm ;;
  debian13) suite=trixie ;;
  *) usage ;;
esac
fresh=0
if [ "${1:-}" = --fresh ]; then fresh=1; shift; fi
command=(tools/test.sh)
if [ "${1:-}" = -- ]; then shift; command=(); fi
command+=("$@")
[ ${#command[@]} -gt 0 ] || usage
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=DEBIAN_MIRROR "$0" "$release" $([ $fresh = 0 ] || echo --fresh) -- "${command[@]}"
fi

if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

dir=$root/build/test-on/$release
mkdir -p "$(dirname "$dir")"
# One run at a time per chroot: a second would replace the first one's tree.
exec 9>"$dir.lock"
flock -n 9 || { echo "test-on.sh: another run is using $dir" >&2; exit 1; }
start=$(date +%s)
if [ $fresh = 1 ] || [ ! -f "$dir/.made" ]; then
  rm -rf --one-file-system "$dir"
  mkdir -p "$dir"
  echo "== debootstrap $suite from $mirror into $dir"
  unshare --mount --propagation private -- debootstrap --variant=minbase --include=ca-certificates,git "$suite" "$dir" "$mirror" \
    >"$dir.debootstrap.log" 2>&1 || {
    tail -20 "$dir.debootstrap.log" >&2
    exit 1
  }
  # No service starts inside the chroot when a package is installed.
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod +x "$dir/usr/sbin/policy-rc.d"
  touch "$dir/.made"
fi
# The machine's network as it is: its name servers, and the certificate
# authorities it adds to Debian's (an HTTPS proxy's, for one), so that npm
# inside reaches the registry as it does outside.
cp /etc/resolv.conf "$dir/etc/resolv.conf"
extra_cas=0
if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
  mkdir -p "$dir/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
  extra_cas=1
fi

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
# In the background, so that an interrupt of this script reaches it. The
# end of the namespace's first process ends every process inside, and with
# them the namespace and its mounts; unshare itself ignores SIGTERM and
# SIGINT while it waits for that process, and kills it if it dies itself.
unshare --mount --propagation private --pid --fork --kill-child -- \
  bash -s "$dir" "$extra_cas" "${command[@]}" <<'INSIDE' &
set -euo pipefail
dir=$1 extra_cas=$2
shift 2
unmount() {
  for m in sys dev/shm dev/pts dev proc; do
    ! mountpoint -q "$dir/$m" || umount -l "$dir/$m" || true
  done
}
trap unmount EXIT
mount -t proc proc "$dir/proc"
mount -t sysfs -o ro sysfs "$dir/sys"
mount -t tmpfs -o mode=755,nosuid tmpfs "$dir/dev"
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r name major minor <<<"$node"
  mknod -m 666 "$dir/dev/$name" c "$major" "$minor"
done
mkdir -p "$dir/dev/pts" "$dir/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$dir/dev/pts"
ln -s pts/ptmx "$dir/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$dir/dev/shm"
ln -s /proc/self/fd "$dir/dev/fd"
env=(HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -z "${!v:-}" ] || env+=("$v=${!v}")
done
if [ "$extra_cas" = 1 ]; then
  chroot "$dir" update-ca-certificates >/dev/null
  # Node reads its own list, not the system's, unless told.
  env+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi
chroot "$dir" /usr/bin/env -i "${env[@]}" \
  bash -c 'cd /src && rm -rf .git && git init -q && git add -A && exec "$@"' test-on "$@"
INSIDE
inside=$!
trap 'for p in $(pgrep -P "$inside"); do kill -KILL "$p" 2>/dev/null; done' INT TERM HUP
wait "$inside" || status=$?
# An interrupt ends the wait early; the namespace is gone once unshare is.
while kill -0 "$inside" 2>/dev/null; do wait "$inside" || status=$?; done
echo "== $release: ${command[*]} ended with $status after $(($(date +%s) - start)) s"
exit $status
