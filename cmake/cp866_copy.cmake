# cmake -DIN=SOURCE -DOUT=COPY -P cp866_copy.cmake
# Writes COPY: SOURCE converted from UTF-8 to code page 866, behind a #line directive that keeps
# SOURCE's own name and line numbers in diagnostics and stack traces.
execute_process(
  COMMAND iconv -f UTF-8 -t CP866 ${IN}
  OUTPUT_FILE ${OUT}.body
  ERROR_VARIABLE error
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.body)
  message(FATAL_ERROR "${IN} does not convert to code page 866: ${error}")
endif()
file(WRITE ${OUT}.head "#line 1 \"${IN}\"\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E cat ${OUT}.head ${OUT}.body
  OUTPUT_FILE ${OUT}.tmp
  RESULT_VARIABLE status)
file(REMOVE ${OUT}.head ${OUT}.body)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
