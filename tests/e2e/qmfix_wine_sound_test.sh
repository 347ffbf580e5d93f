#!/usr/bin/env bash
# What DirectSound played under Wine, sample for sample: qmfix.exe on an Xvfb screen plays its song
# into a private PulseAudio server whose only sink is a null sink of 44100 Hz, stereo, 32-bit float;
# parec records that sink's monitor. Wine's DirectSound mixes in float at the rate of the sink, so at
# 44100 Hz nothing is resampled, and a 16-bit sample divided by 32768 at unity gain comes back exactly.
# The recording must then equal the render of the embedded song from 8000 ms by the Linux qmsong of
# the same build over a stretch of at least MIN_SECONDS (many laps of the 16384-frame ring).
#
# PulseAudio's null sink runs in real time. Under load, Wine's mixer may miss it: the sink plays
# silence, or Wine skips frames. Each such break is reported; the recording goes on (up to
# MAX_SECONDS) until one unbroken stretch is long enough. Sound that is nowhere in the render, or a
# sample that is not exactly a 16-bit one (the device resampled or scaled), fails at once.
# Usage: qmfix_wine_sound_test.sh <qmfix.exe> <native qmsong> <native sound_compare>
#        (WINEPREFIX: a prefix set up by wineboot)
set -euo pipefail

QMFIX=$(realpath "$1")
QMSONG=$2
COMPARE=$3
TITLE="Quillmoor Widescreen Fix - Steam Version"
WAIT=60         # seconds for any one step: Wine's first window takes a while
MIN_SECONDS=5   # the unbroken stretch compared
MAX_SECONDS=40  # of recording after the window appeared, at most
RENDER_SECONDS=$((MAX_SECONDS + 5))

for tool in Xvfb xdotool wine wineserver pulseaudio parec pactl; do
    command -v "$tool" >/dev/null || { echo "wine sound: $tool is missing (scripts/install-deps windows installs it)" >&2; exit 1; }
done
for file in "$QMSONG" "$COMPARE"; do
    [ -x "$file" ] || { echo "wine sound: $file is missing: the native build's qmsong and sound_compare are needed (make test-windows builds them)" >&2; exit 1; }
