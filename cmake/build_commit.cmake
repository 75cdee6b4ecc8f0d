# Writes the source file that holds the git commit of the build (run on every
# build with -DGIT=<git or empty> -DSOURCE_DIR=<checkout> -DOUT=<file>). The
# file is rewritten only when its text changes, so an unchanged commit
# rebuilds nothing; a build without git or outside a checkout stamps nothing.
set(commit "")
if(GIT)
  execute_process(COMMAND "${GIT}" rev-parse --short=12 HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE rc
    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
    execute_process(COMMAND "${GIT}" status --porcelain --untracked-files=no
      WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE rc
      OUTPUT_VARIABLE changes ERROR_QUIET)
    if(rc EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT "${OUT}" CONTENT [[
// Generated at build time by cmake/build_commit.cmake.
#include "build_commit.h"

std::string_view buildCommit() { return "@commit@"; }
]] @ONLY)
