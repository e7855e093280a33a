#!/usr/bin/env bash
# Builds everything and runs every test: the host tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the scenario table, and the DOS checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DORVANE_SANITIZE=ON >/dev/null
cmake --build build-test -j "$jobs"
cd build-test
ctest --output-on-failure -j "$jobs" --timeout 600
../scripts/fuzz.sh
