# Prints the size report of one DOS executable: the file, and how its segment is used.
# Run as: cmake -DELF=file.elf -DEXE=file.exe -DNM=nm -P size_report.cmake
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ELF}")
endif()
foreach(_name __image_end __bss_start __bss_end __stack_top)
  if(NOT _symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${_name}\n")
    message(FATAL_ERROR "${_name} missing from ${ELF}")
  endif()
  math(EXPR ${_name} "0x${CMAKE_MATCH_1}")
endforeach()
file(SIZE ${EXE} _file_size)
math(EXPR _bss "${__bss_end} - ${__bss_start}")
math(EXPR _stack "${__stack_top} - ${__bss_end}")
math(EXPR _free "65536 - ${__stack_top}")
get_filename_component(_name ${EXE} NAME)
message("${_name}: ${_file_size} bytes (code and data ${__image_end}); "
        "in its 64 KiB segment .bss ${_bss} from ${__bss_start}, stack ${_stack}, "
        "memory ${__stack_top}, ${_free} free")
