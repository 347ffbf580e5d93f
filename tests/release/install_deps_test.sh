#!/usr/bin/env bash
# scripts/install-deps on a system without apt: it checks with pkg-config, CMake and the PATH, stays
# silent with status 0 when nothing is missing, and otherwise names the missing pieces with the
# dnf and pacman packages that bring them (status 1). Simulated by a PATH without apt-get.
# Usage: install_deps_test.sh SOURCE_DIR
set -u
script="$1/scripts/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# A PATH like this machine's, without apt and without the commands named in HIDE.
make_path() { # make_path DIR HIDDEN...
  local dir=$1
  shift
  mkdir -p "$dir"
  for d in /bin /usr/bin /usr/local/bin; do
    [ -d "$d" ] && cp -fs "$d"/* "$dir"/ 2>/dev/null
  done
  for name in apt-get apt dpkg-query "$@"; do rm -f "$dir/$name"; done
}
make_path "$work/full"
make_path "$work/no-xdotool" xdotool
mkdir -p "$work/no-pc"

# name | level | PATH | PKG_CONFIG_LIBDIR (empty: the system's) | status | words the output must hold
cases="
all present, run          | run  | full       |        | 0 |
all present, test         | test | full       |        | 0 |
xdotool missing, test     | test | no-xdotool |        | 1 | missing: xdotool;dnf install xdotool;pacman -S --needed xdotool
xdotool missing, run only | run  | no-xdotool |        | 0 |
no pkg-config modules     | run  | full       | no-pc  | 1 | libpng;libXrandr-devel;SDL2-devel;libsndfile-devel;pacman -S --needed libxrandr libpng zlib sdl2 libsndfile
unknown level             | all  | full       |        | 2 | usage
"
while IFS='|' read -r name level path pcdir status words; do
  name=$(echo "$name" | xargs)
  [ -z "$name" ] && continue
  level=$(echo "$level" | xargs) path=$(echo "$path" | xargs) pcdir=$(echo "$pcdir" | xargs)
  status=$(echo "$status" | xargs) words=$(echo "$words" | xargs)
  env=(PATH="$work/$path")
  [ -n "$pcdir" ] && env+=(PKG_CONFIG_LIBDIR="$work/$pcdir")
  out=$(env "${env[@]}" bash "$script" "$level" 2>&1)
  got=$?
  bad=""
  [ "$got" -eq "$status" ] || bad="status $got, expected $status"
  [ "$status" -eq 0 ] && [ -n "$out" ] && bad="printed '$out' with nothing missing"
  IFS=';' read -ra must <<<"$words"
  for w in "${must[@]}"; do
    [ -n "$w" ] && ! grep -qF -- "$w" <<<"$out" && bad+=" no '$w' in: $out"
  done
  if [ -z "$bad" ]; then echo "ok: $name"; passed=$((passed + 1))
  else echo "FAIL: $name: $bad"; failed=$((failed + 1)); fi
done <<<"$cases"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
