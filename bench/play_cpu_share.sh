#!/usr/bin/env bash
# CPU share of `qmsong play` of the embedded song over 20 s of playing, through SDL's dummy driver
# (paced in real time): process CPU time / wall time, in percent of one core.
# Usage: bench/play_cpu_share.sh [build folder]
set -euo pipefail
BUILD=${1:-build}
start=$(date +%s%N)
SDL_AUDIODRIVER=dummy /usr/bin/time -f '%U %S' -o /tmp/qmsong-play-cpu.$$ \
    timeout -s INT 20 "$BUILD/tools/qmsong" play --from 0 >/dev/null 2>&1 || true
wall=$((($(date +%s%N) - start) / 1000000))
# The last line: time puts "Command exited with non-zero status 124" (timeout's status) before it.
read -r user sys < <(tail -n1 /tmp/qmsong-play-cpu.$$)
rm -f /tmp/qmsong-play-cpu.$$
awk -v u="$user" -v s="$sys" -v w="$wall" \
    'BEGIN { printf "qmsong play: %.2f s CPU over %.2f s: %.2f %% of one core\n", u + s, w / 1000, 100 * (u + s) * 1000 / w }'
