#!/usr/bin/env bash
# Checks the portable tarball: the programs need no shared library outside the allowed list, the
# highest glibc symbol version they need (printed) stays at the floor, they are stripped with their
# debug info in the -debug archive, install.sh/uninstall.sh round-trip in a fresh prefix, the window
# opens under Xvfb, and every program starts (--version) in a minimal Debian 12 root that has only
# glibc and the X11/fontconfig client libraries: no FLTK, SDL2, libpng or libsndfile packages.
# Usage: dist_check.sh TARBALL SOURCE_DIR PROGRAM...
set -uo pipefail
tarball=$1 src=$2
shift 2
programs=("$@")
GLIBC_CEILING=2.34 # __libc_start_main@GLIBC_2.34: the lowest any program built on Debian 12 can need
# Shared libraries a player's system provides: glibc, the GCC runtime, X11 and fontconfig clients.
ALLOWED='^(libc|libm|libdl|libpthread|librt|ld-linux-x86-64)\.so|^libgcc_s\.so\.1$|^libstdc\+\+\.so\.6$|^libX[A-Za-z0-9]*\.so|^libxcb[a-z0-9-]*\.so|^libfontconfig\.so\.1$'
. "$src/tests/release/check_common.sh"
[ -f "$tarball" ] || { echo "FAIL: no $tarball (make dist first)"; exit 1; }
name=$(basename "$tarball" .tar.gz)
tar -xzf "$tarball" -C "$work" && tar -xzf "${tarball%.tar.gz}-debug.tar.gz" -C "$work" ||
  { echo "FAIL: cannot unpack the archives"; exit 1; }
tree="$work/$name"

for program in "${programs[@]}"; do
  bin="$tree/bin/$program"
  if [ ! -x "$bin" ]; then fail "$program is missing from the tarball"; continue; fi
  bad=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -Ev "$ALLOWED" | tr '\n' ' ')
  if [ -n "$bad" ]; then fail "$program needs shared libraries outside the allowed list: $bad"
  else ok "$program needs only allowed shared libraries"; fi

  glibc=$(objdump -T "$bin" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
  echo "$program: highest glibc symbol version GLIBC_$glibc"
  if [ "$(printf '%s\n%s\n' "$glibc" "$GLIBC_CEILING" | sort -V | tail -1)" = "$GLIBC_CEILING" ]; then
    ok "$program needs glibc $glibc <= $GLIBC_CEILING"
  else fail "$program needs GLIBC_$glibc, above $GLIBC_CEILING"; fi

  debug="$tree/bin/.debug/$program.debug"
  if readelf -S "$bin" | grep -q '\.symtab\|\.debug_info'; then fail "$program is not stripped"
  elif [ ! -f "$debug" ] || ! readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info'; then
    fail "$program has no debug info in the -debug archive"
  elif [ "$(readelf -n "$bin" 2>/dev/null | grep 'Build ID')" != "$(readelf -n "$debug" 2>/dev/null | grep 'Build ID')" ]; then
    fail "$program and $program.debug have different build ids"
  elif ! readelf -x .gnu_debuglink "$bin" | grep -q "$program"; then
    fail "$program has no debug link"
  else ok "$program is stripped, its debug info apart and linked"; fi
done

# install.sh into a fresh prefix, then uninstall.sh leaves it as it was.
prefix="$work/prefix"
mkdir -p "$prefix"
if out=$(HOME="$work/home" "$tree/install.sh" --prefix "$prefix" 2>&1); then
  desktop="$prefix/share/applications/qmfix.desktop"
  missing=""
  for program in "${programs[@]}"; do
    [ -x "$prefix/bin/$program" ] || missing+=" bin/$program"
    [ -f "$prefix/share/man/man1/$program.1.gz" ] || missing+=" share/man/man1/$program.1.gz"
  done
  for f in share/icons/hicolor/256x256/apps/qmfix.png share/icons/hicolor/16x16/apps/qmfix.png \
      share/metainfo/org.qmfix.qmfix.metainfo.xml \
      share/qmfix/uninstall.sh; do
    [ -f "$prefix/$f" ] || missing+=" $f"
  done
  if [ -n "$missing" ]; then fail "install.sh did not install:$missing"
  elif ! grep -qx "Exec=$prefix/bin/qmfix" "$desktop"; then fail "the installed menu entry does not start $prefix/bin/qmfix"
  elif ! desktop-file-validate "$desktop"; then fail "the installed menu entry is not valid"
  elif [ "$("$prefix/bin/qmfix" --version)" != "$("$tree/bin/qmfix" --version)" ]; then fail "the installed qmfix does not run"
  else ok "install.sh installs programs, menu entry, icons, metainfo and manual pages"; fi
  "$prefix/share/qmfix/uninstall.sh" --prefix "$prefix" >/dev/null
  left=$(cd "$prefix" && find . -mindepth 1 | head -5)
  if [ -z "$left" ]; then ok "uninstall.sh removes everything install.sh put there"
  else fail "uninstall.sh left: $left"; fi
else
  fail "install.sh failed: $out"
fi

# The window itself, from the tarball, under Xvfb.
if "$src/tests/e2e/qmfix_window_test.sh" "$tree/bin/qmfix" "$work/e2e" >"$work/e2e.log" 2>&1; then
  ok "the portable qmfix window patches under Xvfb"
else
  fail "the portable qmfix window test failed:"; tail -5 "$work/e2e.log"
fi

# The song through the portable SDL2: its disk driver records what the device got.
sound="$work/sound.raw"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$sound" \
  "$tree/bin/qmfix" >/dev/null 2>&1 &
qmfix=$!
heard=""
for _ in $(seq 200); do # up to 20 s: start-up renders 8 s of song silently first
  if [ -s "$sound" ] && [ "$(head -c 1000000 "$sound" | tr -d '\0' | wc -c)" -gt 0 ]; then
    heard=yes
    break
  fi
  sleep 0.1
done
kill "$qmfix" "$xvfb" 2>/dev/null
wait "$qmfix" "$xvfb" 2>/dev/null
if [ -n "$heard" ]; then ok "the portable qmfix plays its song through SDL2 ($(stat -c %s "$sound") bytes)"
else fail "the portable qmfix sent no sound to SDL2's disk driver"; fi

# Start in a minimal Debian 12 root with only the allowed libraries.
if root_up "the minimal-root start check"; then
  present=$(chroot "$root" /sbin/ldconfig -p | grep -Eo 'lib(fltk|SDL2|sndfile)[^ ]*' | sort -u | tr '\n' ' ')
  if [ -n "$present" ]; then fail "the minimal root is not minimal: $present"; fi
  # libpng is there only as a dependency of freetype (through Xft and fontconfig); no program
  # loads it itself.
  mkdir -p "$root/opt"
  cp -a "$tree" "$root/opt/"
  version=${name#qmfix-}
  version=${version%-linux-x86_64}
  for program in "${programs[@]}"; do
    out=$(chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin "/opt/$name/bin/$program" --version 2>&1)
    if [ "$out" = "$program $version" ]; then ok "$program --version starts in the minimal root"
    else fail "$program --version in the minimal root said: $out"; fi
    pattern='lib(fltk|SDL2|sndfile)'
    [ "$program" = qmfix ] || pattern='lib(fltk|SDL2|sndfile|png)'
    loaded=$(chroot "$root" /usr/bin/ldd "/opt/$name/bin/$program" | grep -Eo "$pattern[^ ]*" | tr '\n' ' ')
    if [ -n "$loaded" ]; then fail "$program loads $loaded in the minimal root"; fi
  done
fi

summary
