# The Windows zip: ledtick.exe and pcfdump.exe (stripped), a sample
# run-control file to copy, a short README, and three of Debian's fonts with
# their copyright files, all in one folder, so that ledtick finds the fonts
# beside itself: 8x16rk and jiskan16 (xfonts-base) and unifont
# (xfonts-unifont), the Unicode font for what the Japanese fonts lack.
#
#   cmake --build build-win --target package  ->  build-win/ledtick-win64.zip (folder ledtick-win64/)
set(LEDTICK_WIN_FONT_DIR /usr/share/fonts/X11/misc CACHE PATH "Folder of Debian's PCF fonts packed into the Windows zip")
set(LEDTICK_WIN_FONT_COPYRIGHT /usr/share/doc/xfonts-base/copyright CACHE FILEPATH "Copyright file of 8x16rk and jiskan16")
set(LEDTICK_WIN_UNIFONT_COPYRIGHT /usr/share/doc/xfonts-unifont/copyright CACHE FILEPATH "Copyright file of unifont")
# Unifont's copyright file refers to the GPL's text in Debian's common
# licences, which a Windows machine lacks: the zip carries it.
set(LEDTICK_WIN_GPL2 /usr/share/common-licenses/GPL-2 CACHE FILEPATH "Text of the GNU GPL version 2, unifont's licence")

install(TARGETS ledtick pcfdump RUNTIME DESTINATION . COMPONENT windows)
# The two texts with Windows' line ends, for editors older than Windows 10's
# Notepad. The settings are a sample to copy, not .ledtickrc: ledtick would
# read that in this folder after the user's own, and it would override them.
set(win_texts ${CMAKE_CURRENT_BINARY_DIR}/windows-texts)
configure_file(doc/ledtickrc-windows.sample ${win_texts}/ledtickrc.sample @ONLY NEWLINE_STYLE CRLF)
configure_file(doc/README-windows.txt ${win_texts}/README-windows.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${win_texts}/ledtickrc.sample ${win_texts}/README-windows.txt DESTINATION . COMPONENT windows)

# ledtick_win_pack(FILE DESTINATION_NAME PACKAGE): one file from a Debian
# package into the zip, or a configure error naming the package.
function(ledtick_win_pack file name package)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing (Debian package ${package})")
  endif()
  install(FILES ${file} DESTINATION . RENAME ${name} COMPONENT windows)
endfunction()
foreach(font 8x16rk.pcf.gz jiskan16.pcf.gz)
  ledtick_win_pack(${LEDTICK_WIN_FONT_DIR}/${font} ${font} xfonts-base)
endforeach()
ledtick_win_pack(${LEDTICK_WIN_FONT_COPYRIGHT} FONTS-COPYRIGHT.txt xfonts-base)
ledtick_win_pack(${LEDTICK_WIN_FONT_DIR}/unifont.pcf.gz unifont.pcf.gz xfonts-unifont)
ledtick_win_pack(${LEDTICK_WIN_UNIFONT_COPYRIGHT} UNIFONT-COPYRIGHT.txt xfonts-unifont)
ledtick_win_pack(${LEDTICK_WIN_GPL2} GPL-2.txt base-files)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ledtick)
set(CPACK_PACKAGE_FILE_NAME ledtick-win64)
# The build keeps its debugging information (RelWithDebInfo); the zip's
# programs go without it, at a fifth of the size.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL windows)
# Only the component above: the Linux install rules (bin/, share/man/) stay out.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
