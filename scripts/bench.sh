#!/usr/bin/env bash
# Builds and runs the benchmark: quorvel-check as a whole process on a
# generated load (PROCESSES x FILES_PER_PROCESS, default 200 x 250) beside
# its peers in one run: a held file against `fuser` and the floor (the least
# work a scan can do, bench/floor.c), a folder against `lsof +D`, an idle
# file against `fuser`; system calls (perf stat, else strace -c -f) and peak memory; every
# ratio beside its goal. --million adds the load of 100 x 10,000
# descriptors (it needs an open-files hard limit above 10,064).
# Usage: scripts/bench.sh [--million] [PROCESSES [FILES_PER_PROCESS [RUNS]]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh linux
scripts/setup-deps.sh bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_GUI=OFF -DQUORVEL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target quorvel_bench quorvel-check quorvel-lookup quorvel_floor
exec build-bench/bench/quorvel_bench "$@"
