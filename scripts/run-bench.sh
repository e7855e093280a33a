#!/usr/bin/env bash
# Builds everything and starts the interactive tester on the default simulated bench:
# orvane 300 5, the card at 300:5, no plugs. Extra arguments go to benchsim before the program,
# so `scripts/run-bench.sh --plug x3` fits the X3 plug. build/ may have been configured with any
# generator (the README's plain build uses make).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "${ORVANE_JOBS:-$(nproc)}" --target benchsim orvane_exe kettor_exe
exec build/bin/benchsim "$@" orvane 300 5
