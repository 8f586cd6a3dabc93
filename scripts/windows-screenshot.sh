#!/bin/sh
# Takes a screenshot of the Windows build of Quorvel (quorvel.exe, the native
# Win32 window) running under wine on a virtual X screen.
#
#   scripts/windows-screenshot.sh [OUTPUT.png]            the window as it starts
#   scripts/windows-screenshot.sh --report [OUTPUT.png]   after analysing a file that
#                                                         another wine process holds open
#
# Cross-builds quorvel.exe first if needed (build directory: $BUILD_DIR,
# default build-win-gui, configured with cmake/mingw-w64-x86_64.cmake), makes
# a fresh wine prefix of its own, runs the program under
# xvfb-run on a 1280x1024x24 screen, waits until its window is mapped, grabs
# the whole screen with ImageMagick's import and ends the program.
# --report also needs xdotool: it types the path of a scratch file held open
# by the test holder program and presses Analyze with the keyboard.
# Default output: out/windows-screenshot.png (out/windows-screenshot-report.png).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-win-gui}
MODE=start
if [ "${1:-}" = "--report" ]; then MODE=report; shift; fi
OUT=${1:-$ROOT/out/windows-screenshot.png}
[ $MODE = report ] && [ $# -eq 0 ] && OUT=$ROOT/out/windows-screenshot-report.png

need="xvfb-run import xwininfo wine wineserver wineboot"
[ $MODE = report ] && need="$need xdotool"
for tool in $need; do
    command -v "$tool" >/dev/null 2>&1 || { echo "windows-screenshot.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"
fi
targets="--target quorvel"
[ $MODE = report ] && targets="$targets --target quorvel_win_holder"
cmake --build "$BUILD_DIR" $targets -j2

mkdir -p "$(dirname "$OUT")"
case $OUT in /*) ;; *) OUT=$PWD/$OUT ;; esac

SCRATCH=$(mktemp -d)
# A prefix of our own: ending its wine server at the end ends every program
# we started (the wine launcher does not stay to be waited for).
export WINEPREFIX="$SCRATCH/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
mkdir -p "$WINEPREFIX"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$SCRATCH"
}
trap cleanup EXIT
# The server first, then the prefix (see windows-tests.sh).
(unset DISPLAY; wineserver -p </dev/null >/dev/null 2>&1; wineboot -i </dev/null >/dev/null 2>&1)
wine winecfg /v win10 </dev/null >/dev/null 2>&1 || true
TARGET="$SCRATCH/quarterly report.txt"
echo "figures" > "$TARGET"

# The inner script runs on the virtual display: start the window, poll until
# a window with our title is mapped, optionally run an analysis, grab.
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    program=$1 out=$2 mode=$3 target=$4 holder_program=$5
    # A fresh server on this display: the desktop process belongs to the
    # display it started on.
    wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    wine "$program" </dev/null >/dev/null 2>&1 &
    tries=0
    until xwininfo -root -tree 2>/dev/null | grep -q "Quorvel Professional"; do
        tries=$((tries + 1))
        if [ $tries -gt 1200 ]; then
            echo "windows-screenshot.sh: no Quorvel window appeared within 60 seconds" >&2
            exit 1
        fi
        sleep 0.05
    done
    holder=
    if [ "$mode" = report ]; then
        # The holder lives until its standard input closes: a FIFO we keep open.
        mkfifo "$target.in"
        wine "$holder_program" --hold "$(winepath -w "$target")" < "$target.in" > "$target.out" 2>/dev/null &
        holder=1
        exec 3> "$target.in"
        until grep -q ready "$target.out" 2>/dev/null; do sleep 0.05; done
        win=$(xdotool search --name "Quorvel Professional" | head -n 1)
        xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
        # The entry has the focus at start: type the path, Tab over the two
        # browse buttons to Analyze, press it.
        xdotool type --delay 2 "$(winepath -w "$target")"
        xdotool key Tab Tab Tab space
        sleep 2
    fi
    # Mapped is not painted: wait until two grabs in a row agree.
    prev=""
    for i in 1 2 3 4 5 6 7 8 9 10; do
        import -window root "$out"
        sum=$(md5sum < "$out")
        [ "$sum" = "$prev" ] && break
        prev=$sum
        sleep 0.3
    done
    [ -n "$holder" ] && exec 3>&-
    wineserver -k >/dev/null 2>&1
    wait 2>/dev/null || true
' screenshot "$BUILD_DIR/quorvel.exe" "$OUT" "$MODE" "$TARGET" "$BUILD_DIR/tests/quorvel_win_holder.exe"
echo "$OUT"
