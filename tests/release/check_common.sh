# Shared by the package checks (sourced): counters, a work folder removed on exit together with
# the minimal root, and the packages of that root.
# The root has glibc and the X11/fontconfig client libraries the portable qmfix may use, nothing of
# FLTK, SDL2, libpng or libsndfile (libpng only as freetype's dependency).
ROOT_PACKAGES=libx11-6,libxext6,libxft2,libfontconfig1,libxrender1,libxcursor1,libxfixes3,libxinerama1,libxrandr2,libxi6

passed=0 failed=0 skipped=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
summary() { echo "$passed passed, $failed failed, $skipped skipped"; [ "$failed" -eq 0 ]; }

work=$(mktemp -d)
trap '"$src/tests/release/minimal_root.sh" down "$work/chroot" >/dev/null 2>&1; rm -rf "$work"' EXIT

# root_up WHAT: mounts a fresh minimal root at $root; false, after counting WHAT as skipped or
# failed, when none can be made.
root_up() {
  "$src/tests/release/minimal_root.sh" up "$work/chroot" "$ROOT_PACKAGES"
  local status=$?
  root="$work/chroot/root"
  [ $status -eq 0 ] && return 0
  if [ $status -eq 77 ]; then
    echo "skipped: $1 (no minimal Debian root can be made here)"
    skipped=$((skipped + 1))
  else
    fail "$1: cannot set up the minimal root"
  fi
  return 1
}
