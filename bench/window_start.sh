#!/usr/bin/env bash
# Time from launching qmfix to its window on screen with the song started, under Xvfb with SDL's
# dummy sound driver: the median of 5 launches. Goal: <= 60 ms.
# Usage: bench/window_start.sh [build folder]
set -euo pipefail
BUILD=${1:-build}
TITLE="Quillmoor Widescreen Fix - Steam Version"
WORK=$(mktemp -d)
XVFB_PID=""
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
exec {display_fd}>"$WORK/display"
Xvfb -displayfd "$display_fd" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
times=()
for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    SDL_AUDIODRIVER=dummy "$BUILD/app/qmfix" >/dev/null 2>&1 &
    app=$!
    timeout 30 xdotool search --sync --onlyvisible --name "^$TITLE\$" >/dev/null
    times+=($((($(date +%s%N) - start) / 1000000)))
    kill "$app"
    wait "$app" 2>/dev/null || true
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "qmfix: window on screen after ${sorted}ms (median $(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p) ms)"
