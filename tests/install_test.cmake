# cmake --install puts benchsim, the three DOS executables and the kit under the prefix, and the
# installed benchsim runs the installed executables.
#   cmake -DBUILD=DIR -DPREFIX=DIR -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/benchsim bin/orvane.exe bin/kettor.exe bin/orvauto.exe
             share/orvane/orvane-kit.zip share/orvane/orvane.img)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "cmake --install left out ${file}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/benchsim --keys {esc} orvane 300 5 RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed benchsim ended with ${status}")
endif()
