#!/usr/bin/env bash
# Cross-builds Quorvel for Windows with mingw-w64 (the core, the native
# window quorvel.exe and the tests) and runs the tests under wine, in a fresh
# wine prefix that is removed afterwards: first the headless ones, then the
# window's tests (label "gui") on a virtual display under xvfb-run.
#
#   scripts/windows-tests.sh [BUILD_DIR]     (default: build-win beside this script's repository)
#
# Installs the toolchain, wine and xvfb through scripts/setup-deps.sh when
# they are missing.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build-win}"
jobs="${QUORVEL_JOBS:-2}"
start=$SECONDS

"$repo/scripts/setup-deps.sh" windows

# A prefix of our own: tests only see processes of the same wineserver, and
# nothing of an earlier run leaks in.
prefix_root="$(mktemp -d)"
export WINEPREFIX="$prefix_root/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$prefix_root"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"

# Start the server before wineboot: otherwise the first test that starts
# wine's services hands them its output and ctest waits for them each time.
wineserver -p </dev/null >/dev/null 2>&1
echo "== preparing the wine prefix"
wineboot -i </dev/null >/dev/null 2>&1
wine winecfg /v win10 </dev/null >/dev/null 2>&1

echo "== configuring and building in $build"
cmake -S "$repo" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DQUORVEL_BUILD_GUI=ON -DQUORVEL_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"

echo "== running the tests under wine"
# Now and then wine fails to start a test program at all (no output, about
# 20 ms): a test that fails is run once more, so that such a start is not
# taken for a failing test. A real failure fails twice.
retry="--repeat until-pass:2"
export retry
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" $retry -LE gui || status=$?

echo "== running the window's tests under wine on a virtual display"
# Same prefix, a fresh server: wine's desktop process belongs to the display
# it started on. One window program first brings the desktop up, so that two
# tests starting together do not both wait for it.
export build jobs
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    wine "$build/tests/quorvel_windows_gui_tests.exe" --gtest_filter=Win32Window.StartsReady* </dev/null >/dev/null 2>&1
    ctest --test-dir "$build" --output-on-failure -j"$jobs" $retry -L gui' || status=$?
echo "== windows tests finished in $((SECONDS - start)) s (status $status)"
exit $status
