#!/usr/bin/env bash
# Checks of scripts/release.sh: from two fresh clones of the commit at different paths, the
# archives are the same bytes, SHA256SUMS holds, each door is static and for its machine, each
# archive holds what a sysop unpacks, and each door runs a whole caller session on a
# pseudo-terminal (the arm ones under qemu-user, where qemu-user-static is installed). Ends
# with "release: N passed, M failed, K not run"; exit status 1 when any check failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
work=$(mktemp -d /tmp/vormica-release-XXXXXX)
trap 'rm -rf "$work"' EXIT
source tests/packaging/lib.sh

version=$(sed -n 's/^project(vormica VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arches=(x86_64 aarch64 armhf)

# Two clones of the commit checked out now, two release builds; the second without packages
# (they are not compared).
commit=$(git rev-parse HEAD)
release_in() {  # release_in NAME [VORMICA_RELEASE_DEBS]
  git clone -q --no-hardlinks "$src" "$work/$1" && git -C "$work/$1" checkout -q "$commit" || return 1
  (cd "$work/$1" && VORMICA_RELEASE_DEBS=${2:-1} timeout 1200 bash scripts/release.sh \
    >"$work/$1.log" 2>&1) || { tail -40 "$work/$1.log"; return 1; }
}
built() {
  # The foreign architectures' package lists, once, before the two builds run side by side.
  if [ "$(id -u)" -eq 0 ]; then
    local d added=""
    for d in arm64 armhf; do
      dpkg --print-foreign-architectures | grep -qx "$d" || { dpkg --add-architecture "$d"; added=1; }
    done
    [ -z "$added" ] || apt-get update -qq >&2
  fi
  release_in one &
  local one=$!
  release_in two-at-another-path 0 &
  local two=$!
  wait "$one" || { wait "$two"; return 1; }
  wait "$two" || return 1
  local a
  for a in "${arches[@]}"; do
    [ -f "$work/one/build-release/dist/vormica-$version-linux-$a.tar.gz" ] || { echo "no $a archive"; return 1; }
  done
  for a in amd64 arm64 armhf; do
    [ -f "$work/one/build-release/dist/vormica_${version}_$a.deb" ] || { echo "no $a package"; return 1; }
  done
}
check "scripts/release.sh builds the three archives and packages from a fresh clone, twice" built
dist="$work/one/build-release/dist"
dist2="$work/two-at-another-path/build-release/dist"

reproducible() {
  local a f
  for a in "${arches[@]}"; do
    f="vormica-$version-linux-$a.tar.gz"
    cmp "$dist/$f" "$dist2/$f" || {
      mkdir -p "$work/x1" "$work/x2"
      tar xzf "$dist/$f" -C "$work/x1" && tar xzf "$dist2/$f" -C "$work/x2"
      diff -r "$work/x1" "$work/x2" | head
      return 1
    }
  done
}
check "the archives are the same bytes from clones at two paths" reproducible

checksums() {
  (cd "$dist" && sha256sum --strict -c SHA256SUMS) || return 1
  local n
  n=$(wc -l <"$dist/SHA256SUMS")
  [ "$n" -eq 6 ] || { echo "SHA256SUMS has $n lines, not 6"; cat "$dist/SHA256SUMS"; return 1; }
}
check "SHA256SUMS names and matches every archive and package" checksums

machine_of() {
  case $1 in
    x86_64) echo "x86-64" ;;
    aarch64) echo "ARM aarch64" ;;
    armhf) echo "32-bit LSB executable, ARM, EABI5" ;;
  esac
}
for a in "${arches[@]}"; do mkdir -p "$work/unpacked/$a" && tar xzf "$dist/vormica-$version-linux-$a.tar.gz" -C "$work/unpacked/$a"; done
top="vormica-$version-linux"

static_for_machine() {
  local a f
  for a in "${arches[@]}"; do
    f=$(file -b "$work/unpacked/$a/$top-$a/vormica")
    echo "$a: $f"
    [[ $f == *"statically linked"* ]] || { echo "$a: not static"; return 1; }
    [[ $f == *"$(machine_of "$a")"* ]] || { echo "$a: not $(machine_of "$a")"; return 1; }
    [[ $f == *", stripped"* ]] || { echo "$a: not stripped"; return 1; }
    # No build path in the door: the clones' paths are mapped away.
    if grep -aq "$work" "$work/unpacked/$a/$top-$a/vormica"; then echo "$a: a build path in the door"; return 1; fi
  done
}
check "file: each door is static, stripped and for its machine, without build paths" static_for_machine

# The sign-in's crypt(3) is linked in whole: each build found libxcrypt's static library (the
# host's, or the arm sysroot's) and linked the door with it.
static_libcrypt() {
  local a cache
  for a in "${arches[@]}"; do
    cache="$work/one/build-release/build-$a/CMakeCache.txt"
    grep -E '^VORMICA_CRYPT_A:FILEPATH=.*/libcrypt\.a$' "$cache" || { echo "$a: no libcrypt.a"; grep VORMICA_CRYPT "$cache"; return 1; }
    if [ "$a" != x86_64 ]; then
      grep -E "^VORMICA_CRYPT_A:FILEPATH=$work/one/build-release/sysroot-" "$cache" >/dev/null ||
        { echo "$a: libcrypt.a is not the sysroot's"; return 1; }
    fi
    grep -aq 'yescrypt-prehash' "$work/unpacked/$a/$top-$a/vormica" || { echo "$a: no yescrypt in the door"; return 1; }
  done
}
check "each static door links libxcrypt's libcrypt.a (its machine's)" static_libcrypt

