# A cross build for the release archives: VORMICA_TRIPLET names Debian's cross compiler
# (aarch64-linux-gnu, arm-linux-gnueabihf) and VORMICA_SYSROOT a directory holding that
# architecture's ncurses, libtelnet, zlib and libxcrypt as unpacked from Debian's -dev packages.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${VORMICA_TRIPLET}")
set(CMAKE_C_COMPILER ${VORMICA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORMICA_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH ${VORMICA_SYSROOT} /usr/${VORMICA_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${VORMICA_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
