#!/usr/bin/env bash
# The Windows program end to end: qmfix.exe under Wine on a 3440x1440 Xvfb screen, driven with
# xdotool. The game lies where a default Steam installation keeps it, in the Wine prefix's
# "C:\Program Files (x86)\Steam\steamapps\common\Quillmoor" (no "C:\Program Files\Steam"), so the
# common file dialog opens there and the bare name qm.exe is typed.
#   1. the window: title, client 500 x 460 centred on the screen; the list's rows centred in their
#      column; "3440x1440" is preselected:
#      Start, qm.exe, the success box: the bytes become 8E E3 18 40, qm.old equals the original,
#      exit status 0;
#   2. again on the patched file: the "already patched" question; No leaves the file unchanged,
#      exit status 0.
#   3. at 144 dpi: the window at 1.5 times its size (750 x 690), the rows still centred; Alt+F4
#      ends it with exit status 0.
# Saves screenshots of the window as <out>/qmfix-wine-window.png and qmfix-wine-window-144dpi.png.
# Usage: qmfix_wine_test.sh <qmfix.exe> <out folder>   (WINEPREFIX: a prefix set up by wineboot)
set -euo pipefail

QMFIX=$(realpath "$1")
OUT=$2
TITLE="Quillmoor Widescreen Fix - Steam Version"
PATCH_OFFSET=58285748
WAIT=60 # seconds for any one step: Wine's first window takes a while

for tool in Xvfb xdotool import wine; do
    command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps windows installs it)" >&2; exit 1; }
done
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] || { echo "e2e: WINEPREFIX must name a prefix set up by wineboot" >&2; exit 1; }
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$OUT"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qmfix-wine-e2e-XXXXXX")
STEAM="$WINEPREFIX/drive_c/Program Files (x86)/Steam"
GAME="$STEAM/steamapps/common/Quillmoor"
XVFB_PID=""
APP_PID=""
DPI_SET=""
cleanup() {
    [ -n "$DPI_SET" ] && wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    [ -s "$WORK/wine.pid" ] && kill "$(cat "$WORK/wine.pid")" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK" "$STEAM"
}
trap cleanup EXIT

aspect_bytes() { od -A n -t x1 -j $PATCH_OFFSET -N 4 "$1" | tr -d ' \n'; }

fail() {
    echo "e2e: FAIL: $*" >&2
    import -window root "$OUT/wine-failure.png" 2>/dev/null && echo "e2e: screen at the failure: $OUT/wine-failure.png" >&2
    [ -s "$WORK/exit" ] && echo "e2e: qmfix.exe ended with status $(cat "$WORK/exit")" >&2
    [ -f "$GAME/qm.exe" ] && echo "e2e: aspect bytes now $(aspect_bytes "$GAME/qm.exe")" >&2
    [ -f "$WORK/app.log" ] && sed 's/^/e2e: wine: /' "$WORK/app.log" >&2
    exit 1
}

# The Wine server of a test just before (its programs ran without a display) lives on for a few
# seconds and would lend this run its desktop of no display, 1024 x 768: wait until it has ended.
timeout 60 wineserver -w || fail "the Wine server of the prefix did not end"

