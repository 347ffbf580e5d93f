#!/usr/bin/env bash
# A minimal Debian 12 root (debootstrap --variant=minbase) for the release checks, as a throw-away
# overlay over a cached base so every check starts from the same clean system.
#   minimal_root.sh up WORKDIR [PACKAGE,...]  mounts WORKDIR/root; prints nothing on success
#   minimal_root.sh down WORKDIR               unmounts and removes WORKDIR
# The base (with the packages named, all from the Debian mirror that apt uses) is built once into
# $QM_RELEASE_CACHE (default /var/cache/qmfix-release) and reused. Exit status 77 when no root can be
# made here (not root, no debootstrap, no mirror): callers skip that part and say so.
set -euo pipefail
action=$1 work=$2 packages=${3:-}
cache=${QM_RELEASE_CACHE:-/var/cache/qmfix-release}

skip() { echo "minimal root: $*" >&2; exit 77; }

case "$action" in
  down)
    for m in "$work/root/proc" "$work/root"; do
      mountpoint -q "$m" && umount -l "$m"
    done
    rm -rf "$work"
    exit 0 ;;
  up) ;;
  *) echo "usage: minimal_root.sh up|down WORKDIR [PACKAGE,...]" >&2; exit 2 ;;
esac

[ "$(id -u)" -eq 0 ] || skip "needs root (chroot, mount)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"

read -r mirror suite < <("$(dirname "$0")/../../packaging/linux/debian-mirror.sh") ||
  skip "no Debian mirror found in apt's sources"
[ "$suite" = bookworm ] || skip "the checks are for Debian 12 (bookworm), this is $suite"

key=$(echo "bookworm minbase $packages" | md5sum | cut -c1-12)
base="$cache/bookworm-minbase-$key"
if [ ! -f "$base/.complete" ]; then
  rm -rf "$base"
  mkdir -p "$cache"
  echo "minimal root: debootstrap bookworm from $mirror (once, cached in $base)" >&2
  include=()
  [ -n "$packages" ] && include=(--include="$packages")
  if ! debootstrap --variant=minbase "${include[@]}" bookworm "$base" "$mirror" \
      >"$cache/debootstrap.log" 2>&1; then
    tail -5 "$cache/debootstrap.log" >&2
    rm -rf "$base"
    skip "debootstrap failed (see $cache/debootstrap.log)"
  fi
  rm -f "$base"/var/cache/apt/archives/*.deb
  touch "$base/.complete"
fi

mkdir -p "$work/upper" "$work/scratch" "$work/root"
if ! mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/scratch" \
    "$work/root" 2>/dev/null; then
  cp -a "$base/." "$work/root/" # no overlayfs here: a plain copy is as clean, only slower
fi
mount -t proc proc "$work/root/proc"
cp /etc/resolv.conf "$work/root/etc/resolv.conf" 2>/dev/null || true
