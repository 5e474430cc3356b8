# Packages made with CPack from an installed build:
#   cpack -G DEB   in a Linux build directory: the Debian package randread
#   cpack -G ZIP   in the Windows build directory: randread.exe, README.md and
#                  LICENSE
set(CPACK_PACKAGE_NAME randread)
set(CPACK_PACKAGE_VENDOR "randread maintainers")
set(RANDREAD_PACKAGE_MAINTAINER
    "randread maintainers <maintainers@users.noreply.c-seed-5cad2f1c.example>"
    CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${RANDREAD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "measure the random-read throughput of a disk volume")
# Wrapped here: the Debian control file takes the lines as they are.
set(CPACK_PACKAGE_DESCRIPTION [[
randread reads 1 MiB blocks at repeatable pseudo-random, sector-aligned
places spread over a whole block device, one at a time and bypassing the
page cache, and prints the throughput of every second in MiB/s until a
key is pressed, then the average of the run. It only ever reads.]])
set(CPACK_RESOURCE_FILE_README "${CMAKE_CURRENT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)

# The licence (MIT): beside the program in the zip; under share/doc/randread
# in a plain install. The Debian package carries it as its copyright file
# instead (cmake/DebianPackageFiles.cmake).
if(WIN32)
  install(FILES LICENSE DESTINATION .)
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The first Debian revision of each version: packaging/debian/changelog's
  # latest entry names the same version, and the changelog is installed as
  # changelog.Debian.gz, as Debian has it for a package with a revision.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends computed by dpkg-shlibdeps (Debian package dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Debian keeps manual pages gzipped; the plain install keeps them as they are.
  # Debian's own files (copyright, changelog.Debian.gz, lintian overrides) are
  # added, the copyright file taking the place of LICENSE, and the binary loses
  # the sections Debian strips too.
  set(CPACK_PRE_BUILD_SCRIPTS
      "${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake"
      "${CMAKE_CURRENT_LIST_DIR}/DebianPackageFiles.cmake")
  set(CPACK_RANDREAD_DEBIAN_DIR "${PROJECT_SOURCE_DIR}/packaging/debian")
  set(CPACK_RANDREAD_LICENSE "${CMAKE_INSTALL_DOCDIR}/LICENSE")
  set(CPACK_RANDREAD_STRIP "${CMAKE_STRIP}")
endif()

include(CPack)
