#!/usr/bin/env bash
# The window on a desktop as players have it, under Xvfb with two Xinerama screens (1920x1200 as
# screen 0, 3440x1440 as screen 1; no primary mark, so the first screen is the primary display):
#   1. the window is centred on screen 0 and its resolution (1920x1200, row 0) is preselected;
#   2. with no Steam folder at all the file dialog opens in the home folder: the bare name qm.exe
#      typed there is patched with 1920x1200's bytes CD CC CC 3F;
#   3. a refusal over 1,024 bytes long, naming a path with "&" in it, shows in a box that stays on
#      the screen and holds the wrapped text (<out>/qmfix-message.png); the window stays open;
#   4. another program destroying the window (XDestroyWindow) ends qmfix with status 0, without
#      any X error.
# Usage: qmfix_desktop_test.sh <qmfix> <x_destroy_window> <out folder>
set -euo pipefail

QMFIX=$(realpath "$1")
DESTROY=$(realpath "$2")
OUT=$3
source "$(dirname "$0")/lib.sh"

PATCH_OFFSET=58285748
LIST_SELECTION="#2F5F7A"
aspect_bytes() { od -A n -t x1 -j $PATCH_OFFSET -N 4 "$1" | tr -d ' \n'; }
pixel() { convert "$1" -crop "1x1+$2+$3" +repage -format '#%[hex:p{0,0}]' info: | cut -c1-7; }

start_xvfb +xinerama -screen 0 1920x1200x24 -screen 1 3440x1440x24

# --- 1 and 2: placement, preselection, and the dialog at home ---
export HOME="$WORK/home"
make_home "$HOME"
printf 'MZ' >"$HOME/qm.exe"
printf '\x55\x12\x34\x56' | dd of="$HOME/qm.exe" bs=1 seek=$PATCH_OFFSET conv=notrunc status=none
truncate -s $((PATCH_OFFSET + 4096)) "$HOME/qm.exe"

start_app
WINDOW=$(find_window "$TITLE")
eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
[ "$X,$Y" = "710,370" ] || fail "window at $X,$Y, expected 710,370: centred on the first screen (1920x1200)"
screenshot "$WINDOW" "$WORK/window.png"
# (getwindowgeometry --shell sets WINDOW, X, Y, WIDTH and HEIGHT.)
# Row 0 is the list's first row: its highlight starts a few pixels below the list's top edge.
[ "$(pixel "$WORK/window.png" 60 165)" = "$LIST_SELECTION" ] || fail "row 0 (1920x1200) is not selected"
echo "e2e: centred on screen 0 with 1920x1200 preselected"

xdotool mousemove --sync --window "$WINDOW" 157 405 click 1 # Start
DIALOG=$(find_window "Open qm.exe")
focus "$DIALOG" 200 300
xdotool type --delay 30 "qm.exe"
xdotool key Return
MESSAGE=$(find_window "Information")
focus "$MESSAGE" 20 20
xdotool key Return
status=$(wait_exit)
[ "$status" = 0 ] || fail "exit status $status after the patch"
[ "$(aspect_bytes "$HOME/qm.exe")" = "cdcccc3f" ] || fail "bytes $(aspect_bytes "$HOME/qm.exe"), expected cdcccc3f"
echo "e2e: the dialog opened at home, without any Steam folder"

# --- 3: a long path with "&" in a refusal; 4: the window destroyed from outside ---
LONG="$WORK/Games & Stuff"
while [ ${#LONG} -lt 940 ]; do LONG="$LONG/a rather long folder name"; done
export HOME="$LONG/home"
make_home "$HOME"
echo "not a program" >"$HOME/qm.exe"
start_app
MAIN=$(find_window "$TITLE")
xdotool mousemove --sync --window "$MAIN" 157 405 click 1
DIALOG=$(find_window "Open qm.exe")
focus "$DIALOG" 200 300
xdotool type --delay 30 "qm.exe"
xdotool key Return
MESSAGE=$(find_window "Info")
screenshot "$MESSAGE" "$OUT/qmfix-message.png"
eval "$(xdotool getwindowgeometry --shell "$MESSAGE")"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1920 ] && [ $((Y + HEIGHT)) -le 1200 ] ||
    fail "the message box ${WIDTH}x${HEIGHT}+$X+$Y leaves the 1920x1200 screen"
# Lines of text: bands of rows holding ink above the buttons. Over 1,024 bytes at most 100
# characters a line make at least 11 lines.
lines=$(convert "$OUT/qmfix-message.png" -crop "${WIDTH}x$((HEIGHT - 50))+0+0" +repage -fuzz 8% -fill white \
    -opaque "#F6F5F4" -threshold 60% -negate -scale "1x$((HEIGHT - 50))!" -threshold 0 txt:- |
    awk -F'[ ,:]+' 'NR > 1 { ink = ($0 ~ /#FFFFFF|white/); if (ink && !was) n++; was = ink } END { print n + 0 }')
[ "$lines" -ge 11 ] && [ "$WIDTH" -le 700 ] ||
    fail "the message shows $lines lines in a box $WIDTH pixels wide: not wrapped, or not all of it"
focus "$MESSAGE" 20 20
xdotool key Return
sleep 0.5
[ ! -s "$WORK/exit" ] || fail "qmfix ended after a refusal"
echo "e2e: the long message showed whole ($lines lines in ${WIDTH}x${HEIGHT})"

"$DESTROY" "$MAIN" || fail "XDestroyWindow was refused"
status=$(wait_exit)
[ "$status" = 0 ] || fail "exit status $status after XDestroyWindow"
! grep -q "X Error\|X error" "$WORK/app.log" || fail "X errors after XDestroyWindow"
echo "e2e: XDestroyWindow ended qmfix with status 0"
