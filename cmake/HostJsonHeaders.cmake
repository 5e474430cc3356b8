# nlohmann/json for a cross build, the way HostBoostHeaders.cmake brings
# Boost: header-only and the same for every target, so the build host's
# headers serve, through a directory that holds nothing but a link to them.
set(RANDREAD_HOST_JSON_HEADERS /usr/include/nlohmann
    CACHE PATH "The build host's nlohmann/json headers, used by a cross build")
if(NOT EXISTS "${RANDREAD_HOST_JSON_HEADERS}/json.hpp")
  message(FATAL_ERROR "No nlohmann/json headers in ${RANDREAD_HOST_JSON_HEADERS} "
                      "(Debian package nlohmann-json3-dev)")
endif()

set(host_json_include "${CMAKE_BINARY_DIR}/host-json")
file(MAKE_DIRECTORY "${host_json_include}")
file(CREATE_LINK "${RANDREAD_HOST_JSON_HEADERS}" "${host_json_include}/nlohmann" SYMBOLIC)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${host_json_include}")
