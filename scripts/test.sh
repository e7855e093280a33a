#!/usr/bin/env bash
# Builds everything and runs every test: the host tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the scenario table, and the DOS checks, with warnings as errors, in
# build-test/ (its own folder, whatever build/ is), then the fuzz targets (scripts/fuzz.sh). The
# last line sums both test runs. ORVANE_JOBS sets the parallel jobs (default: one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=${ORVANE_JOBS:-$(nproc)}
cmake -S . -B build-test -G Ninja -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON >/dev/null
cmake --build build-test -j "$jobs"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 600) | tee "$log" || status=1
if [ "$status" = 0 ]; then
  scripts/fuzz.sh | tee -a "$log" || status=1
fi
# ctest's summary lines: "100% tests passed, 0 tests failed out of 351".
summary=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log")
failed=0 total=0 runs=0
while read -r f t; do
  [ -n "$f" ] || continue
  failed=$((failed + f)) total=$((total + t)) runs=$((runs + 1))
done <<<"$summary"
echo "test.sh: $((total - failed)) of $total tests passed, $failed failed (host tests and fuzz" \
  "targets, $runs ctest runs)"
exit "$status"
