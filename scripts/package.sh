#!/usr/bin/env bash
# Builds the Debian package vormica_VERSION_ARCH.deb in build-deb/: the door linked against
# Debian's shared libraries (so the Depends are computed and security updates reach it), with
# Debian's hardening flags. Usage: scripts/package.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-deb}"
bash scripts/deps.sh dpkg-dev
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CFLAGS CXXFLAGS LDFLAGS
# The web page's terminal (xterm.js from npm); without npm the package carries the page alone.
bash scripts/web-assets.sh "$dir/web" >/dev/null 2>&1 ||
  echo "package.sh: no npm: the package goes without xterm.js (see docs/ssh-web.md)" >&2
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVORMICA_STATIC=OFF -DVORMICA_TESTS=OFF -DVORMICA_STRIP_INSTALL=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target vormica
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/vormica_*.deb
