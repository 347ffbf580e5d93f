#!/usr/bin/env bash
# qmsong play --watch through the real sound path (SDL's disk driver, paced in real time):
#   1. a save by rename (as editors save) is compiled and played on from the position reached;
#   2. a save with an error prints the error at its place and the last good version goes on playing
#      (the device keeps getting sound);
#   3. a fixed save reloads again, and Ctrl-C ends it with status 0.
# Usage: qmsong_watch_test.sh <qmsong>
set -euo pipefail

QMSONG=$1
WAIT=30 # seconds for any one step
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qmsong-watch-XXXXXX")
PLAY_PID=""
cleanup() {
    [ -n "$PLAY_PID" ] && kill "$PLAY_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "qmsong play --watch: FAIL: $*" >&2
    [ -f "$WORK/err" ] && sed 's/^/  stderr: /' "$WORK/err" >&2
    exit 1
}
# until PATTERN has appeared COUNT times in the program's standard error
wait_for() {
    for _ in $(seq 1 $((WAIT * 20))); do
        [ "$(grep -c -- "$1" "$WORK/err" || true)" -ge "$2" ] && return 0
        kill -0 "$PLAY_PID" 2>/dev/null || fail "qmsong ended while waiting for '$1'"
        sleep 0.05
    done
    fail "no '$1' (x$2) within $WAIT s"
}
save() { # as an editor saves: a new file renamed over the old one
    printf '%s' "$1" >"$WORK/.song.yaml.new"
    mv "$WORK/.song.yaml.new" "$WORK/song.yaml"
}
song() { # a two-minute song: oscillator mode $1, melody $2
    printf 'song: {tempo: 120}\npatches: {lead: {osc1: {mode: %s}}}\nchannels: {lead: {patch: lead}}\n' "$1"
    printf 'patterns: {a: "%s"}\narrangement: [{lead: a, repeat: 30}]\n' "$2"
}
bytes() { stat -c %s "$WORK/played.raw" 2>/dev/null || echo 0; }

save "$(song Pulse 'c4 e4 g4 c5 | c5 g4 e4 c4 |')"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/played.raw" "$QMSONG" play "$WORK/song.yaml" --watch 2>"$WORK/err" &
PLAY_PID=$!
wait_for "watching $WORK/song.yaml" 1

# --- 1: a save by rename, after two seconds of sound: the new version goes on from there ---
for _ in $(seq 1 $((WAIT * 20))); do
    [ "$(bytes)" -gt $((65536 + 2 * 176400)) ] && break
    sleep 0.05
done
save "$(song Pulse 'd4 f4 a4 d5 | d5 a4 f4 d4 |')"
wait_for "song.yaml: reloaded, playing from " 1
grep -q "reloaded, playing from 00:00" "$WORK/err" && fail "the new version started again from the beginning"

# --- 2: a save with an error ---
save "$(song sqare 'd4 f4 a4 d5 | d5 a4 f4 d4 |')"
wait_for "song.yaml:2:31: error: unknown oscillator mode 'sqare'" 1
wait_for "the last good version goes on playing" 1
before=$(bytes)
for _ in $(seq 1 $((WAIT * 20))); do # the device goes on getting sound: a second of it
    [ "$(bytes)" -gt $((before + 176400)) ] && break
    sleep 0.05
done
[ "$(bytes)" -gt $((before + 176400)) ] || fail "playing stopped after the erroneous save"
[ "$(tail -c 88200 "$WORK/played.raw" | tr -d '\0' | wc -c)" -gt 0 ] || fail "silence after the erroneous save"
[ "$(grep -c "reloaded, playing" "$WORK/err")" = 1 ] || fail "the erroneous save was reloaded"

# --- 3: fixed again; Ctrl-C ---
save "$(song TriSaw 'e4 g4 b4 e5 | e5 b4 g4 e4 |')"
wait_for "song.yaml: reloaded, playing from " 2
kill -INT "$PLAY_PID"
status=""
for _ in $(seq 1 $((WAIT * 20))); do
    kill -0 "$PLAY_PID" 2>/dev/null || { wait "$PLAY_PID" && status=0 || status=$?; break; }
    sleep 0.05
done
PLAY_PID=""
[ "$status" = 0 ] || fail "Ctrl-C: status ${status:-none (still running)}, expected 0"
echo "qmsong play --watch: ok"
