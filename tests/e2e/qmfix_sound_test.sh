#!/usr/bin/env bash
# The window's song through the real sound path: qmfix under Xvfb with SDL's disk driver recording
# what the device received, its window open for a few seconds. After the ring's leading silence the
# device got exactly the offline render of the embedded song from 8000 ms, wherever the render does
# not depend on the seed of the sample-and-hold LFOs (qmfix seeds them from the processor clock).
# SIGTERM ends it.
# Usage: qmfix_sound_test.sh <qmfix> <qmsong> <sound_compare>
set -euo pipefail

QMFIX=$1
QMSONG=$2
COMPARE=$3
TITLE="Quillmoor Widescreen Fix - Steam Version"
WAIT=60 # seconds for any one step
SECONDS_HEARD=4

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qmfix-sound-XXXXXX")
XVFB_PID=""
APP_PID=""
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "qmfix sound: FAIL: $*" >&2
    [ -f "$WORK/app.log" ] && sed 's/^/qmfix sound: qmfix: /' "$WORK/app.log" >&2
    exit 1
}

exec {display_fd}>"$WORK/display"
Xvfb -displayfd "$display_fd" -screen 0 1920x1200x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 $((WAIT * 10))); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
done
[ -s "$WORK/display" ] || fail "Xvfb gave no display number"
export DISPLAY=":$(head -n1 "$WORK/display")"
export HOME="$WORK/home"
mkdir -p "$HOME"

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/played.raw" "$QMFIX" >"$WORK/app.log" 2>&1 &
APP_PID=$!
timeout "$WAIT" xdotool search --sync --onlyvisible --name "^$TITLE\$" >/dev/null || fail "no window"
want=$((65536 + SECONDS_HEARD * 176400))
for _ in $(seq 1 $((WAIT * 20))); do
    [ -f "$WORK/played.raw" ] && [ "$(stat -c %s "$WORK/played.raw")" -ge "$want" ] && break
    kill -0 "$APP_PID" 2>/dev/null || fail "qmfix ended"
    sleep 0.05
done
[ "$(stat -c %s "$WORK/played.raw")" -ge "$want" ] || fail "the device got $(stat -c %s "$WORK/played.raw") bytes"
kill -TERM "$APP_PID"
for _ in $(seq 1 $((WAIT * 20))); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$APP_PID" 2>/dev/null && fail "SIGTERM did not end qmfix"
APP_PID=""

"$QMSONG" render --from 8000 --seed 1 --seconds 10 --format s16 -o "$WORK/seed1.wav"
"$QMSONG" render --from 8000 --seed 2 --seconds 10 --format s16 -o "$WORK/seed2.wav"
"$COMPARE" "$WORK/played.raw" "$WORK/seed1.wav" "$WORK/seed2.wav" --min-frames $(((SECONDS_HEARD - 1) * 44100)) ||
    fail "the device did not get the render of the embedded song from 8000 ms"
echo "qmfix sound: ok"
