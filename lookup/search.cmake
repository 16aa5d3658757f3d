# The friend lookup's logic: JSON reading, the request address, the reply, the access token.
# Free of the toolkit and of the HTTP library: the search is handed a function that does the GET.
add_library(vkf_lookup STATIC
  ${CMAKE_CURRENT_LIST_DIR}/json_syntax_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/friend_search.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyring_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secret_library.cpp
  ${CMAKE_CURRENT_LIST_DIR}/access_token.cpp)
target_include_directories(vkf_lookup PUBLIC ${PROJECT_SOURCE_DIR})
# libsecret is opened at run time (secret_library.cpp): only its headers are used here.
get_target_property(_secret_includes PkgConfig::LIBSECRET INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(vkf_lookup SYSTEM PRIVATE ${_secret_includes})
target_link_libraries(vkf_lookup
  PUBLIC vkf_users Boost::json PkgConfig::GLIB
  PRIVATE ${CMAKE_DL_LIBS} vkf_warnings)
