# The version lives in one place, ver_str in src/version.cpp
# ("Ver. 0.01-00 2005/08/02(Tue)"); the packages take theirs from it:
# LEDTICK_VERSION is the release ("0.01"), LEDTICK_VERSION_REVISION the
# build of that release ("00").
include_guard(GLOBAL)

file(STRINGS "${PROJECT_SOURCE_DIR}/src/version.cpp" ledtick_ver_line REGEX "ver_str = ")
if(NOT ledtick_ver_line MATCHES "\"Ver\\. ([0-9][0-9.]*)-([0-9]+) ")
  message(FATAL_ERROR "src/version.cpp: no version \"Ver. N.N-N\" in ver_str: ${ledtick_ver_line}")
endif()
set(LEDTICK_VERSION "${CMAKE_MATCH_1}")
set(LEDTICK_VERSION_REVISION "${CMAKE_MATCH_2}")
