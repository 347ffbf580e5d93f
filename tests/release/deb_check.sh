#!/usr/bin/env bash
# Checks the Debian package: its control fields (Depends printed), its files (programs, menu entry,
# icons, AppStream record, manual pages, all valid), and on a clean minimal Debian 12 root that
# `apt-get install ./qmfix_*.deb` installs it with its dependencies, the programs run, and
# `apt-get purge --autoremove qmfix` leaves the system's files exactly as they were before.
# Usage: deb_check.sh DEB SOURCE_DIR PROGRAM...
set -uo pipefail
deb=$1 src=$2
shift 2
programs=("$@")
. "$src/tests/release/check_common.sh"
[ -f "$deb" ] || { echo "FAIL: no $deb (make deb first)"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libfltk1.3 libpng16-16 libsdl2-2.0-0 libsndfile1 libstdc++6; do
  if echo "$depends" | grep -q "\b$lib\b"; then ok "Depends names $lib"; else fail "Depends lacks $lib"; fi
done
[ "$(dpkg-deb -f "$deb" Section)" = games ] && ok "Section is games" || fail "Section is not games"

dpkg-deb -x "$deb" "$work/tree"
expected=(usr/share/applications/qmfix.desktop usr/share/metainfo/org.qmfix.qmfix.metainfo.xml
  usr/share/icons/hicolor/256x256/apps/qmfix.png usr/share/icons/hicolor/16x16/apps/qmfix.png)
for program in "${programs[@]}"; do expected+=("usr/bin/$program"); done
for program in "${programs[@]}"; do expected+=("usr/share/man/man1/$program.1.gz"); done
missing=""
for f in "${expected[@]}"; do [ -e "$work/tree/$f" ] || missing+=" $f"; done
if [ -z "$missing" ]; then ok "the package holds programs, menu entry, icons, metainfo, manual pages"
else fail "the package lacks:$missing"; fi
if desktop-file-validate "$work/tree/usr/share/applications/qmfix.desktop"; then
  ok "the menu entry is valid"
else fail "desktop-file-validate rejects the menu entry"; fi
if appstreamcli validate --no-net --pedantic "$work/tree/usr/share/metainfo/org.qmfix.qmfix.metainfo.xml" >"$work/as.log" 2>&1 ||
   appstreamcli validate --no-net "$work/tree/usr/share/metainfo/org.qmfix.qmfix.metainfo.xml" >"$work/as.log" 2>&1; then
  ok "the AppStream record is valid"
else fail "appstreamcli rejects the AppStream record:"; cat "$work/as.log"; fi
for page in "$work"/tree/usr/share/man/man1/*.1.gz; do
  if zcat "$page" | groff -man -Tutf8 -ww -z 2>"$work/man.log" && [ ! -s "$work/man.log" ]; then
    ok "manual page $(basename "$page") formats without warnings"
  else fail "manual page $(basename "$page"):"; cat "$work/man.log"; fi
done

if root_up "installing with apt in a minimal Debian 12 root"; then
  snapshot() { # every path outside the system's state folders, with the size of every file
    chroot "$root" find / -xdev \( -path /proc -o -path /var -o -path /tmp -o -path /run -o \
      -path /root -o -path /dev -o -path /sys \) -prune -o \
      \( -type d -printf 'd %p\n' \) -o -printf '%y %s %p\n' | sort
  }
  snapshot >"$work/before"
  cp "$deb" "$root/tmp/"
  export DEBIAN_FRONTEND=noninteractive
  if chroot "$root" apt-get -qq update >"$work/apt.log" 2>&1 &&
     chroot "$root" apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1; then
    ok "apt-get install ./$(basename "$deb") works on a minimal Debian 12"
    version=$(dpkg-deb -f "$deb" Version)
    for program in "${programs[@]}"; do
      out=$(chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin "$program" --version 2>&1)
      if [ "$out" = "$program ${version%-*}" ]; then ok "installed $program runs"
      else fail "installed $program --version said: $out"; fi
    done
    if chroot "$root" apt-get purge -y -q --autoremove qmfix >>"$work/apt.log" 2>&1; then
      snapshot >"$work/after"
      if diff -u "$work/before" "$work/after" >"$work/diff"; then
        ok "apt-get purge --autoremove qmfix leaves nothing behind"
      else fail "removal left changes:"; head -20 "$work/diff"; fi
    else fail "apt-get purge failed:"; tail -5 "$work/apt.log"; fi
  else
    fail "apt-get install of the package failed:"; tail -10 "$work/apt.log"
  fi
fi

summary
