# Boost for a cross build. Debian packages no Boost for MinGW; the parts used
# here (Format, SmartPtr) are header-only and the same for every target, so
# the build host's headers serve. They come through a directory that holds
# nothing but a link to them: the rest of the host's /usr/include must stay
# out of a Windows build.
set(RANDREAD_HOST_BOOST_HEADERS /usr/include/boost
    CACHE PATH "The build host's Boost headers, used by a cross build")
if(NOT EXISTS "${RANDREAD_HOST_BOOST_HEADERS}/version.hpp")
  message(FATAL_ERROR "No Boost headers in ${RANDREAD_HOST_BOOST_HEADERS} "
                      "(Debian package libboost-dev)")
endif()

set(host_boost_include "${CMAKE_BINARY_DIR}/host-boost")
file(MAKE_DIRECTORY "${host_boost_include}")
file(CREATE_LINK "${RANDREAD_HOST_BOOST_HEADERS}" "${host_boost_include}/boost" SYMBOLIC)

# An imported target's include directories are system ones: Boost's own
# warnings stay out of -Werror.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${host_boost_include}")
