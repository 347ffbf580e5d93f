#!/usr/bin/env bash
# The window as drawn, at 96, 144 and 192 dpi (Xft.dpi set with xrdb, as desktops do), on a
# 3440x1440 screen:
#   - the client area is 500 x 460 times the scale factor;
#   - at 96 dpi each picture control shows its PNG pixel for pixel from its top-left corner; scaled,
#     it shows the PNG enlarged to the control's scaled box;
#   - each control's box is the 96-dpi box scaled (edges rounded), and no text is clipped: the ink of
#     each text lies strictly inside its control, and the list needs no scroll bar.
# Saves the screenshots as <out>/qmfix-<dpi>dpi.png.
# Usage: qmfix_scaling_test.sh <qmfix> <source folder> <out folder>
set -euo pipefail

QMFIX=$(realpath "$1")
ASSETS=$(realpath "$2")/assets
OUT=$3
source "$(dirname "$0")/lib.sh"

FACE="#F6F5F4"   # the window's face colour
CREDIT="#798688" # the credit line's background, RGB(121, 134, 136)

start_xvfb -screen 0 3440x1440x24
export HOME="$WORK/home"
make_home "$HOME"

# Edge e of the 96-dpi layout at $DPI: e * dpi / 96 rounded, halves away from zero.
edge() { echo $(((2 * $1 * DPI + 96) / 192)); }
# The scaled box "W H X Y" of the 96-dpi box x y w h.
box() {
    local x0 y0
    x0=$(edge "$1")
    y0=$(edge "$2")
    echo "$(($(edge $(($1 + $3))) - x0)) $(($(edge $(($2 + $4))) - y0)) $x0 $y0"
}
# Bounding box "w h x y" of what differs from colour $2 inside the box "W H X Y" ($3..$6) of $1,
# relative to that box (empty when nothing differs).
ink() {
    convert "$1" -crop "$3x$4+$5+$6" +repage -bordercolor "$2" -border 1 -fuzz 8% -trim \
        -format '%w %h %X %Y' info: 2>/dev/null | tr -d '+' |
        awk '{ if ($1 > 1 || $2 > 1) print $1, $2, $3 - 1, $4 - 1 }'
}
# Fails unless the ink of text control $1 (box W H X Y in $3..$6, background $2) lies strictly
# inside the box.
text_inside() {
    local name=$1 bg=$2 w=$3 h=$4 x=$5 y=$6 iw ih ix iy
    read -r iw ih ix iy <<<"$(ink "$SHOT" "$bg" "$w" "$h" "$x" "$y")"
    [ -n "$iw" ] || fail "$DPI dpi: no text in the $name"
    [ "$ix" -gt 0 ] && [ "$iy" -gt 0 ] && [ $((ix + iw)) -lt "$w" ] && [ $((iy + ih)) -lt "$h" ] ||
        fail "$DPI dpi: the $name's text (${iw}x${ih}+$ix+$iy) touches its ${w}x${h} box: clipped"
}
# Root-mean-square difference (0..1) of the box W H X Y of the screenshot and the PNG $5 at that size.
picture_difference() {
    convert "$ASSETS/$5" -filter Catrom -resize "$1x$2!" "$WORK/expected.png"
    convert "$SHOT" -crop "$1x$2+$3+$4" +repage "$WORK/shown.png"
    # compare's status is 1 for pictures that differ at all.
    { compare -metric RMSE "$WORK/shown.png" "$WORK/expected.png" null: 2>&1 || true; } | sed 's/.*(\(.*\))/\1/'
}

