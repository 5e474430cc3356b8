# Packages made with CPack from an installed build:
#   cpack -G DEB   in a Linux build directory: the Debian package randread
#   cpack -G ZIP   in the Windows build directory: randread.exe and README.md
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
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends computed by dpkg-shlibdeps (Debian package dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Debian keeps manual pages gzipped; the plain install keeps them as they are.
  set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/CompressManPages.cmake")
endif()

include(CPack)
