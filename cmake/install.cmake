# Where the program and its desktop integration go on `cmake --install`, and the Debian package
# that cpack makes from the same rules.
include(GNUInstallDirs)

set(VKF_APPSTREAM_ID io.github.vkfriends.vkfriends)
# Folders the package creates get the usual modes whatever the umask of whoever builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(VKF_PACKAGE_MAINTAINER "vkfriends maintainers <vkfriends@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
include(${CMAKE_CURRENT_LIST_DIR}/release_documents.cmake)

install(TARGETS vkfriends vkfriends-export vkfriends-history RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripping install (cpack strips, CPACK_STRIP_FILES) runs a bare strip, which leaves the
# compiler's .comment and the .note section behind; Debian's own packaging drops both.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program vkfriends vkfriends-export vkfriends-history)
      execute_process(
        COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# The icon in every size the desktop may ask for; the PNGs are drawn from the SVG at build time.
foreach(size ${VKF_ICON_SIZES})
  install(FILES ${PROJECT_BINARY_DIR}/icons/${size}x${size}/vkfriends.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/vkfriends.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(FILES ${PROJECT_SOURCE_DIR}/data/vkfriends.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# AppStream wants the metainfo file named after the component id.
install(FILES ${VKF_DOC_DIR}/vkfriends.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME ${VKF_APPSTREAM_ID}.metainfo.xml)
install(FILES ${VKF_DOC_DIR}/vkfriends.1.gz ${VKF_DOC_DIR}/vkfriends-export.1.gz
              ${VKF_DOC_DIR}/vkfriends-history.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion on first use from this folder, by the command's name.
foreach(program vkfriends-export vkfriends-history)
  install(FILES ${PROJECT_SOURCE_DIR}/data/${program}.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${program})
endforeach()
# What every Debian package carries in its documentation folder: who holds the copyright and
# under which licence, and what changed in each version.
install(FILES ${VKF_DOC_DIR}/copyright ${VKF_DOC_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package.
set(CPACK_PACKAGE_NAME vkfriends)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vkfriends developers")
set(CPACK_PACKAGE_CONTACT "${VKF_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "save the friend list of a VK member to a text file")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Control files with the modes dpkg expects (0644, maintainer scripts 0755), whatever the umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vkfriends is a small GTK 2 desktop tool. Type the numeric identifier of a
member of the VK social network and it asks the VK API (friends.get, over
HTTPS) for that member's friends, shows how many friends the service reports
and keeps the list. The list can be saved to a UTF-8 text file, one friend
per line: identifier, full name and profile link.

vkfriends-export does the same from the command line for many members at
once, one file each, keeping to the service's request rate; it needs no
display. With --history it also records each list in an SQLite database that
keeps what changed, and vkfriends-history shows who was added to or removed
from a member's list and when, or a list as it was on a given day, and
draws the network and the period's changes on one HTML page.

Searches need a VK API access token, read from the VK_ACCESS_TOKEN
environment variable, the desktop keyring or ~/.config/vkfriends/access_token.")
# The libraries the program links come from dpkg-shlibdeps. OpenSSL's libssl (libssl.so.3),
# libsecret (libsecret-1.so.0) and igraph (libigraph.so.3, vkfriends-history's report and
# communities) are opened at run time, so shlibdeps cannot see them; every search verifies the
# server against the system's trusted roots, which ca-certificates provides. SQLite (the history)
# is linked, so shlibdeps finds it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= ${LIBSSL_VERSION}), libsecret-1-0, libigraph3, ca-certificates")
# secret-tool stores the token in the keyring; libpq5 lets the history live in PostgreSQL (opened at run time).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsecret-tools, libpq5")

include(CPack)
