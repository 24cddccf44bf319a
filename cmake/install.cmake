# Install rules and the Debian package (cpack -G DEB in the build directory).
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(vormica_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/vormica)
# The systemd units go under the prefix: /usr/lib/systemd/system in the package.
set(VORMICA_SYSTEMD_UNITDIR lib/systemd/system CACHE STRING
  "Where the systemd units are installed, under the prefix unless absolute")

# The manual page, the changelog and the README go in compressed, as Debian keeps documents
# (the copyright file stays as it is).
find_program(VORMICA_GZIP gzip)
configure_file(${CMAKE_SOURCE_DIR}/docs/vormica.1.in ${CMAKE_BINARY_DIR}/vormica.1 @ONLY)
set(vormica_man ${CMAKE_BINARY_DIR}/vormica.1)
set(vormica_changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
set(vormica_readme ${CMAKE_SOURCE_DIR}/README.md)
if(VORMICA_GZIP)
  add_custom_command(OUTPUT vormica.1.gz changelog.gz README.md.gz
    COMMAND ${VORMICA_GZIP} -9n -c ${vormica_man} > vormica.1.gz
    COMMAND ${VORMICA_GZIP} -9n -c ${vormica_changelog} > changelog.gz
    COMMAND ${VORMICA_GZIP} -9n -c ${vormica_readme} > README.md.gz
    DEPENDS ${vormica_man} ${vormica_changelog} ${vormica_readme}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
  # The documents of docs/, each compressed in docs/ beside the README.
  file(GLOB vormica_doc_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
  set(vormica_doc_outputs)
  foreach(page ${vormica_doc_pages})
    get_filename_component(page_name ${page} NAME)
    add_custom_command(OUTPUT docs/${page_name}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory docs
      COMMAND ${VORMICA_GZIP} -9n -c ${page} > docs/${page_name}.gz
      DEPENDS ${page} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
    list(APPEND vormica_doc_outputs ${CMAKE_BINARY_DIR}/docs/${page_name}.gz)
  endforeach()
  add_custom_target(vormica_docs ALL DEPENDS vormica.1.gz changelog.gz README.md.gz
    ${vormica_doc_outputs})
  add_dependencies(vormica vormica_docs)  # so that a build of the door alone installs
  set(vormica_man ${CMAKE_BINARY_DIR}/vormica.1.gz)
  set(vormica_changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  set(vormica_readme ${CMAKE_BINARY_DIR}/README.md.gz)
endif()

install(TARGETS vormica RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The package's door carries no sections it does not need (the compiler's .comment, .note).
option(VORMICA_STRIP_INSTALL "Install the door stripped, without .comment and .note" OFF)
if(VORMICA_STRIP_INSTALL)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all --remove-section=.comment
    --remove-section=.note \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vormica\"
    COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES ${vormica_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vormica_readme} packaging/copyright ${vormica_changelog} DESTINATION ${vormica_docdir})
if(VORMICA_GZIP)
  install(FILES ${vormica_doc_outputs} DESTINATION ${vormica_docdir}/docs)
else()
  file(GLOB vormica_doc_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
  install(FILES ${vormica_doc_pages} DESTINATION ${vormica_docdir}/docs)
endif()
set(vormica_examples packaging/DOOR.DEF packaging/DOOR.SYS packaging/vormica.socket
  packaging/vormica@.service packaging/vormica-serial@.service)
install(FILES ${vormica_examples} DESTINATION ${vormica_docdir}/examples)
install(PROGRAMS packaging/vormica-socat DESTINATION ${vormica_docdir}/examples)
# The board's installer file names the door where it is installed.
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/install-xtrn.ini.in\" ini)
  string(REPLACE \"@DOOR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vormica\" ini \"\${ini}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${vormica_docdir}/examples/install-xtrn.ini\" \"\${ini}\")")
# The units, installed disabled; the package's set-up of /srv/vormica copies DOOR.DEF from
# the door's data directory (documents may be left out of an installation).
install(FILES packaging/vormica.socket packaging/vormica@.service packaging/vormica-serial@.service
  DESTINATION ${VORMICA_SYSTEMD_UNITDIR})
install(FILES packaging/DOOR.DEF DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/vormica)
# SSH and the web: the set-up that makes the SSH accounts and sshd's drop-in, the web units
# (disabled), the page, and xterm.js where scripts/web-assets.sh put it in the build directory.
install(PROGRAMS packaging/vormica-ssh-setup DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/vormica)
install(FILES packaging/vormica-web.socket packaging/vormica-web@.service
  packaging/vormica-websockify.service DESTINATION ${VORMICA_SYSTEMD_UNITDIR})
install(FILES web/index.html web/vormica-web.js DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/vormica/web)
foreach(f xterm.js xterm.css addon-fit.js)
  if(EXISTS ${CMAKE_BINARY_DIR}/web/${f})
    install(FILES ${CMAKE_BINARY_DIR}/web/${f} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/vormica/web)
  endif()
endforeach()
# lintian's overrides, with those of a door linked statically, or dynamically, as it is.
file(READ ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides vormica_overrides)
if(VORMICA_LINK_STATIC)
  file(READ ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides.static vormica_link_overrides)
else()
  file(READ ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides.dynamic vormica_link_overrides)
endif()
string(APPEND vormica_overrides "${vormica_link_overrides}")
file(WRITE ${CMAKE_BINARY_DIR}/lintian-overrides "${vormica_overrides}")
install(FILES ${CMAKE_BINARY_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vormica)

set(CPACK_PACKAGE_NAME vormica)
set(CPACK_PACKAGE_VENDOR "Vormica developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "profile-exchange door for bulletin-board systems")
set(VORMICA_MAINTAINER "Vormica developers <vormica@vormica.org>" CACHE STRING
  "The Debian package's maintainer")
set(CPACK_PACKAGE_CONTACT "${VORMICA_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)  # the install step strips the door (VORMICA_STRIP_INSTALL)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vormica_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The maintainer scripts make the vormica user with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The SSH front end and the web bridge are the sysop's choice.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openssh-server, websockify")
set(VORMICA_DEB_ARCH "" CACHE STRING "The package's architecture (default: the build machine's)")
if(VORMICA_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORMICA_DEB_ARCH})
endif()
# A door linked dynamically gets the Depends of its libraries; a static one has none to add
# (and a cross-built one could not be looked at here).
if(VORMICA_LINK_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_BINARY_DIR}/debian/postinst COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/postrm ${CMAKE_BINARY_DIR}/debian/postrm COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_BINARY_DIR}/debian/prerm COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/debian/postinst ${CMAKE_BINARY_DIR}/debian/prerm ${CMAKE_BINARY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The first line of the Description is the summary; CPack indents these lines and marks the
# empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Vormica is a door: a program a bulletin-board system starts for one
connected caller. It reads the caller from the board's drop file (DOOR.SYS,
DOOR32.SYS, PCBOARD.SYS, CALLINFO.BBS, DORINFOx.DEF or an RBBS message file),
talks to the caller over a serial line, standard I/O or a telnet socket, and
mirrors the session on the sysop's terminal.

Inside is a profile exchange: a questionnaire whose answers are kept in a
profile file per last name, and a viewer that lists them. The package sets
up a one-door system in /srv/vormica, run as the vormica user, with a
systemd socket unit (installed disabled) that starts the door for each
telnet caller, who signs in with a name and password.")
set(CPACK_VORMICA_STATIC ${VORMICA_LINK_STATIC})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_project.cmake)
include(CPack)
