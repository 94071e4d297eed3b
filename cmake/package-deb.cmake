# The Debian package: `cpack -G DEB` (or the package target) in a build
# folder makes ledtick_<version>-<revision>_<arch>.deb from the install rules,
# with the programs stripped, the manual pages and the changelog compressed
# as Debian wants, the service's unit and settings added (deb-staging.cmake),
# and Depends worked out by dpkg-shlibdeps from the shared libraries the
# programs use.
include(${CMAKE_CURRENT_LIST_DIR}/version.cmake)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(LEDTICK_DEB_MAINTAINER "ledtick maintainers <ledtick@example.org>"
      CACHE STRING "Maintainer field of the Debian package")

  list(APPEND CPACK_GENERATOR DEB)
  # The package's architecture is the target's: a cross build's (the
  # Raspberry Pi toolchain files) from its GNU triplet, else this machine's.
  if(CMAKE_CROSSCOMPILING)
    set(arch_query dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH)
  else()
    set(arch_query dpkg --print-architecture)
  endif()
  execute_process(COMMAND ${arch_query} OUTPUT_VARIABLE LEDTICK_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR LEDTICK_DEB_ARCH STREQUAL "")
    message(FATAL_ERROR "No Debian architecture for this build (${arch_query}): install dpkg-dev")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${LEDTICK_DEB_ARCH}")
  set(CPACK_PACKAGE_NAME ledtick)
  set(CPACK_PACKAGE_VERSION "${LEDTICK_VERSION}")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_RELEASE "${LEDTICK_VERSION_REVISION}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # adduser: the maintainer script makes the service's user and group.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
  # The Unicode font draws what the Japanese fonts lack; without it those
  # characters are blank, which most users of UTF-8 text would not want.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xfonts-base, xfonts-unifont")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LEDTICK_DEB_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "show Japanese and ASCII text on a scrolling LED sign
ledtick reads text in Shift JIS, EUC-JP or UTF-8, draws it with X11 PCF
bitmap fonts (those of xfonts-base) and sends the dot columns over a serial
line to the controller board of a chain of 16-dot-high LED matrix modules,
which scrolls them across the modules or shows them as a still picture. It
can also write the text into the board's EEPROM, so that the sign shows it
on its own.

ledsim simulates the board on a pseudo-terminal, with a live view of the
sign in the terminal and PNG pictures of what it showed; pcfdump prints
the glyphs of a PCF font as text.

The service ledtick@.service keeps a sign running and shows whatever
programs write into its FIFO; it is not enabled on installation.")
  # The service's settings are a conffile; postinst makes its user and group,
  # prerm stops the running signs on removal, postrm cleans up after a purge.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      "${PROJECT_SOURCE_DIR}/service/conffiles;${PROJECT_SOURCE_DIR}/service/postinst;${PROJECT_SOURCE_DIR}/service/prerm;${PROJECT_SOURCE_DIR}/service/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  list(APPEND CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb-staging.cmake")
  # Read by deb-staging.cmake, which runs inside cpack.
  set(CPACK_LEDTICK_DEB_VERSION "${LEDTICK_VERSION}-${LEDTICK_VERSION_REVISION}")
  set(CPACK_LEDTICK_STRIP "${CMAKE_STRIP}")
  set(CPACK_LEDTICK_SOURCE_DIR "${PROJECT_SOURCE_DIR}")

  install(FILES "${PROJECT_SOURCE_DIR}/doc/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
