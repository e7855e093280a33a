# cmake -DCXX=... -DINCLUDES=DIR|DIR... -DFLAGS=FLAG|FLAG... -DWORK=... -P layering_test.cmake
# Compiles probes with a program code target's compiler and include paths: the platform
# operations must be found, and every include of the bench, the emulated PC, the front end or the
# native platform must fail with the fence's message.
string(REPLACE "|" ";" _includes "${INCLUDES}")
string(REPLACE "|" ";" _flags "${FLAGS}")
list(TRANSFORM _includes PREPEND -I)
file(MAKE_DIRECTORY ${WORK})

function(compile_probe header out_status out_output)
  string(MAKE_C_IDENTIFIER ${header} _name)
  set(_probe ${WORK}/${_name}.cpp)
  file(WRITE ${_probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${_flags} ${_includes} -fsyntax-only ${_probe}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
  set(${out_status} ${_status} PARENT_SCOPE)
  set(${out_output} "${_output}" PARENT_SCOPE)
endfunction()

compile_probe(board/platform.h _status _output)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "board/platform.h is not found with ${_includes}:\n${_output}")
endif()
foreach(_header sim/bench.h sim/run_loop.h emu/dos_machine.h tools/benchsim/scenario.h
                platform/native/native_platform.h)
  compile_probe(${_header} _status _output)
  if(_status EQUAL 0)
    message(FATAL_ERROR "the program code can include ${_header} (${_includes})")
  endif()
  if(NOT _output MATCHES "${_header} is out of the program code's reach")
    message(FATAL_ERROR "an include of ${_header} fails without the fence's message:\n${_output}")
  endif()
endforeach()
