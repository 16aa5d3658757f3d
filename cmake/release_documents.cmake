# The files that carry the version, the release date or the licence to users: the metainfo, the
# man pages, and the package's changelog and copyright. Each is made from its template in data/
# with the values set once in the top CMakeLists.txt and in LICENSE; what goes into the package
# gzip'ed is compressed as Debian wants it (gzip -9n: best compression, neither name nor time
# stamp, so the same sources always make the same bytes).
include(${CMAKE_CURRENT_LIST_DIR}/release_date.cmake)
vkf_release_date_forms(${VKF_RELEASE_DATE})

set(VKF_DOC_DIR ${PROJECT_BINARY_DIR}/release)

# The copyright holders and the licence's text, as LICENSE states them.
set(_license_file ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_license_file})
file(READ ${_license_file} _license)
if(NOT _license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDERS\"")
endif()
set(VKF_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${_license}" "\nPermission is hereby granted" _start)
if(_start LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT licence's text")
endif()
string(SUBSTRING "${_license}" ${_start} -1 _text)
string(STRIP "${_text}" _text)
# In a copyright file a licence's text is indented by one blank, and an empty line is a lone full
# stop.
string(REPLACE "\n\n" "\n.\n" _text "${_text}")
string(REPLACE "\n" "\n " VKF_LICENSE_TEXT " ${_text}")

configure_file(${PROJECT_SOURCE_DIR}/data/vkfriends.metainfo.xml.in ${VKF_DOC_DIR}/vkfriends.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/copyright.in ${VKF_DOC_DIR}/copyright @ONLY)

find_program(VKF_GZIP gzip REQUIRED)
set(_gzipped)
foreach(document vkfriends.1 vkfriends-export.1 vkfriends-history.1 changelog)
  configure_file(${PROJECT_SOURCE_DIR}/data/${document}.in ${VKF_DOC_DIR}/${document} @ONLY)
  add_custom_command(
    OUTPUT ${VKF_DOC_DIR}/${document}.gz
    COMMAND ${VKF_GZIP} -9 -n -k -f ${VKF_DOC_DIR}/${document}
    DEPENDS ${VKF_DOC_DIR}/${document}
    COMMENT "Compressing ${document}"
    VERBATIM)
  list(APPEND _gzipped ${VKF_DOC_DIR}/${document}.gz)
endforeach()
add_custom_target(vkf_release_documents ALL DEPENDS ${_gzipped})
