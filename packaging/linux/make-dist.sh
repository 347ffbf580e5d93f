#!/usr/bin/env bash
# Lays out the portable release and packs it: OUT/NAME.tar.gz with stripped programs, and
# OUT/NAME-debug.tar.gz with their debug info, which unpacks into the same folder (bin/.debug/,
# where gdb finds it through each program's debug link).
# Usage: make-dist.sh OUT NAME SOURCE_DIR BUILD_SHARE_DIR PROGRAM...
set -euo pipefail
out=$1 name=$2 src=$3 share=$4
shift 4

stage="$out/stage"
root="$stage/$name"
rm -rf "$stage"
mkdir -p "$root/bin/.debug" "$root/share/applications" "$root/share/metainfo" "$root/share/man/man1"

for program in "$@"; do
  base=$(basename "$program")
  objcopy --only-keep-debug --compress-debug-sections "$program" "$root/bin/.debug/$base.debug"
  objcopy --strip-all --add-gnu-debuglink="$root/bin/.debug/$base.debug" "$program" "$root/bin/$base"
  chmod 755 "$root/bin/$base"
  chmod 644 "$root/bin/.debug/$base.debug"
done

cp "$src/assets/qmfix.desktop" "$root/share/applications/"
cp "$share/metainfo/"*.xml "$root/share/metainfo/"
cp "$share/man/man1/"*.1.gz "$root/share/man/man1/"
for icon in "$src"/assets/icons/qmfix-*.png; do
  size=$(basename "$icon" .png)
  size=${size#qmfix-}
  mkdir -p "$root/share/icons/hicolor/${size}x${size}/apps"
  cp "$icon" "$root/share/icons/hicolor/${size}x${size}/apps/qmfix.png"
done
install -m 755 "$src/packaging/linux/install.sh" "$src/packaging/linux/uninstall.sh" "$root/"
install -m 644 "$src/packaging/linux/README.txt" "$root/"

# Reproducible archives: fixed owner, order and time.
stamp=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 0)
pack() { # pack ARCHIVE PATH...
  local archive=$1
  shift
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$stamp" -C "$stage" -cf - "$@" |
    gzip -9n >"$archive"
}
mkdir -p "$out"
pack "$out/$name-debug.tar.gz" "$name/bin/.debug"
mv "$root/bin/.debug" "$stage/debug"
pack "$out/$name.tar.gz" "$name"
mv "$stage/debug" "$root/bin/.debug"
echo "$out/$name.tar.gz"
echo "$out/$name-debug.tar.gz"
