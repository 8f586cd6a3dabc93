#!/bin/sh
# Takes a screenshot of the Quorvel window on a virtual X screen.
#
#   scripts/screenshot.sh [OUTPUT.png]            the window as it starts
#   scripts/screenshot.sh --report [OUTPUT.png]   after analysing a file that
#                                                 another process holds open
#
# Builds the program first if needed (build directory: $BUILD_DIR, default
# build-qt), runs it under xvfb-run on a 1280x1024x24 screen, waits until its
# window is mapped, grabs the whole screen with ImageMagick's import and ends.
# --report drives the window like a user would (needs xdotool): it types the
# path of a scratch file held open by `tail -f` and presses Analyze.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-qt}
MODE=start
if [ "${1:-}" = "--report" ]; then MODE=report; shift; fi
OUT=${1:-$ROOT/out/screenshot.png}
[ $MODE = report ] && [ $# -eq 0 ] && OUT=$ROOT/out/screenshot-report.png

need="xvfb-run import xwininfo"
[ $MODE = report ] && need="$need xdotool"
for tool in $need; do
    command -v "$tool" >/dev/null 2>&1 || { echo "screenshot.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR"
fi
cmake --build "$BUILD_DIR" --target quorvel -j2

mkdir -p "$(dirname "$OUT")"
case $OUT in /*) ;; *) OUT=$PWD/$OUT ;; esac

SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
TARGET="$SCRATCH/quarterly report.txt"
echo "figures" > "$TARGET"

# The inner script runs on the virtual display: start the window, poll until
# a window with our title is mapped, optionally run an analysis, grab.
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    program=$1 out=$2 mode=$3 target=$4
    "$program" & app=$!
    tries=0
    until xwininfo -root -tree 2>/dev/null | grep -q "Quorvel Professional"; do
        tries=$((tries + 1))
        if ! kill -0 $app 2>/dev/null; then
            echo "screenshot.sh: quorvel exited before its window appeared" >&2
            exit 1
        fi
        if [ $tries -gt 600 ]; then
            echo "screenshot.sh: no Quorvel window appeared within 30 seconds" >&2
            kill $app
            exit 1
        fi
        sleep 0.05
    done
    holder=
    if [ "$mode" = report ]; then
        tail -f "$target" > /dev/null & holder=$!
        win=$(xdotool search --name "Quorvel Professional" | head -n 1)
        eval "$(xdotool getwindowgeometry --shell "$win")"
        # Click into the path entry (below the header and the card title),
        # type the path, Tab over the two browse buttons to Analyze, press it.
        xdotool mousemove $((X + 450)) $((Y + 150)) click 1
        xdotool type --delay 2 "$target"
        xdotool key Tab Tab Tab space
        sleep 1
    fi
    # Mapped is not painted: wait until two grabs in a row agree.
    prev=""
    for i in 1 2 3 4 5 6 7 8 9 10; do
        import -window root "$out"
        sum=$(md5sum < "$out")
        [ "$sum" = "$prev" ] && break
        prev=$sum
        sleep 0.2
    done
    kill $app
    [ -n "$holder" ] && kill $holder
    wait 2>/dev/null || true
' screenshot "$BUILD_DIR/quorvel" "$OUT" "$MODE" "$TARGET"
echo "$OUT"
