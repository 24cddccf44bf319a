#!/usr/bin/env bash
# Builds the release in build-release/dist (or $VORMICA_RELEASE_DIR/dist):
#   vormica-VERSION-linux-x86_64.tar.gz, -aarch64.tar.gz, -armhf.tar.gz
#     a static door (static glibc and libstdc++: it runs on any Linux of the architecture),
#     its manual page, README.md, docs/, LICENSE, install-xtrn.ini and examples/
#   vormica_VERSION_amd64.deb   the door linked to Debian's libraries (scripts/package.sh)
#   vormica_VERSION_arm64.deb, vormica_VERSION_armhf.deb   the static cross-built doors
#   SHA256SUMS
# The arm doors are built with Debian's cross compilers (g++-aarch64-linux-gnu,
# g++-arm-linux-gnueabihf) against Debian's arm64 and armhf ncurses, libtelnet, zlib and
# libxcrypt, fetched with `apt-get download` and unpacked under the build directory (the
# machine's own packages are left alone). The archives are the same bytes from the same
# commit: times are SOURCE_DATE_EPOCH (the last commit's), build paths are mapped away.
#
# Usage: scripts/release.sh [ARCH...]   ARCH: x86_64 aarch64 armhf (default: all)
#   VORMICA_RELEASE_DEBS=0   archives only, no .deb packages
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=${VORMICA_RELEASE_DIR:-$src/build-release}
dist=$out/dist
version=$(sed -n 's/^project(vormica VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x86_64 aarch64 armhf)
debs=${VORMICA_RELEASE_DEBS:-1}
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)}
export TZ=UTC LC_ALL=C.UTF-8
umask 022

bash scripts/deps.sh dpkg-dev file g++-aarch64-linux-gnu g++-arm-linux-gnueabihf

# triplet and Debian architecture of each archive's machine
triplet_of() {
  case $1 in
    x86_64) echo x86_64-linux-gnu ;;
    aarch64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    *) echo "release: unknown architecture $1 (x86_64, aarch64, armhf)" >&2; return 1 ;;
  esac
}
debarch_of() { case $1 in x86_64) echo amd64 ;; aarch64) echo arm64 ;; armhf) echo armhf ;; esac; }

# The libraries of a foreign architecture, unpacked from Debian's -dev packages.
sysroot() {
  local a=$1 root="$out/sysroot-$1"
  [ -f "$root/.complete" ] && { echo "$root"; return 0; }
  if ! apt-cache show "libncurses-dev:$a" >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "release: apt does not know $a packages; as root: dpkg --add-architecture $a && apt-get update" >&2
      return 1
    fi
    dpkg --add-architecture "$a" && apt-get update -qq >&2
  fi
  rm -rf "$root" "$out/debs-$a" && mkdir -p "$root" "$out/debs-$a"
  # Fetched as the invoking user into a directory apt's sandbox user can write.
  chmod 0777 "$out/debs-$a"
  (cd "$out/debs-$a" && apt-get download -q "libncurses-dev:$a" "libtelnet-dev:$a" \
    "zlib1g-dev:$a" "libcrypt-dev:$a" >&2) || return 1
  local d
  for d in "$out/debs-$a"/*.deb; do dpkg-deb -x "$d" "$root"; done
  touch "$root/.complete"
  echo "$root"
}

# build ARCH: the static door of ARCH in $out/build-ARCH (configured for a package too)
build() {
  local arch=$1 triplet debarch dir="$out/build-$1" extra=()
  triplet=$(triplet_of "$arch") || return 1
  debarch=$(debarch_of "$arch")
  if [ "$arch" != x86_64 ]; then
    local root
    root=$(sysroot "$debarch") || return 1
    extra=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/cross.cmake" -DVORMICA_TRIPLET="$triplet"
      -DVORMICA_SYSROOT="$root")
  fi
  local map="-ffile-prefix-map=$src=. -ffile-prefix-map=$dir=."
  local flags="-O2 -fstack-protector-strong -D_FORTIFY_SOURCE=2 $map"
  rm -rf "$dir"
  CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="-Wl,--build-id=sha1" \
    cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVORMICA_TESTS=OFF \
    -DVORMICA_STATIC=ON -DVORMICA_STRIP_INSTALL=ON -DVORMICA_DEB_ARCH="$debarch" "${extra[@]}" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; return 1; }
  grep -q "Static libraries missing" "$dir.configure.log" &&
    { echo "release: the static libraries for $arch are missing" >&2; return 1; }
  cmake --build "$dir" -j8 --target vormica >"$dir.build.log" 2>&1 ||
    { tail -40 "$dir.build.log" >&2; return 1; }
}

# archive ARCH: vormica-VERSION-linux-ARCH.tar.gz from $out/build-ARCH
archive() {
  local arch=$1 triplet dir="$out/build-$1" name="vormica-$version-linux-$1"
  triplet=$(triplet_of "$arch")
  local stage="$out/stage/$name"
  rm -rf "$out/stage" && mkdir -p "$stage/examples"
  local strip=strip
  [ "$arch" = x86_64 ] || strip=$triplet-strip
  "$strip" --strip-all --remove-section=.comment --remove-section=.note -o "$stage/vormica" "$dir/vormica"
  cp "$dir/vormica.1" "$stage/vormica.1"
  cp README.md LICENSE "$stage/"
  mkdir -p "$stage/docs" && cp docs/*.md "$stage/docs/"
  sed "s|@DOOR@|./vormica|" packaging/install-xtrn.ini.in >"$stage/install-xtrn.ini"
  cp packaging/DOOR.DEF packaging/DOOR.SYS packaging/vormica-socat packaging/vormica.socket \
    packaging/vormica@.service packaging/vormica-serial@.service \
    "$stage/examples/"
  # The package's door is /usr/bin/vormica; an archive's goes where its README says to copy
  # it, /usr/local/bin, and the units and the socat script start it there.
  sed -i "s|/usr/bin/vormica|/usr/local/bin/vormica|g" "$stage/examples/vormica-socat" \
    "$stage/examples/vormica.socket" "$stage/examples/vormica@.service" \
    "$stage/examples/vormica-serial@.service"
  chmod 0755 "$stage/vormica" "$stage/examples/vormica-socat"
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f ! -name vormica ! -name vormica-socat -exec chmod 0644 {} +
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  mkdir -p "$dist"
  (cd "$out/stage" && tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
    --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name") | gzip -9n >"$dist/$name.tar.gz"
}

# deb ARCH: the static door's package for arm64 and armhf; amd64's is scripts/package.sh's
deb() {
  local arch=$1 debarch
  debarch=$(debarch_of "$arch")
  rm -f "$dist"/vormica_*_"$debarch".deb
  if [ "$arch" = x86_64 ]; then
    bash scripts/package.sh "$out/deb-amd64" >/dev/null
    cp "$out/deb-amd64/vormica_${version}_amd64.deb" "$dist/"
  else
    (cd "$out/build-$arch" && cpack -G DEB >"$out/build-$arch.cpack.log" 2>&1) ||
      { cat "$out/build-$arch.cpack.log" >&2; return 1; }
    cp "$out/build-$arch/vormica_${version}_$debarch.deb" "$dist/"
  fi
}

rm -rf "$dist"
mkdir -p "$dist"
for arch in "${arches[@]}"; do
  echo "release: $arch" >&2
  build "$arch"
  archive "$arch"
  [ "$debs" = 0 ] || deb "$arch"
done
(cd "$dist" && sha256sum -- *.tar.gz $(ls -- *.deb 2>/dev/null) >SHA256SUMS)
ls -l "$dist"
