#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) in build-fuzz with clang and runs each for SECONDS
# (default 30) on a copy of its seed corpus in build-fuzz/fuzz/run/NAME/. A long run of one
# target: build-fuzz/bin/NAME_fuzzer -max_total_time=3600 DIR fuzz/corpus/NAME (new inputs go to
# DIR; the committed seeds stay as they are). Warnings are errors; ORVANE_JOBS sets the parallel
# jobs (default: one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
seconds=${1:-30}
jobs=${ORVANE_JOBS:-$(nproc)}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DORVANE_FUZZ=ON -DORVANE_WERROR=ON -DORVANE_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz -j "$jobs"
cd build-fuzz
ctest --output-on-failure -j "$jobs"
