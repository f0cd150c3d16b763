# Writes OUTPUT, a header defining MINUETA_VERSION: VERSION, and in a build that is not at its
# tag the commit too, as `git describe` names it. Run at every build; the header is rewritten
# only when it changes, so a new commit recompiles one file.
set(version ${VERSION})
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --always --dirty
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE described ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(NOT failed AND NOT described STREQUAL "v${VERSION}" AND NOT described STREQUAL "")
    set(version "${VERSION} (${described})")
  endif()
endif()
set(text "#pragma once\n#define MINUETA_VERSION \"${version}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
