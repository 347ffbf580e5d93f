#!/usr/bin/env bash
# qmpatch.exe under Wine on a sparse fake qm.exe: status, apply, restore and their refusals, one
# table row per command, each with the exit status, a piece of the output and the aspect bytes the
# file must hold afterwards. Paths are given as Windows paths (winepath -w).
# Usage: qmpatch_wine_test.sh <qmpatch.exe> <version>   (WINEPREFIX: a prefix set up by wineboot)
set -euo pipefail

QMPATCH=$(realpath "$1")
VERSION=$2
PATCH_OFFSET=58285748
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] || { echo "qmpatch: WINEPREFIX must name a prefix set up by wineboot" >&2; exit 1; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qmpatch-wine-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
GAME="$WORK/Quillmoor/qm.exe"
mkdir -p "$WORK/Quillmoor"
printf 'MZ' >"$GAME"
printf '\x55\x12\x34\x56' | dd of="$GAME" bs=1 seek=$PATCH_OFFSET conv=notrunc status=none
truncate -s $((PATCH_OFFSET + 4096)) "$GAME"
cp --sparse=always "$GAME" "$WORK/original.exe"
WIN_GAME=$(winepath -w "$GAME")
WIN_MISSING=$(winepath -w "$WORK/Quillmoor/missing.exe")

aspect_bytes() { od -A n -t x1 -j $PATCH_OFFSET -N 4 "$GAME" | tr -d ' \n'; }

failures=0
# expected exit | expected output (a fixed piece of stdout + stderr) | aspect bytes after | arguments
# @GAME@ and @MISSING@ stand for the Windows paths of the game and of a file that does not exist.
while IFS='|' read -r want_exit want_text want_bytes args; do
    [ -z "$want_exit" ] && continue
    args=${args//@GAME@/$WIN_GAME}
    args=${args//@MISSING@/$WIN_MISSING}
    want_text=${want_text//@VERSION@/$VERSION}
    read -r -a argv <<<"$args"
    set +e
    output=$(wine "$QMPATCH" "${argv[@]}" 2>&1)
    status=$?
    output=$(grep -v '^ALSA lib' <<<"$output")
    set -e
    bytes=$(aspect_bytes)
    problem=""
    [ "$status" = "$want_exit" ] || problem="exit status $status, expected $want_exit"
    [[ "$output" == *"$want_text"* ]] || problem="${problem:+$problem; }output lacks \"$want_text\""
    [ "$bytes" = "$want_bytes" ] || problem="${problem:+$problem; }aspect bytes $bytes, expected $want_bytes"
    if [ -n "$problem" ]; then
        echo "qmpatch: FAIL: qmpatch ${argv[*]}: $problem" >&2
        echo "$output" | sed 's/^/qmpatch:   | /' >&2
        failures=$((failures + 1))
    else
        echo "qmpatch: ok: qmpatch ${argv[*]} -> $status"
    fi
    # After the first apply, the backup is the original, byte for byte.
    if [ "$args" = "apply 3440x1440 $WIN_GAME" ] && ! cmp -s "$WORK/original.exe" "$WORK/Quillmoor/qm.old"; then
        echo "qmpatch: FAIL: qm.old is not the original after the first apply" >&2
        failures=$((failures + 1))
    fi
done <<'CASES'
0|qmpatch @VERSION@|55123456|--version
0|state: unpatched|55123456|status @GAME@
0|"state":"unpatched"|55123456|status --json @GAME@
0|patched|8ee31840|apply 3440x1440 @GAME@
0|state: patched, aspect 2.3888888 (3440x1440, 6880x2880)|8ee31840|status @GAME@
2|is already patched|8ee31840|apply 1920x1200 @GAME@
0|patched|cdcccc3f|apply --yes 1920x1200 @GAME@
0|restored|55123456|restore @GAME@
0|is not patched; nothing to restore|55123456|restore @GAME@
2|is not a resolution such as 3440x1440|55123456|apply not-a-size @GAME@
2|A subcommand is required|55123456|
1|missing.exe|55123456|status @MISSING@
CASES

cmp -s "$WORK/original.exe" "$GAME" || { echo "qmpatch: FAIL: the restored qm.exe is not the original" >&2; failures=$((failures + 1)); }
[ "$failures" = 0 ] || { echo "qmpatch: $failures failures" >&2; exit 1; }
echo "qmpatch: PASS"
