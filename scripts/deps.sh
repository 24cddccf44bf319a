#!/usr/bin/env bash
# Installs the Debian packages the door needs to build, test and package (as root), or names
# them; more packages may be named as arguments (lintian, for one, is used where installed).
set -euo pipefail
packages=(cmake make g++ pkg-config libncurses-dev libgtest-dev libgmock-dev libtelnet-dev libcrypt-dev tmux
  socat inetutils-telnet systemd dpkg-dev file "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Please install these Debian packages first (as root):" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
