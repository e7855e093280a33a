# compile_from_cp866_copies(TARGET ...): the targets compile code page 866 copies of their .cpp
# sources, made in the build folder's cp866/ by iconv as g++'s -fexec-charset=CP866 converts the
# texts: clang stores narrow string literals only as UTF-8, and this way a clang build's program
# texts are the real programs' bytes. Only the .cpp files are copied; a header with non-ASCII text
# would keep its UTF-8 and is refused at configure.
function(compile_from_cp866_copies)
  set(_copier ${CMAKE_SOURCE_DIR}/cmake/cp866_copy.cmake)
  set(_all_copies)
  foreach(_target IN LISTS ARGN)
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_source_dir ${_target} SOURCE_DIR)
    file(GLOB _headers ${_source_dir}/*.h)
    foreach(_header IN LISTS _headers)
      file(READ ${_header} _text)
      if(_text MATCHES "[^\t\n\r -~]")
        message(FATAL_ERROR "${_header} holds non-ASCII text, which a clang build cannot convert")
      endif()
    endforeach()
    set(_copies)
    foreach(_source IN LISTS _sources)
      get_filename_component(_source ${_source} ABSOLUTE BASE_DIR ${_source_dir})
      file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR} ${_source})
      set(_copy ${CMAKE_BINARY_DIR}/cp866/${_relative})
      get_filename_component(_copy_dir ${_copy} DIRECTORY)
      add_custom_command(
        OUTPUT ${_copy}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_copy_dir}
        COMMAND ${CMAKE_COMMAND} -DIN=${_source} -DOUT=${_copy} -P ${_copier}
        DEPENDS ${_source} ${_copier}
        COMMENT "Converting ${_relative} to code page 866"
        VERBATIM)
      list(APPEND _copies ${_copy})
    endforeach()
    set_property(TARGET ${_target} PROPERTY SOURCES ${_copies})
    list(APPEND _all_copies ${_copies})
  endforeach()
  # The copies are made here and compiled in the targets' own folders: the targets wait for them.
  add_custom_target(cp866_sources DEPENDS ${_all_copies})
  foreach(_target IN LISTS ARGN)
    add_dependencies(${_target} cp866_sources)
  endforeach()
endfunction()