for DPI in 96 144 192; do
    echo "Xft.dpi: $DPI" | xrdb -nocpp -load -
    start_app
    WINDOW=$(find_window "$TITLE")
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    [ "$WIDTH" = "$(edge 500)" ] && [ "$HEIGHT" = "$(edge 460)" ] ||
        fail "$DPI dpi: client area ${WIDTH}x${HEIGHT}, expected $(edge 500)x$(edge 460)"
    SHOT="$OUT/qmfix-${DPI}dpi.png"
    screenshot "$WINDOW" "$SHOT"

    # Pictures: exact at 96 dpi, the enlarged PNG in the scaled box otherwise.
    for picture in "banner.png 0 0 500 130" "side.png 315 130 185 300"; do
        read -r png x y w h <<<"$picture"
        read -r W H X Y <<<"$(box "$x" "$y" "$w" "$h")"
        if [ "$DPI" = 96 ]; then
            convert "$SHOT" -crop "${w}x${h}+${x}+${y}" +repage "$WORK/shown.png"
            differing=$(compare -metric AE "$WORK/shown.png" "$ASSETS/$png" null: 2>&1) || true
            [ "$differing" = 0 ] || fail "$png: $differing pixels differ from the PNG"
        else
            d=$(picture_difference "$W" "$H" "$X" "$Y" "$png")
            awk -v d="$d" 'BEGIN { exit !(d < 0.01) }' ||
                fail "$DPI dpi: $png in ${W}x${H}+$X+$Y differs from the enlarged PNG (RMSE $d)"
        fi
    done

    # The list and the button: their drawn frames fill their scaled boxes (within a pixel).
    for control in "list 47 155 220 207" "button 47 388 220 35"; do
        read -r name x y w h <<<"$control"
        read -r W H X Y <<<"$(box "$x" "$y" "$w" "$h")"
        m=$(edge 3)
        read -r iw ih ix iy <<<"$(ink "$SHOT" "$FACE" $((W + 2 * m)) $((H + 2 * m)) $((X - m)) $((Y - m)))"
        [ -n "$iw" ] || fail "$DPI dpi: no $name"
        for pair in "$((ix - m)) 0" "$((iy - m)) 0" "$iw $W" "$ih $H"; do
            read -r got want <<<"$pair"
            [ $((got - want)) -ge -1 ] && [ $((got - want)) -le 1 ] ||
                fail "$DPI dpi: the $name is drawn ${iw}x${ih}+$((X - m + ix))+$((Y - m + iy)), expected ${W}x${H}+$X+$Y"
        done
    done

    # The credit line's colour fills its scaled box, and nothing above it.
    read -r W H X Y <<<"$(box 0 430 500 30)"
    for probe in "2 $Y $CREDIT" "2 $((Y + H - 1)) $CREDIT" "$((W - 3)) $Y $CREDIT"; do
        read -r px py want <<<"$probe"
        got=$(convert "$SHOT" -crop "1x1+$px+$py" +repage -format '#%[hex:p{0,0}]' info:)
        [ "${got:0:7}" = "$want" ] || fail "$DPI dpi: pixel $px,$py is $got, expected the credit line's $want"
    done
    got=$(convert "$SHOT" -crop "1x1+2+$((Y - 1))" +repage -format '#%[hex:p{0,0}]' info:)
    [ "${got:0:7}" != "$CREDIT" ] || fail "$DPI dpi: the credit line starts above $Y"

    # No clipped text: the label, the check box (with its mark) and the credit line.
    text_inside "label" "$FACE" $(box 47 130 210 20)
    text_inside "credit line" "$CREDIT" $(box 0 430 500 30)
    text_inside "check box" "$FACE" $(box 47 367 230 17)
    # Nor does the check box's text run into the side picture: the face colour holds between them.
    read -r W H X Y <<<"$(box 277 367 38 17)"
    [ -z "$(ink "$SHOT" "$FACE" "$W" "$H" "$X" "$Y")" ] || fail "$DPI dpi: the check box's text runs into the picture"

    # All ten rows fit: a strip near the list's right edge holds only the list's white, the selected
    # row's highlight and the black dots of its focus line, no scroll bar.
    read -r W H X Y <<<"$(box 47 155 220 207)"
    colours=$(convert "$SHOT" -crop "4x$((H - 2 * $(edge 6)))+$((X + W - $(edge 14)))+$((Y + $(edge 6)))" +repage \
        -format %c histogram:info: | grep -o '#[0-9A-F]\{6\}' | sort -u | tr '\n' ' ')
    for c in $colours; do
        [ "$c" = "#FFFFFF" ] || [ "$c" = "#2F5F7A" ] || [ "$c" = "#000000" ] || fail "$DPI dpi: the list shows a scroll bar (colours $colours)"
    done
    echo "e2e: $DPI dpi: ${WIDTH}x${HEIGHT}, pictures, boxes and texts as laid out ($SHOT)"

    stop_app
done
