# vkf_http: the HTTPS client. libcurl is opened at run time, so only its headers are used here.
add_library(vkf_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curl_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cookie_jar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/body_charset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_errors.cpp)
target_include_directories(vkf_http PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(vkf_http SYSTEM PUBLIC ${LIBCURL_INCLUDE_DIRS})
target_link_libraries(vkf_http PUBLIC PkgConfig::GLIB PRIVATE ${CMAKE_DL_LIBS} vkf_warnings)
