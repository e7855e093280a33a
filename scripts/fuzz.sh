#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) in build-fuzz with clang and runs them.
#
#   scripts/fuzz.sh [SECONDS]
#       each target for SECONDS (default 30) through ctest, on a copy of its seed corpus in
#       build-fuzz/fuzz/run/NAME/ (what scripts/test.sh and CI run)
#   scripts/fuzz.sh --campaign [--runs N] [--seconds S] [--jobs J] [TARGET...]
#       a long campaign: each TARGET in turn (default all) on J cores (default all) through
#       libFuzzer's -fork, until N executions (default 10000000) or S seconds; then a line per
#       target with its executions and crashes. The corpus grows in build-fuzz/campaign/NAME/corpus
#       (kept for the next campaign), crashing inputs land in build-fuzz/campaign/NAME/crashes/.
#       The exit status is 1 if any target crashed.
# Warnings are errors; ORVANE_JOBS sets the parallel jobs of the build and the short run, and the
# campaign's cores (default: one a core).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

campaign=0
seconds=30
runs=10000000
campaign_seconds=
jobs=${ORVANE_JOBS:-$(nproc)}
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --campaign) campaign=1 ;;
    --runs) runs=${2:?}; shift ;;
    --seconds) campaign_seconds=${2:?}; shift ;;
    --jobs) jobs=${2:?}; shift ;;
    -h|--help) usage ;;
    -*) usage ;;
    *)
      if [ "$campaign" = 1 ]; then targets+=("$1"); else seconds=$1; fi
      ;;
  esac
  shift
done
all_targets=(startup str2hex decimal key_script options)
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: no fuzz target '$t'" >&2; exit 2; }
done

scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DORVANE_FUZZ=ON -DORVANE_WERROR=ON -DORVANE_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz -j "$jobs"

if [ "$campaign" = 0 ]; then
  cd build-fuzz
  ctest --output-on-failure -j "$jobs"
  exit
fi

# The inputs each target takes at most, as fuzz/CMakeLists.txt gives them to ctest.
max_len() {
  case "$1" in
    startup) echo 127 ;;  # a DOS command tail and one byte more
    *) echo 0 ;;
  esac
}

summary=()
crashed=0
for t in "${targets[@]}"; do
  dir=build-fuzz/campaign/$t
  mkdir -p "$dir/corpus" "$dir/crashes"
  args=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -runs="$runs"
        -artifact_prefix="$dir/crashes/")
  [ -z "$campaign_seconds" ] || args+=(-max_total_time="$campaign_seconds")
  [ "$(max_len "$t")" = 0 ] || args+=(-max_len="$(max_len "$t")")
  echo "fuzz.sh: $t on $jobs cores, log in $dir/log"
  start=$(date +%s)
  # The new inputs go to the campaign's corpus; the committed seeds stay as they are.
  "build-fuzz/bin/${t}_fuzzer" "${args[@]}" "$dir/corpus" "fuzz/corpus/$t" >"$dir/log" 2>&1 || true
  elapsed=$(( $(date +%s) - start ))
  # Fork mode's status lines: "#N: cov: ... exec/s E oom/timeout/crash: O/T/C time: ...".
  status=$(grep -E '^#[0-9]+: cov:' "$dir/log" | tail -1 || true)
  executions=$(sed -nE 's/^INFO: fuzzed for ([0-9]+) iterations.*/\1/p' "$dir/log" | tail -1)
  [ -n "$executions" ] || executions=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$status")
  failures=$(sed -nE 's#.*oom/timeout/crash: ([0-9]+/[0-9]+/[0-9]+).*#\1#p' <<<"$status")
  files=$(find "$dir/crashes" -type f | wc -l)
  [ "$files" = 0 ] || crashed=1
  summary+=("$(printf '%-11s %12s %8s %18s %8s' "$t" "${executions:-?}" "$elapsed" \
    "${failures:-?}" "$files")")
done

echo
printf '%-11s %12s %8s %18s %8s\n' target executions seconds oom/timeout/crash saved
printf '%s\n' "${summary[@]}"
if [ "$crashed" = 1 ]; then
  echo
  echo "Inputs that crashed, timed out or ran out of memory (replay: build-fuzz/bin/NAME_fuzzer FILE):"
  find build-fuzz/campaign/*/crashes -type f | sort
fi
exit "$crashed"
