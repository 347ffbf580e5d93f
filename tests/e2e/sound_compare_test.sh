#!/usr/bin/env bash
# sound_compare on float recordings from a real-time mixer (--f32 --underruns), as the Wine sound test
# uses it: recordings made from a 3-second render of the embedded song, each changed the way a
# starved mixer or a converting device would change it. Breaks are reported and forgiven; sound that
# the render lacks, and samples that are not exactly 16-bit ones, are not.
# Usage: sound_compare_test.sh <qmsong> <sound_compare>
set -uo pipefail

QMSONG=$1
COMPARE=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/sound-compare-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$QMSONG" render --from 8000 --seed 1 --seconds 3 --format s16 -o "$WORK/render.wav" || exit 1

# make_recording EDIT OUT: the render as 32-bit float after 0.5 s of silence, changed by EDIT at 1 s
# (frame 44100 of the render).
make_recording() {
    python3 - "$WORK/render.wav" "$1" "$2" <<'EOF'
import array, sys, wave
w = wave.open(sys.argv[1])
s = array.array('h', w.readframes(w.getnframes()))
edit, at = sys.argv[2], 2 * 44100
f = [v / 32768.0 for v in s]
if edit == 'underrun':      # 700 frames of silence, nothing lost
    f = f[:at] + [0.0] * 1400 + f[at:]
elif edit == 'skip':        # 300 frames lost
    f = f[:at] + f[at + 600:]
elif edit == 'repeat':      # 2000 frames played again
    f = f[:at] + f[at - 4000:]
elif edit == 'wrong':       # one sample one step off
    f[at + 1] += 1 / 32768.0
elif edit == 'inexact':     # one sample between two 16-bit values
    f[at] += 0.5 / 32768.0
elif edit == 'scaled':      # the whole sound at half volume, as a device's volume would leave it
    f = [round(v * 0.5 * 32768.0) / 32768.0 for v in f]
f = [0.0] * 2 * 22050 + f
open(sys.argv[3], 'wb').write(array.array('f', f).tobytes())
EOF
}

failed=0
# name | edit | --min-frames | status | words the output must hold
cases="
equal                     | none     | 100000 | 0 | 1 stretches, 0 breaks
silence inserted          | underrun | 80000  | 0 | goes on where it stopped (underrun)
frames skipped            | skip     | 80000  | 0 | 300 frames further on (frames skipped)
frames played again       | repeat   | 80000  | 0 | 2000 frames back (frames played again)
longest stretch too short | underrun | 100000 | 3 | no stretch of at least 100000
a wrong sample            | wrong    | 1      | 1 | nowhere in the render
not a 16-bit sample       | inexact  | 1      | 1 | not a 16-bit sample
scaled                    | scaled   | 1      | 1 | nowhere in the render
"
while IFS='|' read -r name edit min status words; do
    name=$(echo "$name" | xargs)
    [ -z "$name" ] && continue
    edit=$(echo "$edit" | xargs) min=$(echo "$min" | xargs) status=$(echo "$status" | xargs)
    words=$(echo "$words" | xargs)
    make_recording "$edit" "$WORK/$edit.f32" || exit 1
    out=$("$COMPARE" "$WORK/$edit.f32" "$WORK/render.wav" --f32 --underruns --min-frames "$min" 2>&1)
    got=$?
    if [ "$got" != "$status" ] || ! grep -qF -- "$words" <<<"$out"; then
        echo "FAIL $name: status $got (expected $status), output:" >&2
        echo "$out" | sed 's/^/  /' >&2
        failed=$((failed + 1))
    else
        echo "ok   $name"
    fi
done <<<"$cases"
[ "$failed" = 0 ]
