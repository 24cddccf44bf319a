# Install rules and the Debian package (cpack -G DEB in the build directory).
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(vormica_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vormica)

# The manual page and the changelog go in compressed, as Debian keeps them.
find_program(VORMICA_GZIP gzip)
configure_file(${CMAKE_SOURCE_DIR}/docs/vormica.1.in ${CMAKE_BINARY_DIR}/vormica.1 @ONLY)
set(vormica_man ${CMAKE_BINARY_DIR}/vormica.1)
set(vormica_changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
if(VORMICA_GZIP)
  add_custom_command(OUTPUT vormica.1.gz changelog.gz
    COMMAND ${VORMICA_GZIP} -9n -c ${vormica_man} > vormica.1.gz
    COMMAND ${VORMICA_GZIP} -9n -c ${vormica_changelog} > changelog.gz
    DEPENDS ${vormica_man} ${vormica_changelog}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
  add_custom_target(vormica_docs ALL DEPENDS vormica.1.gz changelog.gz)
  add_dependencies(vormica vormica_docs)  # so that a build of the door alone installs
  set(vormica_man ${CMAKE_BINARY_DIR}/vormica.1.gz)
  set(vormica_changelog ${CMAKE_BINARY_DIR}/changelog.gz)
endif()

install(TARGETS vormica RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vormica_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright ${vormica_changelog} DESTINATION ${vormica_docdir})
install(FILES packaging/DOOR.DEF packaging/DOOR.SYS packaging/vormica.socket
  packaging/vormica@.service DESTINATION ${vormica_docdir}/examples)
install(PROGRAMS packaging/vormica-socat DESTINATION ${vormica_docdir}/examples)

set(CPACK_PACKAGE_NAME vormica)
set(CPACK_PACKAGE_VENDOR "Vormica developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "profile-exchange door for bulletin-board systems")
set(VORMICA_MAINTAINER "Vormica developers <vormica@vormica.invalid>" CACHE STRING
  "The Debian package's maintainer")
set(CPACK_PACKAGE_CONTACT "${VORMICA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vormica_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # nothing to add when the door is linked statically
# The first line of the Description is the summary; CPack indents these lines and marks the
# empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Vormica is a door: a program a bulletin-board system starts for one
connected caller. It reads the caller from the board's drop file (DOOR.SYS,
DOOR32.SYS, PCBOARD.SYS, CALLINFO.BBS, DORINFOx.DEF or an RBBS message file),
talks to the caller over a serial line, standard I/O or a telnet socket, and
mirrors the session on the sysop's terminal.

Inside is a profile exchange: a questionnaire whose answers are kept in a
profile file per last name, and a viewer that lists them. Recipes for a
system with no board (socat, a systemd socket unit pair) are in
/usr/share/doc/vormica/examples.")
set(CPACK_VORMICA_STATIC ${VORMICA_LINK_STATIC})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake)
include(CPack)
