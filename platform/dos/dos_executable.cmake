# dos_executable(): the real-mode DOS executables (orvane.exe, kettor.exe and the DOS helpers of
# the DOSBox tests), built with GNU g++ alone: the sources compiled freestanding for 16-bit real
# mode (-m16), linked with no library at all by dos.ld into an ELF file, whose loadable part (MZ
# header and image) objcopy writes out as the .exe.
#
# A technician copies the .exe of whatever build they made, so its bytes must not depend on how the
# tree was configured. They are compiled and linked by custom commands, not as CMake targets of the
# host's language: none of the generator, CMAKE_BUILD_TYPE, CMAKE_CXX_FLAGS, the host's compile
# and link options (sanitizers) or the host compiler reaches them. The flags below are the only
# ones, and the objects are linked in the order the function lists them (the generators order a
# target's objects differently, and the order moves code across alignment padding).
# platform/dos/CMakeLists.txt builds the two programs; tests/ builds its own helpers.

# The 16-bit code needs GNU g++ (clang has no -fexec-charset=CP866, and -m16 code from another
# compiler would be other bytes): the g++ that configure finds, whatever CMAKE_CXX_COMPILER is.
find_program(ORVANE_DOS_CXX NAMES g++ DOC "GNU g++ that compiles and links the DOS executables")
if(ORVANE_DOS_CXX)
  execute_process(COMMAND ${ORVANE_DOS_CXX} -v ERROR_VARIABLE _dos_cxx_version
                  OUTPUT_QUIET RESULT_VARIABLE _dos_cxx_status)
endif()
set(_dos_cxx_help "Install g++ (Debian: build-essential), give its path with "
    "-DORVANE_DOS_CXX=/path/to/g++, or build without them: -DORVANE_DOS=OFF -DORVANE_TESTS=OFF.")
if(NOT ORVANE_DOS_CXX)
  message(FATAL_ERROR "The DOS executables are built with GNU g++ (-m16), and no g++ was found "
                      "on this machine. " ${_dos_cxx_help})
elseif(NOT _dos_cxx_status EQUAL 0 OR NOT _dos_cxx_version MATCHES "gcc version")
  message(FATAL_ERROR "The DOS executables are built with GNU g++ (-m16), and ORVANE_DOS_CXX "
                      "(${ORVANE_DOS_CXX}) is not GNU g++. " ${_dos_cxx_help})
endif()
find_program(ORVANE_DOS_OBJCOPY NAMES objcopy DOC "GNU objcopy that writes the DOS executables")
find_program(ORVANE_DOS_NM NAMES nm DOC "nm for the DOS executables' size report")
if(NOT ORVANE_DOS_OBJCOPY OR NOT ORVANE_DOS_NM)
  message(FATAL_ERROR "The DOS executables need GNU objcopy and nm (Debian: binutils).")
endif()

set(DOS_FLAGS
  -m16 -march=i386 -Os -g -ffreestanding -fno-pic -fno-pie -fno-stack-protector
  -fcf-protection=none -fno-asynchronous-unwind-tables -mno-mmx -mno-sse
  -fomit-frame-pointer -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections
  -Wall -Wextra ${ORVANE_DOS_INCLUDE_FLAGS})
if(ORVANE_WERROR)
  list(APPEND DOS_FLAGS -Werror)
endif()
set(DOS_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fexec-charset=CP866)
set(DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/dos/dos.ld)
set(DOS_LINK_FLAGS
  -m16 -nostdlib -static -no-pie -Wl,-T,${DOS_LINKER_SCRIPT} -Wl,--gc-sections
  -Wl,--build-id=none -Wl,--no-warn-rwx-segments -Wl,--orphan-handling=error)
set(DOS_SIZE_REPORT ${CMAKE_SOURCE_DIR}/platform/dos/size_report.cmake)

# The platform underneath every DOS executable, and the board-access library (all of board/).
set(DOS_PLATFORM_SOURCES
  ${CMAKE_SOURCE_DIR}/platform/dos/entry.S ${CMAKE_SOURCE_DIR}/platform/dos/dos_platform.cpp
  ${CMAKE_SOURCE_DIR}/platform/dos/dos_process.cpp
  ${CMAKE_SOURCE_DIR}/platform/dos/dos_start.cpp)
file(GLOB DOS_BOARD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/board/*.cpp)

# dos_executable(NAME OUTPUT_DIRECTORY DIR SOURCES ... [NO_BOARD]): DIR/NAME.exe, and the target
# NAME_exe that builds it, from the platform, the board-access library unless NO_BOARD is given,
# and the sources, linked in that order. The objects, NAME.elf and NAME.map go to
# NAME.dos/ in the current build folder. Each executable compiles its own objects, so that no two
# targets share an output (parallel make would build a shared one twice at once).
function(dos_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "NO_BOARD" "OUTPUT_DIRECTORY" "SOURCES")
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/${name}.dos)
  set(_sources ${DOS_PLATFORM_SOURCES})
  if(NOT ARG_NO_BOARD)
    list(APPEND _sources ${DOS_BOARD_SOURCES})
  endif()
  list(APPEND _sources ${ARG_SOURCES})

  set(_objects)
  foreach(_source IN LISTS _sources)
    get_filename_component(_source ${_source} ABSOLUTE)
    file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR} ${_source})
    set(_object ${_work}/${_relative}.o)
    get_filename_component(_object_dir ${_object} DIRECTORY)
    file(MAKE_DIRECTORY ${_object_dir})
    set(_flags ${DOS_FLAGS})
    if(NOT _source MATCHES "\\.S$")
      list(APPEND _flags ${DOS_CXX_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${_object}
      COMMAND ${ORVANE_DOS_CXX} ${_flags} -MD -MF ${_object}.d -c ${_source} -o ${_object}
      DEPENDS ${_source}
      DEPFILE ${_object}.d
      COMMENT "Compiling ${_relative} for DOS (${name})"
      VERBATIM)
    list(APPEND _objects ${_object})
  endforeach()

  set(_elf ${_work}/${name}.elf)
  add_custom_command(
    OUTPUT ${_elf}
    COMMAND ${ORVANE_DOS_CXX} ${DOS_LINK_FLAGS} -Wl,-Map=${_work}/${name}.map -o ${_elf} ${_objects}
    DEPENDS ${_objects} ${DOS_LINKER_SCRIPT}
    COMMENT "Linking ${name}.elf"
    VERBATIM)

  set(_exe ${ARG_OUTPUT_DIRECTORY}/${name}.exe)
  add_custom_command(
    OUTPUT ${_exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_OUTPUT_DIRECTORY}
    COMMAND ${ORVANE_DOS_OBJCOPY} -O binary ${_elf} ${_exe}
    COMMAND ${CMAKE_COMMAND} -DELF=${_elf} -DEXE=${_exe} -DNM=${ORVANE_DOS_NM} -P ${DOS_SIZE_REPORT}
    DEPENDS ${_elf} ${DOS_SIZE_REPORT}
    COMMENT "Writing ${name}.exe"
    VERBATIM)
  add_custom_target(${name}_exe ALL DEPENDS ${_exe})
endfunction()
