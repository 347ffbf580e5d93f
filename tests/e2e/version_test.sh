#!/usr/bin/env bash
# Every program answers --version with its name and the project's one version number, on standard
# output, exit status 0, without a display. Windows programs run through $QM_RUN (wine), which also
# shows that a windowed program's answer reaches a pipe; their lines end in CR LF.
# Usage: [QM_RUN=wine] version_test.sh VERSION PROGRAM...
set -u
version=$1
shift
failed=0
for program in "$@"; do
    name=$(basename "$program" .exe)
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 ${QM_RUN:-} "$program" --version 2>/dev/null)
    status=$?
    out=${out%$'\r'}
    if [ "$status" -ne 0 ] || [ "$out" != "$name $version" ]; then
        echo "FAIL: $name --version gave status $status and '$out', expected '$name $version'"
        failed=1
    else
        echo "ok: $out"
    fi
done
exit $failed
