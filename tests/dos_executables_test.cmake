# cmake -DSOURCE_DIR=... -DBIN_DIR=... -DSCRATCH=... -DGENERATOR=... -DBUILD_TYPE=... -DCXX=...
#       -DCC=... -P dos_executables_test.cmake
# Configures SCRATCH from SOURCE_DIR with the given generator, build type and host compilers, and
# host flags that would change the DOS code if they reached it; builds only the DOS programs
# there and fails unless each is byte for byte the file in BIN_DIR.
if(EXISTS ${SCRATCH}/CMakeCache.txt)
  file(STRINGS ${SCRATCH}/CMakeCache.txt _generator REGEX "^CMAKE_GENERATOR:")
  if(NOT _generator STREQUAL "CMAKE_GENERATOR:INTERNAL=${GENERATOR}")
    file(REMOVE_RECURSE ${SCRATCH})
  endif()
endif()
message("A build with ${GENERATOR}, ${BUILD_TYPE}, ${CXX}, in ${SCRATCH}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH} -G ${GENERATOR}
          -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
          "-DCMAKE_CXX_FLAGS=-fno-inline -fpack-struct" -DORVANE_TESTS=OFF
  RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${_output}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} --target orvane_exe kettor_exe orvauto_exe
  RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "build failed:\n${_output}")
endif()
foreach(_exe orvane.exe kettor.exe orvauto.exe)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BIN_DIR}/${_exe} ${SCRATCH}/bin/${_exe}
                  RESULT_VARIABLE _differ)
  if(_differ)
    message(FATAL_ERROR "${SCRATCH}/bin/${_exe} differs from ${BIN_DIR}/${_exe}")
  endif()
endforeach()
