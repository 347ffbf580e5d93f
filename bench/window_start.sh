#!/usr/bin/env bash
# Time from launching qmfix to its window on screen, drawn, with the song started at the end of
# start-up: bench/window_probe (built with the benchmarks) launches it RUNS times under Xvfb with
# SDL's disk sound driver and times, on the monotonic clock, the map of the window, its first drawn
# frame and the first data the sound device got. Prints every launch, then medians and ranges.
# Goal: first frame <= 60 ms.
# Usage: bench/window_start.sh [build folder] [runs, default 15]
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-15}
TITLE="Quillmoor Widescreen Fix - Steam Version"
PROBE="$BUILD/bench/window_probe"
[ -x "$PROBE" ] || { echo "window_start: $PROBE is missing (build the benchmarks)" >&2; exit 1; }
WORK=$(mktemp -d)
XVFB_PID=""
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
exec {display_fd}>"$WORK/display"
# -noreset: the server does not start over between launches, when qmfix was its only client.
Xvfb -displayfd "$display_fd" -screen 0 1920x1200x24 -nolisten tcp -noreset >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
HOME="$WORK" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/sound.raw" SOUND_FILE="$WORK/sound.raw" \
    "$PROBE" "$TITLE" "$RUNS" "$BUILD/app/qmfix"