exec {display_fd}>"$WORK/display"
Xvfb -displayfd "$display_fd" -screen 0 3440x1440x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 $((WAIT * 10))); do
    [ -s "$WORK/display" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || { cat "$WORK/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
done
[ -s "$WORK/display" ] || fail "Xvfb gave no display number"
export DISPLAY=":$(head -n1 "$WORK/display")"
echo "e2e: display $DISPLAY, prefix $WINEPREFIX"

# A sparse fake qm.exe: "MZ", and the unpatched marker at the offset.
rm -rf "$STEAM" "$WINEPREFIX/drive_c/Program Files/Steam"
mkdir -p "$GAME"
printf 'MZ' >"$GAME/qm.exe"
printf '\x55\x12\x34\x56' | dd of="$GAME/qm.exe" bs=1 seek=$PATCH_OFFSET conv=notrunc status=none
truncate -s $((PATCH_OFFSET + 4096)) "$GAME/qm.exe"
cp --sparse=always "$GAME/qm.exe" "$WORK/original.exe"

start_app() {
    rm -f "$WORK/exit"
    (
        set +e
        wine "$QMFIX" >"$WORK/app.log" 2>&1 &
        echo $! >"$WORK/wine.pid"
        wait $!
        echo $? >"$WORK/exit"
    ) &
    APP_PID=$!
}

# Waits for a visible window whose title is exactly $1 and prints its id. Polled rather than
# `search --sync`: Wine creates and drops helper windows meanwhile, which can end a synced search.
find_window() {
    local id=""
    for _ in $(seq 1 $((WAIT * 5))); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
        [ -n "$id" ] && break
        [ -s "$WORK/exit" ] && fail "qmfix.exe ended while waiting for \"$1\""
        sleep 0.2
    done
    [ -n "$id" ] || fail "no window \"$1\""
    echo "$id"
}

wait_exit() {
    for _ in $(seq 1 $((WAIT * 10))); do
        [ -s "$WORK/exit" ] && break
        sleep 0.1
    done
    [ -s "$WORK/exit" ] || fail "qmfix.exe did not end"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""
    cat "$WORK/exit"
}

# Wine without a window manager: put the pointer on a window before typing into it.
focus() { xdotool mousemove --sync --window "$1" "$2" "$3"; sleep 0.3; }

# The list's one column is centred: the text of row 0 ("1920x1200", not selected) lies in the middle
# of the column. A strip of the screen from client x $1, y $2 (inside the list's sunken edge, across
# row 0), as wide as the column ($3): the bounding box of its dark pixels is the text's.
check_row_centred() {
    local left=$1 top=$2 column=$3 text_width text_left text_centre
    import -window root -crop "${column}x12+$((X + left))+$((Y + top))" "$WORK/row0.png"
    read -r text_width text_left < <(convert "$WORK/row0.png" +repage -fuzz 25% -trim -format '%w %X\n' info: | tr -d '+')
    [ "${text_width:-0}" -gt 30 ] || fail "no text found in row 0 of the list"
    text_centre=$((text_left + text_width / 2))
    [ "$text_centre" -ge $((column / 2 - 5)) ] && [ "$text_centre" -le $((column / 2 + 5)) ] ||
        fail "row 0's text spans $text_left..$((text_left + text_width)) of the $column-pixel column: not centred"
    echo "e2e: row 0's text is centred ($text_left..$((text_left + text_width)) of $column)"
}

start_and_choose_qm_exe() {
    local window=$1 dialog
    focus "$window" 157 405
    xdotool click 1 # Start: x 47..267, y 388..423
    dialog=$(find_window "Open qm.exe")
    focus "$dialog" 300 200
    xdotool type --delay 30 "qm.exe"
    xdotool key Return
}

# --- run 1: unpatched, backup box checked (its start-up state) ---
start_app
WINDOW=$(find_window "$TITLE")
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
[ "$WIDTH" = 500 ] && [ "$HEIGHT" = 460 ] || fail "client size ${WIDTH}x${HEIGHT}, expected 500x460"
# Centred by its outer size: the client area's centre is the screen's, less half the title bar.
[ $((X + 250)) -ge 1716 ] && [ $((X + 250)) -le 1724 ] || fail "client left edge $X is not centred"
[ $((Y + 230)) -ge 720 ] && [ $((Y + 230)) -le 745 ] || fail "client top edge $Y is not centred"
sleep 1
import -window root -crop 560x540+$((X - 30))+$((Y - 40)) "$OUT/qmfix-wine-window.png" || true

check_row_centred 49 159 210

start_and_choose_qm_exe "$WINDOW"
BOX=$(find_window "Information")
focus "$BOX" 20 20
xdotool key Return
[ "$(wait_exit)" = 0 ] || fail "exit status after the patch"
[ "$(aspect_bytes "$GAME/qm.exe")" = 8ee31840 ] || fail "aspect bytes $(aspect_bytes "$GAME/qm.exe"), expected 8ee31840"
cmp -s "$WORK/original.exe" "$GAME/qm.old" || fail "qm.old is not the original"
echo "e2e: run 1 patched 3440x1440 with a backup"

# --- run 2: the patched file again; the question answered No ---
cp --sparse=always "$GAME/qm.exe" "$WORK/patched.exe"
start_app
WINDOW=$(find_window "$TITLE")
start_and_choose_qm_exe "$WINDOW"
QUESTION=$(find_window "Info")
focus "$QUESTION" 20 20
xdotool key n # the No button's access key
[ "$(wait_exit)" = 0 ] || fail "exit status after No"
cmp -s "$WORK/patched.exe" "$GAME/qm.exe" || fail "No changed the file"
echo "e2e: run 2 left the patched file alone after No"

# --- run 3: a desktop of 144 dpi (150 %): the window lays itself out at 1.5 times the size, sharp,
# as a program that declares itself DPI-aware must; Alt+F4 closes it with exit status 0 ---
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
DPI_SET=1
start_app
WINDOW=$(find_window "$TITLE")
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
[ "$WIDTH" = 750 ] && [ "$HEIGHT" = 690 ] || fail "client size at 144 dpi ${WIDTH}x${HEIGHT}, expected 750x690"
sleep 1
import -window root -crop 800x770+$((X - 25))+$((Y - 40)) "$OUT/qmfix-wine-window-144dpi.png" || true
check_row_centred 73 240 315 # the list from x 71 (47 * 1.5), its column 315 (210 * 1.5) pixels wide
focus "$WINDOW" 600 100
xdotool key alt+F4
[ "$(wait_exit)" = 0 ] || fail "exit status after Alt+F4"
wine reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
DPI_SET=""
echo "e2e: run 3 laid the window out at 144 dpi and closed it with Alt+F4"
echo "e2e: PASS"
