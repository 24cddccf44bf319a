# Finds libtelnet (Debian: libtelnet-dev). Sets Libtelnet_FOUND, TELNET_LIBRARY and
# TELNET_INCLUDE_DIR.
find_library(TELNET_LIBRARY telnet)
find_path(TELNET_INCLUDE_DIR libtelnet.h)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libtelnet REQUIRED_VARS TELNET_LIBRARY TELNET_INCLUDE_DIR)
