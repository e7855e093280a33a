#!/usr/bin/env bash
# Builds benchsim and the DOS executables in build/ and starts a run on the simulated bench:
#   scripts/run-bench.sh [BENCHSIM-OPTION...] [PROGRAM [ARG...]]
# The arguments before PROGRAM (orvane, kettor or orvauto) are benchsim's options; PROGRAM and what
# follows go to the program. Without a PROGRAM the run is `orvane BASE IRQ` for the card of
# --card BASE:IRQ (default 300:5), or plain `orvane` with --cmdline, which gives the command line.
#   scripts/run-bench.sh --plug x3
#   scripts/run-bench.sh --card 310:7
#   scripts/run-bench.sh kettor 300 0
#   scripts/run-bench.sh --plug x3 --stdout card.txt orvauto 300 5 4
# An option's value that is the word orvane, kettor or orvauto is written --option=VALUE. Files
# named by relative paths are where the script was started. build/ may have been configured with
# any generator (the README's plain build uses make).
# ORVANE_DRY_RUN=1 prints the benchsim command, one argument a line, and neither builds nor runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

program_given=false
cmdline_given=false
card=300:5
previous=
for arg in "$@"; do
  case $arg in
    orvane | kettor | orvauto | -h | --help | --version)
      program_given=true
      break
      ;;
    --cmdline | --cmdline=*) cmdline_given=true ;;
    --card=*) card=${arg#--card=} ;;
  esac
  [ "$previous" = --card ] && card=$arg
  previous=$arg
done
arguments=("$@")
if ! $program_given; then
  if $cmdline_given; then
    arguments+=(orvane)
  else
    # BASE:IRQ as orvane takes them: BASE in hex, IRQ in decimal.
    arguments+=(orvane "${card%%:*}" "${card#*:}")
  fi
fi

benchsim=$root/build/bin/benchsim
if [ "${ORVANE_DRY_RUN:-}" = 1 ]; then
  printf '%s\n' "$benchsim" "${arguments[@]}"
  exit 0
fi
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j "${ORVANE_JOBS:-$(nproc)}" \
  --target benchsim orvane_exe kettor_exe orvauto_exe
exec "$benchsim" "${arguments[@]}"
