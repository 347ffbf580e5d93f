#!/bin/sh
# Installs qmfix, qmsong and qmpatch for the current user, without root: programs into
# ~/.local/bin, the menu entry, icons, AppStream record and manual pages under ~/.local/share.
# Another prefix: ./install.sh --prefix DIR. Undo with uninstall.sh (also copied to
# DIR/share/qmfix/uninstall.sh).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix="${HOME:?HOME is not set}/.local"
case "${1:-}" in
  --prefix) prefix=${2:?--prefix needs a folder} ;;
  --prefix=*) prefix=${1#--prefix=} ;;
  -h | --help) echo "usage: ./install.sh [--prefix DIR]   (default: ~/.local)"; exit 0 ;;
  "") ;;
  *) echo "install.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
esac
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

manifest="$prefix/share/qmfix/installed-files"
mkdir -p "$prefix/share/qmfix"
: >"$manifest.new"

put() { # put SOURCE DESTINATION MODE
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2.qmfix-new"
  chmod "$3" "$2.qmfix-new"
  mv -f "$2.qmfix-new" "$2"
  echo "$2" >>"$manifest.new"
}

for program in "$here"/bin/*; do
  put "$program" "$prefix/bin/$(basename "$program")" 755
done
if [ -d "$here/bin/.debug" ]; then
  for debug in "$here"/bin/.debug/*.debug; do
    [ -e "$debug" ] && put "$debug" "$prefix/bin/.debug/$(basename "$debug")" 644
  done
fi
(cd "$here/share" && find icons metainfo man -type f) | while read -r file; do
  put "$here/share/$file" "$prefix/share/$file" 644
done

# The menu entry names the program by its full path: ~/.local/bin is not on every desktop's PATH.
desktop="$prefix/share/applications/qmfix.desktop"
mkdir -p "$(dirname "$desktop")"
sed -e "s|^Exec=qmfix|Exec=$prefix/bin/qmfix|" -e "s|^TryExec=.*||" \
  "$here/share/applications/qmfix.desktop" >"$desktop.qmfix-new"
mv -f "$desktop.qmfix-new" "$desktop"
echo "$desktop" >>"$manifest.new"

put "$here/uninstall.sh" "$prefix/share/qmfix/uninstall.sh" 755
echo "$manifest" >>"$manifest.new"
mv -f "$manifest.new" "$manifest"

# Desktops rescan the menu folder by themselves; an icon cache, where one is kept, must be renewed.
cache="$prefix/share/icons/hicolor/icon-theme.cache"
if [ -f "$cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" 2>/dev/null || true
fi

echo "qmfix installed into $prefix"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "note: $prefix/bin is not on your PATH; start qmfix from the menu or as $prefix/bin/qmfix" ;;
esac
