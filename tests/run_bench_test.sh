#!/usr/bin/env bash
# scripts/run-bench.sh passes its options to benchsim and runs the program it is given, or
# `orvane BASE IRQ` for the card when it is given none. Each case: the script's arguments | the
# benchsim command it makes (ORVANE_DRY_RUN prints it, one argument a line; here joined by spaces).
# The script runs from another directory than the repository's, and must leave it as it is: a
# relative path is the user's.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
script=$root/scripts/run-bench.sh
benchsim=$root/build/bin/benchsim
cd "$(mktemp -d)" || exit 1

failures=0
check() {
  local expected=$1
  shift
  local got
  got=$(ORVANE_DRY_RUN=1 "$script" "$@" | tr '\n' ' ')
  got=${got% }
  if [ "$got" != "$benchsim${expected:+ $expected}" ]; then
    echo "run-bench.sh $*: expected '$benchsim $expected', got '$got'"
    failures=$((failures + 1))
  fi
}

check "orvane 300 5"
check "--plug x3 --mode56 rs485 orvane 300 5" --plug x3 --mode56 rs485
check "--card 310:7 orvane 310 7" --card 310:7 orvane 310 7
check "kettor 300 0" kettor 300 0
check "--native --plug x3 kettor 300 10" --native --plug x3 kettor 300 10
check "--plug x3 orvauto 300 5 4" --plug x3 orvauto 300 5 4
# What follows the program is the program's, options and program names too.
check "orvane --plug kettor" orvane --plug kettor
check "kettor orvauto" kettor orvauto
check "--keys=orvane --stdout=kettor kettor 300 1" --keys=orvane --stdout=kettor kettor 300 1
check "--keys 1{wait:100}{esc} orvane 300 5" --keys '1{wait:100}{esc}'
check "--help" --help
check "--version" --version
# Without a program: orvane on the card that --card names, and no ARGs beside --cmdline.
check "--card 310:7 orvane 310 7" --card 310:7
check "--card=2f8:11 --plug x3 orvane 2f8 11" --card=2f8:11 --plug x3
check "--cmdline 310 7 orvane" --cmdline '310 7'
check "--cmdline=310 7 --card 310:7 orvane" --cmdline='310 7' --card 310:7
# A relative path stays relative, to where the script was started.
check "--screen-text here.txt orvane 300 5" --screen-text here.txt
exit $((failures > 0))
