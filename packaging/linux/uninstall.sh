#!/bin/sh
# Removes what install.sh installed, by the list it kept, and the folders that end up empty.
# Usage: uninstall.sh [--prefix DIR]   (default: ~/.local)
set -eu

prefix="${HOME:?HOME is not set}/.local"
case "${1:-}" in
  --prefix) prefix=${2:?--prefix needs a folder} ;;
  --prefix=*) prefix=${1#--prefix=} ;;
  -h | --help) echo "usage: uninstall.sh [--prefix DIR]   (default: ~/.local)"; exit 0 ;;
  "") ;;
  *) echo "uninstall.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
esac
manifest="$prefix/share/qmfix/installed-files"
if [ ! -f "$manifest" ]; then
  echo "uninstall.sh: qmfix is not installed in $prefix (no $manifest)" >&2
  exit 1
fi

# Only paths inside the prefix are removed, whatever the list says. The list names itself.
files=$(cat "$manifest")
echo "$files" | while IFS= read -r file; do
  case "$file" in
    "$prefix"/*) rm -f "$file" ;;
  esac
done
echo "$files" | while IFS= read -r file; do
  dir=$(dirname "$file")
  while [ "$dir" != "$prefix" ] && [ "${dir#"$prefix"/}" != "$dir" ]; do
    rmdir "$dir" 2>/dev/null || break
    dir=$(dirname "$dir")
  done
done

cache="$prefix/share/icons/hicolor/icon-theme.cache"
if [ -f "$cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" 2>/dev/null || true
fi
echo "qmfix removed from $prefix"
