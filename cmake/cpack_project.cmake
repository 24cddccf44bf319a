# Read by cpack: a package of a statically linked door embeds copies of ncurses and libtelnet,
# which Debian's security updates never reach.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_VORMICA_STATIC)
  message(WARNING "The door in this build is linked statically: the package embeds ncurses "
    "and libtelnet and has no Depends. scripts/package.sh builds one linked to Debian's "
    "libraries (-DVORMICA_STATIC=OFF).")
endif()
