#!/usr/bin/env bash
# Checks that every C++ source (src, tests, bench) is formatted as
# .clang-format says; lists the files that are not and fails.
# Usage: scripts/check-format.sh       (fix: clang-format -i FILE...)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh format

unformatted=()
while IFS= read -r -d '' f; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if ((${#unformatted[@]})); then
    echo "Not formatted as .clang-format says ($(clang-format --version | head -n 1)):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