archive_contents() {
  local a want
  for a in "${arches[@]}"; do
    tar tzvf "$dist/$top-$a.tar.gz" | awk '{print $1, $2, $6}' >"$work/list" || return 1
    for want in "-rwxr-xr-x 0/0 $top-$a/vormica" "-rw-r--r-- 0/0 $top-$a/vormica.1" \
      "-rw-r--r-- 0/0 $top-$a/README.md" "-rw-r--r-- 0/0 $top-$a/LICENSE" \
      "-rw-r--r-- 0/0 $top-$a/docs/reference.md" "-rw-r--r-- 0/0 $top-$a/docs/one-door.md" \
      "-rw-r--r-- 0/0 $top-$a/install-xtrn.ini" "-rw-r--r-- 0/0 $top-$a/examples/DOOR.DEF" \
      "-rw-r--r-- 0/0 $top-$a/examples/DOOR.SYS" "-rwxr-xr-x 0/0 $top-$a/examples/vormica-socat" \
      "-rw-r--r-- 0/0 $top-$a/examples/vormica.socket" "-rw-r--r-- 0/0 $top-$a/examples/vormica@.service" \
      "-rw-r--r-- 0/0 $top-$a/examples/vormica-serial@.service"; do
      grep -qxF -- "$want" "$work/list" || { echo "$a: missing $want"; cat "$work/list"; return 1; }
    done
    cmp LICENSE "$work/unpacked/$a/$top-$a/LICENSE" || return 1
    # The board's installer runs the door from the unpacked directory.
    grep -qx 'cmd = ./vormica %# /D=%f' "$work/unpacked/$a/$top-$a/install-xtrn.ini" || return 1
    # The units and the socat script start the door where the README says to copy it.
    local ex="$work/unpacked/$a/$top-$a/examples"
    grep -qF '(`install -m 0755 vormica /usr/local/bin/`)' \
      "$work/unpacked/$a/$top-$a/README.md" || { echo "$a: README says not where the door goes"; return 1; }
    grep -qx 'ExecStart=/usr/local/bin/vormica auto' "$ex/vormica@.service" &&
      grep -qx 'ExecStart=/usr/local/bin/vormica auto' "$ex/vormica-serial@.service" &&
      grep -qx 'VORMICA_DOOR=${VORMICA_DOOR:-/usr/local/bin/vormica}' "$ex/vormica-socat" &&
      ! grep -n '/usr/bin/vormica' "$ex"/* || { echo "$a: an example starts a door the archive does not put there"; return 1; }
  done
}
check "each archive holds the door, its manual page, README, docs/, LICENSE, install-xtrn.ini, examples" archive_contents

packages() {
  local a deb
  for a in amd64 arm64 armhf; do
    deb="$dist/vormica_${version}_$a.deb"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$a" ] || { echo "$a: $(dpkg-deb -f "$deb" Architecture)"; return 1; }
    dpkg-deb -c "$deb" >"$work/contents-$a" || return 1
    grep -q ' ./usr/lib/systemd/system/vormica@.service$' "$work/contents-$a" || { echo "$a: no units"; return 1; }
    dpkg-deb -I "$deb" postinst >/dev/null || { echo "$a: no postinst"; return 1; }
    if command -v lintian >/dev/null; then
      lintian -I --pedantic --tag-display-limit 0 "$deb" 2>&1 |
        grep -v 'running with root privileges is not recommended' >"$work/lintian-$a"
      [ ! -s "$work/lintian-$a" ] || { cat "$work/lintian-$a"; return 1; }
    fi
  done
  command -v lintian >/dev/null || { echo "lintian is not installed"; return 77; }
}
check "the amd64, arm64 and armhf packages: their architecture, units, set-up; lintian -I --pedantic" packages

# runner ARCH: how this machine runs ARCH's door (nothing for its own); status 77 if it cannot.
runner() {
  case $1 in
    x86_64) [ "$(uname -m)" = x86_64 ] || { echo "not an x86-64 machine"; return 77; } ;;
    aarch64) command -v qemu-aarch64-static >/dev/null || { echo "qemu-user-static is not installed"; return 77; }
      echo qemu-aarch64-static ;;
    armhf) command -v qemu-arm-static >/dev/null || { echo "qemu-user-static is not installed"; return 77; }
      echo qemu-arm-static ;;
  esac
}
session() {  # session ARCH: --version and a whole session of the shipped set-up
  local a=$1 run status=0
  run=$(runner "$a") || return $?
  local door="$work/unpacked/$a/$top-$a/vormica"
  # shellcheck disable=SC2086
  $run "$door" --version >"$work/version-$a" || return 1
  [ "$(head -1 "$work/version-$a")" = "vormica $version" ] || { cat "$work/version-$a"; return 1; }
  contains "$work/version-$a" "Copyright (c) 2026 The Vormica developers" || return 1
  # The examples' DOOR.DEF and the node word of their units: a new caller signs in (the
  # password hashed by the static door's libcrypt) on the node auto takes.
  local dir="$work/session-$a"
  signin_setup "$dir" "$work/unpacked/$a/$top-$a/examples" || return 1
  # shellcheck disable=SC2086
  (cd "$dir" && timeout 300 python3 "$src/tests/release/pty_session.py" "Pat Tester" $run "$door" auto) ||
    status=1
  [ "$status" -eq 0 ] || return 1
  registered "$dir" "Pat Tester" || return 1
  profile_holds "$dir/TESTER.DAT" 1 "Pat Tester" || return 1
  contains "$dir/vormica.log" ' node=1 caller="Pat Tester" drop="sign-in" line="stdio" '
}
for a in "${arches[@]}"; do
  check "the $a door: --version and a whole session on a pseudo-terminal (sign-in, color, menu, save, D)" session "$a"
done

echo "release: $passed passed, $failed failed, $not_run not run"
[ "$failed" -eq 0 ]
