#!/usr/bin/env bash
# Builds and runs the benchmark: the analysis of a held file and of a folder
# (quorvel-check as a whole process) at two load sizes, PROCESSES x FILES/2
# and PROCESSES x FILES (default 200 x 250), against
# `fuser FILE` and `lsof +D FOLDER` on the same load.
# Usage: scripts/bench.sh [PROCESSES [FILES_PER_PROCESS [RUNS]]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh linux
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_GUI=OFF -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target quorvel_bench quorvel-check
exec build-bench/bench/quorvel_bench "${1:-200}" "${2:-250}" "${3:-9}"
