# cmake -DFUZZER=EXE -DSEEDS=DIR -DWORK=DIR -DSECONDS=N [-DMAX_LEN=N] -P run_fuzzer.cmake
# One short fuzzing run for ctest: the fuzzer works on a fresh copy of the committed seeds in
# WORK/corpus (the seeds themselves stay as they are) and writes what it finds into WORK. Fails
# on a crash, a sanitizer report, a leak or a slow input.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)
set(options -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1 -artifact_prefix=${WORK}/)
if(MAX_LEN)
  list(APPEND options -max_len=${MAX_LEN})
endif()
execute_process(COMMAND ${FUZZER} ${options} ${WORK}/corpus RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
  message(FATAL_ERROR "${FUZZER} failed (${status}); inputs: ${found}")
endif()
