#!/usr/bin/env bash
# qmsong play through the real sound path, SDL's disk driver recording what the device received:
#   1. play --from 8000 --seed 7 of a song image file: after the ring's leading silence the device got
#      exactly `render --from 8000 --seed 7 --format s16`, sample for sample, to the end of the tail;
#   2. Ctrl-C fades out over a second and exits 0, the device silent at the end;
#   3. no sound device: says so in one line of its own (nothing from ALSA) and exits 1.
# Usage: qmsong_play_test.sh <qmsong> <sound_compare>
set -euo pipefail

QMSONG=$1
COMPARE=$2
WAIT=60 # seconds for any one step
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qmsong-play-XXXXXX")
PLAY_PID=""
cleanup() {
    [ -n "$PLAY_PID" ] && kill "$PLAY_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "qmsong play: FAIL: $*" >&2
    exit 1
}

# A twelve-second song (the embedded one lasts minutes, and the disk driver plays in real time).
cat >"$WORK/song.yaml" <<'SONG'
song: {ticks_per_beat: 96, tempo: 120, time: 4/4}
globals: {reverb: {time: 100, input: 40}, delay: {amount: 80, feedback: 76}}
patches:
  pad: {osc1: {mode: TriSaw, colour: 10}, osc2: {mode: Pulse, detune: 8, volume: 60},
        filter1: {mode: LadderLow, cutoff: 70, resonance: 40}, env1: {attack: 40, release: 60},
        reverb_send: 80, volume: 60}
  bass: {osc1: {mode: Pulse, colour: 40}, env1: {decay: 50, sustain: 60, release: 20}, delay_send: 40}
channels:
  pad: {patch: pad}
  bass: {patch: bass}
patterns:
  chords: "[c4 e4 g4]/1 | [a3 c4 e4]/1 | [f3 a3 c4]/1 | [g3 b3 d4]/1 | [c4 e4 g4]/1 | [c4 e4 g4]/1 |"
  line: "c2/8 c3 g2 c3 c2 c3 g2 c3 | a1/8 a2 e2 a2 a1 a2 e2 a2 | f1/8 f2 c2 f2 f1 f2 c2 f2 | g1/8 g2 d2 g2 g1 g2 d2 g2 | c2/8 c3 g2 c3 c2 c3 g2 c3 | c2/1 |"
arrangement:
  - {pad: chords, bass: line}
SONG
"$QMSONG" build "$WORK/song.yaml" -o "$WORK/song.bin"
"$QMSONG" extract -o "$WORK/embedded.bin" # the embedded song comes out as an image like any other
"$QMSONG" info "$WORK/embedded.bin" >/dev/null || fail "the extracted embedded song is not an image"

# --- 1: the device got exactly the offline render (the disk driver is paced in real time) ---
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/played.raw" timeout "$WAIT" \
    "$QMSONG" play "$WORK/song.bin" --from 8000 --seed 7 2>"$WORK/play.err" || fail "play: status $?: $(cat "$WORK/play.err")"
"$QMSONG" render "$WORK/song.bin" --from 8000 --seed 7 --format s16 -o "$WORK/render.wav"
# The song lasts 12 s: 4 s from 8000 ms plus the 4 s tail must have reached the device.
"$COMPARE" "$WORK/played.raw" "$WORK/render.wav" --min-frames $((7 * 44100)) || fail "the device did not get the render"

# --- 2: Ctrl-C ---
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/stopped.raw" "$QMSONG" play "$WORK/song.bin" --from 8000 &
PLAY_PID=$!
for _ in $(seq 1 $((WAIT * 20))); do # until a second of sound has been played after the ring
    [ -f "$WORK/stopped.raw" ] && [ "$(stat -c %s "$WORK/stopped.raw")" -gt $((65536 + 176400)) ] && break
    sleep 0.05
done
[ "$(stat -c %s "$WORK/stopped.raw")" -gt $((65536 + 176400)) ] || fail "play did not start"
started=$(date +%s%N)
kill -INT "$PLAY_PID"
status=""
for _ in $(seq 1 $((WAIT * 20))); do
    kill -0 "$PLAY_PID" 2>/dev/null || { wait "$PLAY_PID" && status=0 || status=$?; break; }
    sleep 0.05
done
PLAY_PID=""
[ "$status" = 0 ] || fail "Ctrl-C: status ${status:-none (still running)}, expected 0"
took=$((($(date +%s%N) - started) / 1000000))
[ "$took" -ge 1000 ] || fail "Ctrl-C ended after $took ms, before a one-second fade"
[ "$(tail -c 17640 "$WORK/stopped.raw" | tr -d '\0' | wc -c)" = 0 ] || fail "sound after the fade"
echo "qmsong play: Ctrl-C faded out and ended after $took ms"

# --- 3: no sound device ---
status=0
SDL_AUDIODRIVER=no-such-driver "$QMSONG" play "$WORK/song.bin" 2>"$WORK/none.err" || status=$?
[ "$status" = 1 ] || fail "without a device: status $status, expected 1"
grep -q "no sound device" "$WORK/none.err" || fail "without a device it said: $(cat "$WORK/none.err")"
# ALSA finding no card (a configuration that names no device) prints its own lines unless silenced:
# the one line of our own is all that may appear.
: >"$WORK/no-card.conf"
status=0
SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH="$WORK/no-card.conf" "$QMSONG" play "$WORK/song.bin" 2>"$WORK/alsa.err" ||
    status=$?
[ "$status" = 1 ] || fail "ALSA without a card: status $status, expected 1"
[ "$(wc -l <"$WORK/alsa.err")" = 1 ] && grep -q "^qmsong: no sound device" "$WORK/alsa.err" ||
    fail "ALSA without a card: expected one line of our own, got: $(cat "$WORK/alsa.err")"
echo "qmsong play: ok"
