# Read by cpack: a package of a statically linked door embeds copies of ncurses, libtelnet and
# the C and C++ libraries, which Debian's security updates never reach (the arm64 and armhf
# packages of scripts/release.sh are such packages, on purpose).
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_VORMICA_STATIC AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(WARNING "The door in this build is linked statically: the package embeds ncurses "
    "and libtelnet and has no Depends on them. scripts/package.sh builds one linked to "
    "Debian's libraries (-DVORMICA_STATIC=OFF).")
endif()
