# Run by CPack on the staged files before a Debian package is made (after
# CompressManPages.cmake):
# - /usr/share/doc/randread/copyright, in Debian's machine-readable format,
#   takes the place of the installed LICENSE, which holds the same licence;
# - /usr/share/doc/randread/changelog.Debian.gz, gzipped -9n (no name or
#   time stamp, so that the package is the same from one build to the next);
# - /usr/share/lintian/overrides/randread, the lintian tags that do not apply
#   to this package, each with the reason;
# - the installed programs lose the .comment and .note sections, as Debian's
#   own packages do (dh_strip), on top of CPack's plain strip.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docs "${root}/share/doc/${CPACK_PACKAGE_NAME}")

set(license "${root}/${CPACK_RANDREAD_LICENSE}")
if(NOT EXISTS "${license}")
  message(FATAL_ERROR "LICENSE is not staged at ${license}")
endif()
file(REMOVE "${license}")

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${CPACK_RANDREAD_DEBIAN_DIR}/copyright" DESTINATION "${docs}"
     FILE_PERMISSIONS ${readable})

execute_process(COMMAND gzip -9nc "${CPACK_RANDREAD_DEBIAN_DIR}/changelog"
                OUTPUT_FILE "${docs}/changelog.Debian.gz" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${CPACK_RANDREAD_DEBIAN_DIR}/changelog failed: ${result}")
endif()
file(CHMOD "${docs}/changelog.Debian.gz" FILE_PERMISSIONS ${readable})

configure_file("${CPACK_RANDREAD_DEBIAN_DIR}/lintian-overrides"
               "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}"
               COPYONLY FILE_PERMISSIONS ${readable})

if(NOT CPACK_RANDREAD_STRIP)
  message(FATAL_ERROR "No strip program was found when randread was configured")
endif()
file(GLOB programs LIST_DIRECTORIES false "${root}/bin/*")
if(NOT programs)
  message(FATAL_ERROR "No program staged under ${root}/bin")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_RANDREAD_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed: ${result}")
  endif()
endforeach()