done
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] || { echo "wine sound: WINEPREFIX must name a prefix set up by wineboot" >&2; exit 1; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qmfix-wine-sound-XXXXXX")
XVFB_PID="" PULSE_PID="" PAREC_PID="" APP_PID="" RENDER_PID=""
cleanup() {
    for pid in "$APP_PID" "$PAREC_PID" "$RENDER_PID" "$PULSE_PID" "$XVFB_PID"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "wine sound: FAIL: $*" >&2
    [ -s "$WORK/compare.log" ] && sed 's/^/wine sound: /' "$WORK/compare.log" >&2
    [ -f "$WORK/app.log" ] && grep -v '^ALSA lib' "$WORK/app.log" | sed 's/^/wine sound: wine: /' >&2
    [ -s "$WORK/pulse.log" ] && tail -n 20 "$WORK/pulse.log" | sed 's/^/wine sound: pulseaudio: /' >&2
    exit 1
}
now() { date +%s.%N; }
START=$(now)
elapsed() { awk -v a="$START" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# The render, meanwhile (it takes a few seconds under load).
"$QMSONG" render --from 8000 --seed 1 --seconds "$RENDER_SECONDS" --format s16 -o "$WORK/seed1.wav" &&
    "$QMSONG" render --from 8000 --seed 2 --seconds "$RENDER_SECONDS" --format s16 -o "$WORK/seed2.wav" &
RENDER_PID=$!

# Another test's Wine server of this prefix would lend the program its own display and environment.
timeout "$WAIT" wineserver -w || fail "the Wine server of the prefix did not end"

exec {display_fd}>"$WORK/display"
Xvfb -displayfd "$display_fd" -screen 0 1920x1200x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!

# A PulseAudio server of this test alone: no configuration read, no other sink, no idle exit.
mkdir -p "$WORK/home" "$WORK/run"
chmod 700 "$WORK/run"
export PULSE_SERVER="unix:$WORK/run/native"
HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/home" \
    pulseaudio -n --daemonize=no --use-pid-file=no --system=false --exit-idle-time=-1 --realtime=no \
    --high-priority=no --log-target=stderr \
    -L "module-native-protocol-unix socket=$WORK/run/native auth-anonymous=1" \
    -L "module-null-sink sink_name=recorder rate=44100 format=float32le channels=2" >"$WORK/pulse.log" 2>&1 &
PULSE_PID=$!
for _ in $(seq 1 $((WAIT * 10))); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$PULSE_PID" 2>/dev/null || fail "pulseaudio did not start"
    sleep 0.1
done
pactl info >/dev/null 2>&1 || fail "pulseaudio did not answer"
parec -d recorder.monitor --format=float32le --rate=44100 --channels=2 --raw >"$WORK/played.f32" 2>"$WORK/parec.log" &
PAREC_PID=$!

for _ in $(seq 1 $((WAIT * 10))); do
    [ -s "$WORK/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb did not start"
    sleep 0.1
done
[ -s "$WORK/display" ] || fail "Xvfb gave no display number"
export DISPLAY=":$(head -n1 "$WORK/display")"

# Wine's PulseAudio driver: PULSE_SERVER names the server; 200 ms of buffer there ride out most stalls
# of a loaded machine. Wine's DirectSound warns of each underrun of its mixer, after which it skips
# frames: the warnings are counted below.
PULSE_LATENCY_MSEC=200 WINEDEBUG=-all,warn+dsound wine "$QMFIX" >"$WORK/app.log" 2>&1 &
APP_PID=$!
window=""
for _ in $(seq 1 $((WAIT * 5))); do
    window=$(xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -n1) || true
    [ -n "$window" ] && break
    kill -0 "$APP_PID" 2>/dev/null || fail "qmfix.exe ended"
    sleep 0.2
done
[ -n "$window" ] || fail "no window"
echo "wine sound: window after $(elapsed) s"

# The program's stream reaches the sink unconverted: float, 44100 Hz, stereo, at full volume.
stream=""
for _ in $(seq 1 $((WAIT * 5))); do
    stream=$(pactl list sink-inputs 2>/dev/null) || true
    [ -n "$stream" ] && break
    sleep 0.2
done
[ -n "$stream" ] || fail "Wine played nothing into the PulseAudio server (it fell back to another driver?)"
format=$(grep -oE '[a-z0-9]+ [0-9]+ch [0-9]+Hz' <<<"$stream" | head -n1) || true
[ "$format" = "float32le 2ch 44100Hz" ] || fail "Wine's stream is not float32le 2ch 44100Hz: ${format:-no format given}"
grep -q "Volume: front-left: 65536 / 100%" <<<"$stream" || fail "Wine's stream is not at full volume"

wait "$RENDER_PID" || fail "qmsong render failed"
RENDER_PID=""

# Compared once the song can have played for MIN_SECONDS after the ring's first lap, then whenever
# another two seconds have been recorded, until the stretch is long enough.
deadline=$((MAX_SECONDS * 176400 * 2))
checked=$(($(stat -c %s "$WORK/played.f32") + (MIN_SECONDS - 1) * 352800))
status=3
while :; do
    size=$(stat -c %s "$WORK/played.f32")
    if [ "$size" -ge $((checked + 2 * 352800)) ] || [ "$size" -ge "$deadline" ]; then
        checked=$size
        status=0
        "$COMPARE" "$WORK/played.f32" "$WORK/seed1.wav" "$WORK/seed2.wav" --f32 --underruns \
            --min-frames $((MIN_SECONDS * 44100)) >"$WORK/compare.log" 2>&1 || status=$?
        [ "$status" = 3 ] || break
        [ "$size" -ge "$deadline" ] && break
    fi
    kill -0 "$APP_PID" 2>/dev/null || fail "qmfix.exe ended"
    kill -0 "$PAREC_PID" 2>/dev/null || fail "parec ended"
    sleep 0.5
done
sed 's/^/wine sound: /' "$WORK/compare.log"
echo "wine sound: Wine's DirectSound mixer reported $(grep -c 'Probable buffer underrun' "$WORK/app.log") underruns"
case "$status" in
    0) ;;
    3) fail "no unbroken stretch of $MIN_SECONDS s in $MAX_SECONDS s of recording" ;;
    *) fail "the device did not get the render of the embedded song from 8000 ms" ;;
esac
echo "wine sound: PASS after $(elapsed) s"
