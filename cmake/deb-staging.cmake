# Run by cpack after the install rules have filled the staging folder and
# before the package is made: gives the Debian package what Debian's policy
# asks beyond the plain install: programs without the sections that dh_strip
# removes, manual pages compressed with gzip -9n, a changelog.Debian.gz
# beside the copyright file, the README, and lintian's overrides. The
# service's unit and its run-control file lie outside the install prefix,
# so they are added here rather than by install rules, which would also put
# them under any prefix that cmake --install is given.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(deb_gzip file)
  # -n leaves out the name and time stamp, so the same page makes the same bytes.
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${status}")
  endif()
endfunction()

# CPACK_STRIP_FILES has stripped the programs; the compiler's notes go too.
file(GLOB programs "${root}/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_LEDTICK_STRIP}" --remove-section=.comment --remove-section=.note
                          "${program}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CPACK_LEDTICK_STRIP} ${program} failed: ${status}")
  endif()
endforeach()

file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  deb_gzip("${page}")
endforeach()

# The changelog's date honours SOURCE_DATE_EPOCH, as string(TIMESTAMP) does.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog "${root}/share/doc/${CPACK_PACKAGE_NAME}/changelog.Debian")
file(WRITE "${changelog}"
"${CPACK_PACKAGE_NAME} (${CPACK_LEDTICK_DEB_VERSION}) unstable; urgency=medium

  * Built from the ledtick source tree with CPack.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}
")
deb_gzip("${changelog}")

file(MAKE_DIRECTORY "${root}/share/lintian/overrides")
file(COPY_FILE "${CPACK_LEDTICK_SOURCE_DIR}/doc/lintian-overrides"
     "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}")

# The paths inside the unit (/usr/bin/ledtick) hold for the package's prefix.
# file(COPY), not file(INSTALL), which would put DESTDIR in front once more.
set(service "${CPACK_LEDTICK_SOURCE_DIR}/service")
file(COPY "${service}/ledtick@.service" DESTINATION "${CPACK_TEMPORARY_DIRECTORY}/usr/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${service}/ledtickrc" DESTINATION "${CPACK_TEMPORARY_DIRECTORY}/etc/ledtick"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The README, for the service's recipes among the rest.
file(COPY "${CPACK_LEDTICK_SOURCE_DIR}/README.md" DESTINATION "${root}/share/doc/${CPACK_PACKAGE_NAME}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
deb_gzip("${root}/share/doc/${CPACK_PACKAGE_NAME}/README.md")
