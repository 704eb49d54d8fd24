# shellcheck shell=bash
# A Debian root folder made with debootstrap from Debian's archive, and a
# command run inside it: what tools/test-on.sh's chroot and tools/vm-run's
# guest image are both made of, so that both are the same recipe. Sourced;
# needs root.
#
#   . tools/debian-root.sh
#   debian_root_suite <release>            debian12 -> bookworm, debian13 -> trixie
#   debian_root_make <suite> <dir> [PKG,...]  debootstrap, when <dir>/.made is missing
#   debian_root_recipe                     prints what makes a root (for a stamp)
#   debian_root_run <dir> <command...>     the command inside, with /src as its folder
#
# debian_root_run runs in a mount and process namespace of its own: /proc,
# /dev, /dev/pts, /dev/shm and /sys inside the root are mounted there only,
# so they are gone however the run ends, and every process started inside
# ends with it. The root's /dev is a tmpfs with the few device nodes a build
# and Wine use, not the machine's own /dev, so removing the folder can never
# reach the machine's devices. The machine's name servers and the
# certificate authorities it adds to Debian's (an HTTPS proxy's, for one) are
# copied in first, so that apt and npm inside reach their registries as they
# do outside.

debian_root_mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

debian_root_suite() {
  case "$1" in
    debian12) echo bookworm ;;
    debian13) echo trixie ;;
    *) return 1 ;;
  esac
}

debian_root_recipe() {
  declare -f debian_root_make debian_root_run
}

debian_root_make() {  # debian_root_make <suite> <dir> [extra packages, comma-separated]
  local suite=$1 dir=$2 extra=${3:-}
  [ ! -f "$dir/.made" ] || return 0
  if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
  fi
  rm -rf --one-file-system "$dir"
  mkdir -p "$dir"
  echo "== debootstrap $suite from $debian_root_mirror into $dir"
  unshare --mount --propagation private -- debootstrap --variant=minbase \
    --include="ca-certificates,git${extra:+,$extra}" "$suite" "$dir" "$debian_root_mirror" \
    >"$dir.debootstrap.log" 2>&1 || {
    tail -20 "$dir.debootstrap.log" >&2
    return 1
  }
  # No service starts inside the root when a package is installed.
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod +x "$dir/usr/sbin/policy-rc.d"
  touch "$dir/.made"
}

debian_root_run() {  # debian_root_run <dir> <command...>
  local dir=$1 extra_cas=0 inside status=0
  shift
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$dir/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
    extra_cas=1
  fi
  # In the background, so that an interrupt of the caller reaches it. The
  # end of the namespace's first process ends every process inside, and with
  # them the namespace and its mounts; unshare itself ignores SIGTERM and
  # SIGINT while it waits for that process, and kills it if it dies itself.
  unshare --mount --propagation private --pid --fork --kill-child -- \
    bash -s "$dir" "$extra_cas" "$@" <<'INSIDE' &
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
env=(HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive)
for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  [ -z "${!v:-}" ] || env+=("$v=${!v}")
done
if [ "$extra_cas" = 1 ]; then
  chroot "$dir" update-ca-certificates >/dev/null
  # Node reads its own list, not the system's, unless told.
  env+=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
fi
mkdir -p "$dir/src"
chroot "$dir" /usr/bin/env -i "${env[@]}" bash -c 'cd /src && exec "$@"' debian-root "$@"
INSIDE
  inside=$!
  trap 'for p in $(pgrep -P "$inside"); do kill -KILL "$p" 2>/dev/null; done' INT TERM HUP
  wait "$inside" || status=$?
  # An interrupt ends the wait early; the namespace is gone once unshare is.
  while kill -0 "$inside" 2>/dev/null; do wait "$inside" || status=$?; done
  trap - INT TERM HUP
  return $status
}
