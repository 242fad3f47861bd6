# The version is written once, in VERSION at the top of the tree ("1.2" or "1.2.3"). The version
# resource, the manifest, the About box and the window's header take it from the header made here;
# scripts/release.sh names the zip after the same file.
file(STRINGS "${CMAKE_SOURCE_DIR}/VERSION" TAVIX_VERSION LIMIT_COUNT 1)
string(STRIP "${TAVIX_VERSION}" TAVIX_VERSION)
if(NOT TAVIX_VERSION MATCHES "^([0-9]+)\\.([0-9]+)(\\.([0-9]+))?$")
  message(FATAL_ERROR "VERSION holds '${TAVIX_VERSION}', not MAJOR.MINOR or MAJOR.MINOR.PATCH")
endif()
set(TAVIX_VERSION_MAJOR ${CMAKE_MATCH_1})
set(TAVIX_VERSION_MINOR ${CMAKE_MATCH_2})
set(TAVIX_VERSION_PATCH 0)
if(CMAKE_MATCH_4)
  set(TAVIX_VERSION_PATCH ${CMAKE_MATCH_4})
endif()
set(TAVIX_VERSION_QUAD "${TAVIX_VERSION_MAJOR}.${TAVIX_VERSION_MINOR}.${TAVIX_VERSION_PATCH}.0")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/VERSION")

set(TAVIX_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/tavix_version.h.in" "${TAVIX_GENERATED_DIR}/tavix_version.h" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/res/tavix.manifest" "${TAVIX_GENERATED_DIR}/tavix_versioned.manifest" @ONLY)
# windres does not report what an .rc includes, so its object names them itself.
set_source_files_properties("${CMAKE_SOURCE_DIR}/res/tavix.rc" PROPERTIES OBJECT_DEPENDS
  "${TAVIX_GENERATED_DIR}/tavix_version.h;${TAVIX_GENERATED_DIR}/tavix_versioned.manifest;${CMAKE_SOURCE_DIR}/res/tavix.manifest")
