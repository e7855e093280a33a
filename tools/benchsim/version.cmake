# Writes benchsim's version header at build time: the project's version, and `git describe` of
# the checkout it is built from (none outside a checkout). The header changes only when the text
# does, so a build recompiles only then.
#   cmake -DSOURCE=DIR -DOUT=FILE -DVERSION=X.Y.Z -P version.cmake
set(text "${VERSION}")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE} describe --always --dirty --tags
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND described)
    set(text "${VERSION} (git ${described})")
  endif()
endif()
set(header "// Written by tools/benchsim/version.cmake.\n#pragma once\n\nnamespace benchsim {\ninline constexpr char kVersion[] = \"${text}\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} before)
endif()
if(NOT before STREQUAL header)
  file(WRITE ${OUT} "${header}")
endif()
