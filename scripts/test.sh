#!/usr/bin/env bash
# Builds everything and runs every test: the host tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the scenario table, and the DOS checks, with warnings as errors, in
# build-test/ (its own folder, whatever build/ is). ORVANE_JOBS sets the parallel jobs (default:
# one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${ORVANE_JOBS:-$(nproc)}
cmake -S . -B build-test -G Ninja -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON >/dev/null
cmake --build build-test -j "$jobs"
cd build-test
ctest --output-on-failure -j "$jobs" --timeout 600
../scripts/fuzz.sh
