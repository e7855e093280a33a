# Writes the kit (see CMakeLists.txt): cmake -DHANDBOOK=... -DBIN_DIR=... -DKIT_DIR=... -DICONV=...
# -DMFORMAT=... -DMCOPY=... -DZIP=... -P make_kit.cmake
set(_files ${KIT_DIR}/files)
file(REMOVE_RECURSE ${_files})
file(MAKE_DIRECTORY ${_files})

# DOS names in upper case, the executables copied unchanged.
foreach(_name orvane kettor orvauto)
  string(TOUPPER ${_name} _upper)
  file(COPY_FILE ${BIN_DIR}/${_name}.exe ${_files}/${_upper}.EXE)
endforeach()

# The handbook: CR LF line ends, then code page 866. iconv refuses a character that the code page
# does not have.
file(READ ${HANDBOOK} _text)
string(REPLACE "\r\n" "\n" _text "${_text}")
string(REPLACE "\n" "\r\n" _text "${_text}")
file(WRITE ${KIT_DIR}/README.utf8 "${_text}")
execute_process(
  COMMAND ${ICONV} -f UTF-8 -t CP866 ${KIT_DIR}/README.utf8
  OUTPUT_FILE ${KIT_DIR}/README.TXT
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "README.TXT holds a character that code page 866 does not have")
endif()
file(REMOVE ${KIT_DIR}/README.utf8)
file(COPY_FILE ${KIT_DIR}/README.TXT ${_files}/README.TXT)

set(_contents ${_files}/ORVANE.EXE ${_files}/KETTOR.EXE ${_files}/ORVAUTO.EXE ${_files}/README.TXT)

# A 1.44 MB floppy, FAT12, labelled ORVANE.
file(REMOVE ${KIT_DIR}/orvane.img)
execute_process(COMMAND ${MFORMAT} -C -f 1440 -v ORVANE -i ${KIT_DIR}/orvane.img ::
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "mformat could not write orvane.img")
endif()
execute_process(COMMAND ${MCOPY} -i ${KIT_DIR}/orvane.img ${_contents} ::/ RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "mcopy could not copy the kit onto orvane.img")
endif()

# The same files in a zip, without directories or extra attributes.
file(REMOVE ${KIT_DIR}/orvane-kit.zip)
execute_process(COMMAND ${ZIP} -q -X -j ${KIT_DIR}/orvane-kit.zip ${_contents}
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "zip could not write orvane-kit.zip")
endif()
