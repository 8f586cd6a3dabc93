#!/usr/bin/env bash
# Builds and runs the benchmark: the analysis of a held file and of a folder
# on a generated load (PROCESSES x FILES, default 200 x 250), against
# `fuser FILE` and `lsof +D FOLDER` on the same load.
# Usage: scripts/bench.sh [PROCESSES [FILES_PER_PROCESS [RUNS]]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh linux
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_GUI=OFF -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target quorvel_bench
exec build-bench/bench/quorvel_bench "${1:-200}" "${2:-250}" "${3:-9}"
