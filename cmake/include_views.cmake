# The layers of the tree, as the build enforces them. Every source includes by the path from the
# tree's top ("board/platform.h", "sim/bench.h"), but no target has the top on its include path:
# each is given, for every folder it may use, a view that holds that folder alone (a symbolic link
# to it in the build folder's include/). So an include of a folder that a target may not use is
# not found.
#
# The program code (board/, orvane/, kettor/, orvauto/, and on DOS platform/dos/) reaches the world
# only through board/platform.h; that is what lets one source tree build for DOS. Its targets
# have a fence as well, a view in which every header of sim/, emu/, tools/ and platform/native/
# is an #error that says so, so that such an include fails with that message rather than
# "No such file or directory" (tests/layering_test.cmake tries one).

# orvane_include_view(DIR OUT): OUT is the view that holds the tree's folder DIR.
function(orvane_include_view dir out)
  string(REPLACE "/" "_" _name ${dir})
  set(_view ${CMAKE_BINARY_DIR}/include/${_name})
  set(_target)
  if(IS_SYMLINK ${_view}/${dir})
    file(READ_SYMLINK ${_view}/${dir} _target)
  endif()
  if(NOT _target STREQUAL "${CMAKE_SOURCE_DIR}/${dir}")  # new, or a build folder of a moved tree
    get_filename_component(_parent ${_view}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(REMOVE ${_view}/${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${_view}/${dir} SYMBOLIC)
  endif()
  set(${out} ${_view} PARENT_SCOPE)
endfunction()

# orvane_may_include(TARGET PUBLIC|PRIVATE|INTERFACE DIR...): TARGET (and with PUBLIC or
# INTERFACE, whatever links it) may include the headers of the folders DIR.
function(orvane_may_include target scope)
  foreach(_dir IN LISTS ARGN)
    orvane_include_view(${_dir} _view)
    target_include_directories(${target} ${scope} ${_view})
  endforeach()
endfunction()

# The fence of the program code.
set(ORVANE_PROGRAM_FENCE ${CMAKE_BINARY_DIR}/include/program_fence)
file(GLOB_RECURSE _fenced RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/sim/*.h ${CMAKE_SOURCE_DIR}/emu/*.h ${CMAKE_SOURCE_DIR}/tools/*.h
     ${CMAKE_SOURCE_DIR}/platform/native/*.h)
foreach(_header IN LISTS _fenced)
  file(CONFIGURE OUTPUT ${ORVANE_PROGRAM_FENCE}/${_header} CONTENT
       "#error \"${_header} is out of the program code's reach: board/, orvane/, kettor/ and \
orvauto/ reach the bench only through board/platform.h\"\n")
endforeach()

# The folders that the program code may include, on the host and on DOS, and the DOS compiler's
# flags for them.
set(ORVANE_PROGRAM_DIRS board orvane kettor orvauto)
set(ORVANE_DOS_INCLUDE_FLAGS)
foreach(_dir IN LISTS ORVANE_PROGRAM_DIRS ITEMS platform/dos)
  orvane_include_view(${_dir} _view)
  list(APPEND ORVANE_DOS_INCLUDE_FLAGS -I${_view})
endforeach()
list(APPEND ORVANE_DOS_INCLUDE_FLAGS -I${ORVANE_PROGRAM_FENCE})

# orvane_program_code(TARGET): TARGET is program code, behind the fence.
function(orvane_program_code target)
  target_include_directories(${target} PRIVATE ${ORVANE_PROGRAM_FENCE})
endfunction()
