#!/usr/bin/env bash
# Builds benchsim and the DOS executables in build/ and starts a run on the simulated bench:
#   scripts/run-bench.sh [BENCHSIM-OPTION...] [PROGRAM [ARG...]]
# The arguments before PROGRAM (orvane, kettor or orvauto) are benchsim's options; PROGRAM and what
# follows go to the program. Without a PROGRAM the run is `orvane 300 5`: the card at 300:5, no
# plugs.
#   scripts/run-bench.sh --plug x3
#   scripts/run-bench.sh --card 310:7 orvane 310 7
#   scripts/run-bench.sh kettor 300 0
#   scripts/run-bench.sh --plug x3 --stdout card.txt orvauto 300 5 4
# An option's value that is the word orvane, kettor or orvauto is written --option=VALUE. build/
# may have been configured with any generator (the README's plain build uses make).
# ORVANE_DRY_RUN=1 prints the benchsim command, one argument a line, and neither builds nor runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

program_given=false
for arg in "$@"; do
  case $arg in
    orvane | kettor | orvauto | -h | --help)
      program_given=true
      break
      ;;
  esac
done
arguments=("$@")
if ! $program_given; then
  arguments+=(orvane 300 5)
fi

if [ "${ORVANE_DRY_RUN:-}" = 1 ]; then
  printf '%s\n' build/bin/benchsim "${arguments[@]}"
  exit 0
fi
scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "${ORVANE_JOBS:-$(nproc)}" --target benchsim orvane_exe kettor_exe orvauto_exe
exec build/bin/benchsim "${arguments[@]}"
