# Shared steps of the end-to-end scripts that drive the real window under Xvfb. Source it after
# setting QMFIX (the program) and OUT (the folder for screenshots); it sets WORK, a scratch folder
# removed at exit, and stops the Xvfb and qmfix it started.

TITLE="Quillmoor Widescreen Fix - Steam Version"
# No sound unless the script chooses a driver: the window works the same without a sound device.
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-no-such-driver}
WAIT=30 # seconds for any one step

for tool in Xvfb xdotool import convert compare xrdb; do
    command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done
mkdir -p "$OUT"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qmfix-e2e-XXXXXX")
XVFB_PID=""
APP_PID=""
cleanup() {
    [ -s "$WORK/pid" ] && kill "$(cat "$WORK/pid")" 2>/dev/null || true
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "e2e: FAIL: $*" >&2
    import -window root "$OUT/failure.png" 2>/dev/null && echo "e2e: screen at the failure: $OUT/failure.png" >&2
    [ -s "$WORK/exit" ] && echo "e2e: qmfix ended with status $(cat "$WORK/exit")" >&2
    [ -f "$WORK/app.log" ] && sed 's/^/e2e: qmfix: /' "$WORK/app.log" >&2
    exit 1
}

# Starts Xvfb with the given screen options and exports its DISPLAY. Xvfb picks a free display
# number itself and tells it through a file descriptor, so parallel runs never collide.
start_xvfb() {
    [ -n "$XVFB_PID" ] && { kill "$XVFB_PID" 2>/dev/null; wait "$XVFB_PID" 2>/dev/null || true; }
    rm -f "$WORK/display"
    exec {display_fd}>"$WORK/display"
    # -noreset: the server keeps its resources (xrdb) when its last client leaves.
    Xvfb -displayfd "$display_fd" "$@" -noreset -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 $((WAIT * 10))); do
        [ -s "$WORK/display" ] && break
        kill -0 "$XVFB_PID" 2>/dev/null || { cat "$WORK/xvfb.log" >&2; fail "Xvfb did not start"; }
        sleep 0.1
    done
    [ -s "$WORK/display" ] || fail "Xvfb gave no display number"
    exec {display_fd}>&-
    export DISPLAY=":$(head -n1 "$WORK/display")"
    echo "e2e: display $DISPLAY ($*)"
}

# A home folder $1 whose FLTK preferences choose FLTK's own file chooser (the desktop's GTK chooser
# is not deterministic enough to drive).
make_home() {
    mkdir -p "$1/.fltk/fltk.org"
    printf '; FLTK preferences file format 1.0\n; vendor: fltk.org\n; application: fltk\n\n[.]\n\n[./options]\nFNFCUsesGTK:0\n' \
        >"$1/.fltk/fltk.org/fltk.prefs"
}

# Starts qmfix in the background; its process id goes to $WORK/pid, its exit status to $WORK/exit.
start_app() {
    rm -f "$WORK/exit" "$WORK/pid"
    (
        set +e
        "$QMFIX" >"$WORK/app.log" 2>&1 &
        echo $! >"$WORK/pid"
        wait $!
        echo $? >"$WORK/exit"
    ) &
    APP_PID=$!
    for _ in $(seq 1 $((WAIT * 10))); do
        [ -s "$WORK/pid" ] && return 0
        sleep 0.1
    done
    fail "qmfix did not start"
}

# Ends the running qmfix (as the session would) and waits until it is gone.
stop_app() {
    kill "$(cat "$WORK/pid")" 2>/dev/null || true
    wait_exit >/dev/null
}

# Waits for a window whose title is exactly $1 and prints its id. A search that meets a window
# being destroyed ends with an X error (BadWindow), so each search is one try of a bounded poll.
find_window() {
    local id="" deadline=$((SECONDS + WAIT))
    while [ "$SECONDS" -lt "$deadline" ]; do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    fail "no window \"$1\""
}

# Waits for qmfix to end and prints its exit status.
wait_exit() {
    for _ in $(seq 1 $((WAIT * 10))); do
        [ -s "$WORK/exit" ] && break
        sleep 0.1
    done
    [ -s "$WORK/exit" ] || fail "qmfix did not end"
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""
    cat "$WORK/exit"
}

# Without a window manager focus follows the pointer: put it on the window before typing.
focus() { xdotool mousemove --sync --window "$1" "$2" "$3"; }

# Waits until window $1 has been drawn (its picture stops changing), then saves it as $2.
screenshot() {
    local previous="" now
    for _ in $(seq 1 $((WAIT * 5))); do
        import -window "$1" "$2" 2>/dev/null || { sleep 0.2; continue; }
        now=$(md5sum <"$2")
        [ "$now" = "$previous" ] && return 0
        previous=$now
        sleep 0.2
    done
    fail "window $1 never settled for a screenshot"
}
