# -DBUILD_TESTING=OFF, CTest's own switch, leaves the tests out of a configure of the tree.
#   cmake -DSOURCE=DIR -DWORK=DIR -DGENERATOR=NAME -P build_testing_test.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR}
                        -DBUILD_TESTING=OFF
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "the configure with BUILD_TESTING=OFF failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target help
                OUTPUT_VARIABLE targets)
if(targets MATCHES "orvane_tests")
  message(FATAL_ERROR "BUILD_TESTING=OFF still builds orvane_tests")
endif()
if(NOT targets MATCHES "benchsim")
  message(FATAL_ERROR "BUILD_TESTING=OFF left out benchsim")
endif()
file(REMOVE_RECURSE ${WORK})
