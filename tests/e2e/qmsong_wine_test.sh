#!/usr/bin/env bash
# qmsong.exe under Wine against the Linux qmsong built from the same sources: each table row runs
# both on the same inputs (Windows paths for the one, POSIX paths for the other) and wants the
# expected exit status and message from qmsong.exe, and the same output file from both, byte for
# byte (renders, compiled images, imported sources), or none from either.
# Usage: qmsong_wine_test.sh <qmsong.exe> <linux qmsong> <version>   (WINEPREFIX: set up by wineboot)
set -euo pipefail

QMSONG_EXE=$(realpath "$1")
[ -x "${2:-}" ] || { echo "qmsong: no Linux qmsong at '${2:-}' (configure with -DQM_NATIVE_BUILD_DIR=build, as make test-windows does)" >&2; exit 1; }
QMSONG=$(realpath "$2")
VERSION=$3
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] || { echo "qmsong: WINEPREFIX must name a prefix set up by wineboot" >&2; exit 1; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qmsong-wine-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
IN="$WORK/in"
mkdir -p "$IN" "$WORK/windows" "$WORK/linux"

# A short song source, one with two errors, and a type 0 MIDI file of two notes at 480 ticks per beat.
cat >"$IN/song.yaml" <<'EOF'
channels: {lead: {}}
patterns: {a: "c4 e4 g4 c5/2"}
arrangement: [{lead: a}]
EOF
printf 'patches:\n  p: {osc1: {mode: sqare}}\npatterns: {a: "c4 x9"}\n' >"$IN/bad.yaml"
printf 'MThd\0\0\0\6\0\0\0\1\1\340MTrk\0\0\0\35\0\377\121\3\7\241\40\0\220\74\144\203\140\200\74\100\0\220\100\144\203\140\200\100\100\0\377\57\0' >"$IN/two.mid"
printf 'not an image' >"$IN/junk.qms"
"$QMSONG" build "$IN/song.yaml" -o "$IN/song.qms" 2>/dev/null

# run_one SIDE ARGS: runs one side's program with @IN@ and @OUT@ made into that side's paths; sets
# status and output (standard output and error).
run_one() {
    local side=$1 args=$2 in=$IN out="$WORK/$1"
    if [ "$side" = windows ]; then
        in=$(winepath -w "$IN")
        out=$(winepath -w "$WORK/windows")
    fi
    args=${args//@IN@/$in}
    args=${args//@OUT@/$out}
    local -a argv
    read -r -a argv <<<"$args"
    set +e
    if [ "$side" = windows ]; then
        (cd "$WORK" && timeout 120 wine "$QMSONG_EXE" "${argv[@]}") >"$WORK/said" 2>&1
        status=$?
        output=$(grep -v '^ALSA lib' "$WORK/said")
    else
        output=$(cd "$WORK" && "$QMSONG" "${argv[@]}" 2>&1)
        status=$?
    fi
    set -e
}

failures=0
fail() {
    echo "qmsong: FAIL: qmsong $1: $2" >&2
    echo "$output" | head -20 | sed 's/^/qmsong:   | /' >&2
    failures=$((failures + 1))
}

# exit | the Linux qmsong's exit | a piece of qmsong.exe's message | output file compared (- for
# none) | arguments. @IN@ is the folder of the inputs, @OUT@ the side's own output folder.
while IFS='|' read -r want_exit linux_exit want_text file args; do
    [ -z "$want_exit" ] && continue
    rm -rf "$WORK/windows"/* "$WORK/linux"/*
    run_one linux "$args"
    linux_status=$status
    run_one windows "$args"
    want_text=${want_text//@VERSION@/$VERSION}
    problem=""
    [ "$status" = "$want_exit" ] || problem="exit status $status, expected $want_exit"
    [ "$linux_status" = "$linux_exit" ] || problem="${problem:+$problem; }the Linux qmsong's exit status is $linux_status"
    [[ "$output" == *"$want_text"* ]] || problem="${problem:+$problem; }output lacks \"$want_text\""
    if [ "$file" != "-" ]; then
        if [ ! -s "$WORK/linux/$file" ]; then
            problem="${problem:+$problem; }the Linux qmsong wrote no $file"
        elif ! cmp -s "$WORK/linux/$file" "$WORK/windows/$file"; then
            problem="${problem:+$problem; }$file differs from the Linux qmsong's: $(cmp "$WORK/linux/$file" "$WORK/windows/$file" 2>&1 | head -1)"
        fi
    fi
    leftovers=$(ls -A "$WORK/windows" | grep -vx -- "$file" || true)
    [ -z "$leftovers" ] || problem="${problem:+$problem; }it left $leftovers"
    if [ -n "$problem" ]; then
        fail "$args" "$problem"
    else
        same=""
        [ "$file" = "-" ] || same=", $file the same"
        echo "qmsong: ok: qmsong $args -> $status$same"
    fi
done <<'CASES'
0|0|qmsong @VERSION@|-|--version
0|0|length: |-|info
0|0|channels (notes, programs, pitch bends, controllers 1-7)|-|info @IN@/song.qms
0|0||song.wav|render @IN@/song.qms -o @OUT@/song.wav
0|0||song.wav|render @IN@/song.yaml --format f32 --seconds 2 -o @OUT@/song.wav
0|0||lanterns.wav|render --from 8000 --seconds 6 --seed 7 -o @OUT@/lanterns.wav
0|0||song.qms|build @IN@/song.yaml -o @OUT@/song.qms
0|0||two.yaml|import @IN@/two.mid -o @OUT@/two.yaml
0|0||extracted.qms|extract -o @OUT@/extracted.qms
2|0|FLAC is not available in this build|-|render @IN@/song.qms -o @OUT@/song.flac
1|1|No such file or directory|-|info @IN@/missing.qms
1|1|No such file or directory|-|render @IN@/missing.qms -o @OUT@/out.wav
2|2|expected a song source: a map|-|info @IN@/junk.qms
2|2|:2:20: error: unknown oscillator mode 'sqare'|-|build @IN@/bad.yaml -o @OUT@/out.qms
2|2|not a Standard MIDI File|-|import @IN@/song.yaml -o @OUT@/out.yaml
2|2|A subcommand is required|-|
CASES

[ "$failures" = 0 ] || { echo "qmsong: $failures failures" >&2; exit 1; }
echo "qmsong: PASS"
