# The application icon: PNGs in every size the window system asks for, drawn from one SVG.
set(VKF_ICON_SIZES 256 128 64 48 32 16)
set(_icon_pngs)
foreach(n ${VKF_ICON_SIZES})
  set(_png ${PROJECT_BINARY_DIR}/icons/${n}x${n}/vkfriends.png)
  add_custom_command(
    OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${n}x${n}
    COMMAND rsvg-convert -w ${n} -h ${n} -o ${_png} ${PROJECT_SOURCE_DIR}/data/vkfriends.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/data/vkfriends.svg
    COMMENT "Drawing the ${n}x${n} icon"
    VERBATIM)
  list(APPEND _icon_pngs ${_png})
endforeach()
add_custom_target(vkf_icons DEPENDS ${_icon_pngs})

# Form descriptions and icons compiled into the program. Registered by hand (see resources.cpp)
# so that a static link keeps them.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(_gresource_xml ${CMAKE_CURRENT_SOURCE_DIR}/resources.gresource.xml)
set(_gresource_c ${CMAKE_CURRENT_BINARY_DIR}/vkf_resources.c)
add_custom_command(
  OUTPUT ${_gresource_c}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --manual-register --c-name vkf_resources
          --sourcedir=${CMAKE_CURRENT_SOURCE_DIR} --sourcedir=${PROJECT_BINARY_DIR}
          --target=${_gresource_c} ${_gresource_xml}
  DEPENDS ${_gresource_xml} ${CMAKE_CURRENT_SOURCE_DIR}/form1.ui ${CMAKE_CURRENT_SOURCE_DIR}/form1.layout
          ${_icon_pngs}
  COMMENT "Compiling the window resources"
  VERBATIM)

add_library(vkf_app STATIC
  application.cpp
  builder_widget.cpp
  command_line.cpp
  debug_log.cpp
  dpi_scaling.cpp
  error_dialog.cpp
  form.cpp
  form1.cpp
  main_window.cpp
  resources.cpp
  save_dialog.cpp
  ${_gresource_c})
target_include_directories(vkf_app PUBLIC ${PROJECT_SOURCE_DIR})
# Our own diagnostics carry the program's name as their log domain.
target_compile_definitions(vkf_app PRIVATE G_LOG_DOMAIN="vkfriends")
target_link_libraries(vkf_app PUBLIC PkgConfig::GTK2 PkgConfig::GLIB vkf_users vkf_lookup vkf_http vkf_export
                      PRIVATE vkf_warnings)
# The generated C file is not ours to warn about.
set_source_files_properties(${_gresource_c} PROPERTIES COMPILE_OPTIONS "-w")

add_executable(vkfriends main.cpp)
target_link_libraries(vkfriends PRIVATE vkf_app vkf_warnings)
set_target_properties(vkfriends PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
