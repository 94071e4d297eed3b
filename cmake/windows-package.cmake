# The Windows zip: ledtick.exe and pcfdump.exe, a sample .ledtickrc, a short
# README, and Debian's 8x16rk and jiskan16 fonts with the copyright file of
# xfonts-base, all in one folder, so that ledtick finds the fonts beside
# itself.
#
#   cmake --build build-win --target package  ->  build-win/ledtick-win64.zip (folder ledtick-win64/)
set(LEDTICK_WIN_FONT_DIR /usr/share/fonts/X11/misc CACHE PATH "Folder of Debian's PCF fonts packed into the Windows zip")
set(LEDTICK_WIN_FONT_COPYRIGHT /usr/share/doc/xfonts-base/copyright CACHE FILEPATH "Copyright file of the packed fonts")

install(TARGETS ledtick pcfdump RUNTIME DESTINATION . COMPONENT windows)
install(FILES doc/ledtickrc-windows.sample DESTINATION . RENAME .ledtickrc COMPONENT windows)
install(FILES doc/README-windows.txt DESTINATION . COMPONENT windows)
foreach(font 8x16rk.pcf.gz jiskan16.pcf.gz)
  if(NOT EXISTS ${LEDTICK_WIN_FONT_DIR}/${font})
    message(FATAL_ERROR "${LEDTICK_WIN_FONT_DIR}/${font} is missing (Debian package xfonts-base)")
  endif()
  install(FILES ${LEDTICK_WIN_FONT_DIR}/${font} DESTINATION . COMPONENT windows)
endforeach()
install(FILES ${LEDTICK_WIN_FONT_COPYRIGHT} DESTINATION . RENAME FONTS-COPYRIGHT.txt COMPONENT windows)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ledtick)
set(CPACK_PACKAGE_FILE_NAME ledtick-win64)
set(CPACK_COMPONENTS_ALL windows)
# Only the component above: the Linux install rules (bin/, share/man/) stay out.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
