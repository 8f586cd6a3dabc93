#!/usr/bin/env bash
# Sets up, checks the formatting, builds and runs every test: the Linux build (unit, integration
# with real processes, offscreen window tests), the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer and under ThreadSanitizer,
# and the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh all
scripts/check-format.sh

jobs=2
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON >/dev/null
cmake --build build-test -j$jobs
(cd build-test && ctest --output-on-failure -j$jobs)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_GUI=OFF >/dev/null
cmake --build build-asan -j$jobs
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest --output-on-failure -j$jobs)

# The threaded parts (workers posting to the window, two-thread scans, the
# runner) under ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_TSAN=ON -DQUORVEL_BUILD_GUI=OFF >/dev/null
cmake --build build-tsan -j$jobs --target quorvel_unit_tests quorvel_integration_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/quorvel_unit_tests --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/quorvel_integration_tests --gtest_brief=1

if [ -x scripts/windows-tests.sh ]; then
  scripts/windows-tests.sh
fi
