#!/usr/bin/env bash
# Every program answers --version with its name and the project's one version number, on standard
# output, exit status 0, without a display.
# Usage: version_test.sh VERSION PROGRAM...
set -u
version=$1
shift
failed=0
for program in "$@"; do
    name=$(basename "$program")
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$program" --version 2>/dev/null)
    status=$?
    if [ "$status" -ne 0 ] || [ "$out" != "$name $version" ]; then
        echo "FAIL: $name --version gave status $status and '$out', expected '$name $version'"
        failed=1
    else
        echo "ok: $out"
    fi
done
exit $failed
