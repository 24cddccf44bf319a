#!/usr/bin/env bash
# Checks of the build as a sysop meets it: configures without GoogleTest and without
# libtelnet, the Debian package and what it holds, lintian, the installed door's --help and
# --version, the install rules, the systemd units and their security score, the door under
# the service's system-call filter, the package's install, second install and purge on this
# machine (where it is clean, as root), and the socat recipe and the systemd hand-off serving
# callers in turn and at once over loopback. Builds go to build-packaging/. Ends with the line
# "packaging: N passed, M failed, K not run"; exit status 1 when any check failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
out="$src/build-packaging"
mkdir -p "$out"
work=$(mktemp -d /tmp/vormica-packaging-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source tests/packaging/lib.sh

# ---- Configure and build --------------------------------------------------------------

no_gtest() {
  rm -rf "$out/nogtest"
  timeout 60 cmake -S "$src" -B "$out/nogtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >"$work/nogtest.log" 2>&1 || { cat "$work/nogtest.log"; return 1; }
  contains "$work/nogtest.log" "GoogleTest not found: the tests are not built" || return 1
  timeout 600 cmake --build "$out/nogtest" -j8 >"$work/nogtest-build.log" 2>&1 ||
    { tail -30 "$work/nogtest-build.log"; return 1; }
  [ -x "$out/nogtest/vormica" ] || { echo "no door built"; return 1; }
  if ls "$out/nogtest"/test_* >/dev/null 2>&1; then echo "tests were built"; return 1; fi
}
check "a configure without GoogleTest builds the door alone" no_gtest

tests_asked_without_gtest() {
  ! timeout 60 cmake -S "$src" -B "$work/asked" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DVORMICA_TESTS=ON >"$work/asked.log" 2>&1 || { echo "configure passed"; return 1; }
  # The find is REQUIRED (CMake refuses to hide a required package, which shows it).
  contains "$work/asked.log" "find_package for module GTest called with REQUIRED"
}
check "-DVORMICA_TESTS=ON without GoogleTest fails" tests_asked_without_gtest

no_libtelnet() {
  ! timeout 60 cmake -S "$src" -B "$work/notelnet" -DVORMICA_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Libtelnet=ON >"$work/notelnet.log" 2>&1 ||
    { echo "configure passed"; return 1; }
  contains "$work/notelnet.log" "install the Debian package libtelnet-dev" || return 1
  # Only when asked for: a door without telnet.
  timeout 60 cmake -S "$src" -B "$work/notelnet-asked" -DVORMICA_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Libtelnet=ON -DVORMICA_TELNET=OFF >"$work/asked.log" 2>&1 ||
    { cat "$work/asked.log"; return 1; }
  contains "$work/asked.log" "Built without telnet"
}
check "a configure without libtelnet fails naming libtelnet-dev, unless VORMICA_TELNET=OFF" no_libtelnet

# ---- The Debian package ---------------------------------------------------------------

version=$(sed -n 's/^project(vormica VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$out/deb/vormica_${version}_$(dpkg --print-architecture).deb"
changelog_version() {
  [ -n "$version" ] || { echo "no version in CMakeLists.txt"; return 1; }
  local logged
  logged=$(dpkg-parsechangelog -l packaging/changelog -S Version) || return 1
  [ "$logged" = "$version" ] || { echo "packaging/changelog is at $logged, the project at $version"; return 1; }
}
check "packaging/changelog's last entry is the project's version" changelog_version
build_package() {
  rm -f "$out"/deb/vormica_*.deb
  timeout 600 bash scripts/package.sh "$out/deb" || return 1
  [ -f "$deb" ] || { echo "no $deb"; ls "$out/deb"; return 1; }
}
check "scripts/package.sh builds vormica_VERSION_ARCH.deb with cpack" build_package

root="$work/root"
package_contents() {
  dpkg-deb -c "$deb" | awk '{print $1, $6}' >"$work/contents" || return 1
  cat "$work/contents"
  local want=(
    "-rwxr-xr-x ./usr/bin/vormica"
    "-rw-r--r-- ./usr/share/man/man1/vormica.1.gz"
    "-rw-r--r-- ./usr/share/doc/vormica/README.md.gz"
    "-rw-r--r-- ./usr/share/doc/vormica/docs/reference.md.gz"
    "-rw-r--r-- ./usr/share/doc/vormica/docs/one-door.md.gz"
    "-rw-r--r-- ./usr/share/doc/vormica/copyright"
    "-rw-r--r-- ./usr/share/doc/vormica/changelog.gz"
    "-rw-r--r-- ./usr/share/doc/vormica/examples/DOOR.DEF"
    "-rw-r--r-- ./usr/share/doc/vormica/examples/DOOR.SYS"
    "-rw-r--r-- ./usr/share/doc/vormica/examples/install-xtrn.ini"
    "-rwxr-xr-x ./usr/share/doc/vormica/examples/vormica-socat"
    "-rw-r--r-- ./usr/share/doc/vormica/examples/vormica.socket"
    "-rw-r--r-- ./usr/share/doc/vormica/examples/vormica@.service"
    "-rw-r--r-- ./usr/share/doc/vormica/examples/vormica-serial@.service"
    "-rw-r--r-- ./usr/lib/systemd/system/vormica.socket"
    "-rw-r--r-- ./usr/lib/systemd/system/vormica@.service"
    "-rw-r--r-- ./usr/lib/systemd/system/vormica-serial@.service"
    "-rw-r--r-- ./usr/share/vormica/DOOR.DEF"
    "-rw-r--r-- ./usr/share/lintian/overrides/vormica"
  )
  for w in "${want[@]}"; do grep -qxF -- "$w" "$work/contents" || { echo "missing: $w"; return 1; }; done
  # Documents over 4 KB are compressed, but for the copyright file.
  if dpkg-deb -c "$deb" | awk '$3 > 4096 {print $6}' | grep '^\./usr/share/doc/.*[^z]$' | grep -v '/copyright$'; then
    echo "uncompressed documents"
    return 1
  fi
  if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$'; then
    echo "files not owned by root"
    return 1
  fi
  rm -rf "$root" && dpkg-deb -x "$deb" "$root" || return 1
  # The copyright file: MIT for the door, and the licence of each library a static door holds.
  local c="$root/usr/share/doc/vormica/copyright" l
  head -1 "$c" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || return 1
  grep -qx 'Upstream-Contact: Vormica developers <vormica@vormica.org>' "$c" || return 1
  for l in MIT X11-ncurses public-domain Zlib LGPL-2.1+ "GPL-3+ with GCC-Runtime-Library-Exception-3.1"; do
    grep -qxF "License: $l" "$c" || { echo "no licence $l"; return 1; }
  done
  grep -q "^Copyright (c) 2026 The Vormica developers$" LICENSE || return 1
}
check "the package holds the door, its manual page, the README, docs/ and the recipes" package_contents

package_control() {
  dpkg-deb -I "$deb" >"$work/info" || return 1
  cat "$work/info"
  [ "$(dpkg-deb -f "$deb" Package)" = vormica ] || return 1
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || return 1
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || return 1
  # The Depends are those of the libraries the door links.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "Vormica developers <vormica@vormica.org>" ] || return 1
  for lib in adduser libc6 libncursesw6 libtinfo6 libtelnet2 libstdc++6; do
    [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] ||
      { echo "no $lib in Depends: $depends"; return 1; }
  done
}
check "the package's control fields and computed Depends" package_control

lint() {
  command -v lintian >/dev/null || { echo "lintian is not installed"; return 77; }
  timeout 300 lintian -I --pedantic --tag-display-limit 0 "$deb" 2>&1 |
    grep -v 'running with root privileges is not recommended' >"$work/lintian"
  cat "$work/lintian"
  [ ! -s "$work/lintian" ]
}
check "lintian -I --pedantic reports nothing on the package" lint

# ---- The installed door ---------------------------------------------------------------

door="$root/usr/bin/vormica"
info_options() {
  local args
  for args in "--help" "-h" "--version" "3 --help" "/C=19200 --version"; do
    # shellcheck disable=SC2086
    (cd "$work" && timeout 10 "$door" $args >"$work/o" 2>"$work/e")
    local status=$?
    [ "$status" -eq 0 ] || { echo "vormica $args: status $status"; return 1; }
    [ ! -s "$work/e" ] || { echo "vormica $args wrote to standard error:"; cat "$work/e"; return 1; }
    case "$args" in
      *--version) [ "$(head -1 "$work/o")" = "vormica $version" ] || { echo "version: $(cat "$work/o")"; return 1; }
        contains "$work/o" "Copyright (c) 2026 The Vormica developers" || return 1 ;;
      *) contains "$work/o" "Usage: vormica [NODE|auto] [/P=14] [/C[=SPEED]] [/D=PATH] [/E=CHARSET]" || return 1 ;;
    esac
  done
  # /dev/full: a help that cannot be written is a failure.
  if timeout 10 "$door" --help >/dev/full 2>/dev/null; then echo "--help to a full disk passed"; return 1; fi
}
check "vormica --help, -h and --version: status 0, on standard output" info_options

door_command_lines() {
  # Without DOOR.DEF the door's own command lines start the door, which says how to get help.
  mkdir -p "$work/empty"
  local args
  for args in "" "3" "3 /C=19200" "/P=14"; do
    # shellcheck disable=SC2086
    (cd "$work/empty" && timeout 10 "$door" $args </dev/null >"$work/o" 2>"$work/e")
    local status=$?
    [ "$status" -eq 1 ] || { echo "vormica $args: status $status"; return 1; }
    [ "$(cat "$work/e")" = "ERROR WITH DOOR's DEF FILE
vormica: run it in the door's working directory, where DOOR.DEF is; 'vormica --help' tells more" ] ||
      { echo "vormica $args:"; cat "$work/e"; return 1; }
  done
}
check "the door's command line is the door's; without DOOR.DEF it says how to get help" door_command_lines

manual_page() {
  zcat "$root/usr/share/man/man1/vormica.1.gz" >"$work/vormica.1" || return 1
  grep -q "^\.TH VORMICA 1 .*\"vormica $version\"" "$work/vormica.1" || { head -1 "$work/vormica.1"; return 1; }
  for section in SYNOPSIS OPTIONS DOOR.DEF "DROP FILES" ENVIRONMENT "EXIT STATUS" FILES \
    "BOARD SET-UPS" "ONE-DOOR SYSTEMS"; do
    grep -qx "\.SH \"\?$section\"\?" "$work/vormica.1" || { echo "no section $section"; return 1; }
  done
  if command -v groff >/dev/null; then
    groff -man -Tutf8 -ww -z "$work/vormica.1" 2>&1 | tee "$work/groff"
    [ ! -s "$work/groff" ] || return 1
  fi
}
check "the manual page has its sections and renders without warnings" manual_page

install_rules() {
  local b="$out/deb"
  timeout 60 cmake --install "$b" --prefix "$work/opt/vormica" >/dev/null || return 1
  DESTDIR="$work/dest" timeout 60 cmake --install "$b" >/dev/null || return 1
  for p in "$work/opt/vormica" "$work/dest/usr/local"; do
    for f in bin/vormica share/man/man1/vormica.1.gz share/doc/vormica/README.md.gz \
      share/doc/vormica/examples/DOOR.DEF share/doc/vormica/examples/vormica-socat; do
      [ -f "$p/$f" ] || { echo "no $p/$f"; return 1; }
    done
  done
  [ "$("$work/opt/vormica/bin/vormica" --version | head -1)" = "vormica $version" ] || return 1
  # The board's installer file names the door where it was installed.
  grep -qx "cmd = $work/opt/vormica/bin/vormica %# /D=%f" \
    "$work/opt/vormica/share/doc/vormica/examples/install-xtrn.ini"
}
check "cmake --install: /usr/local by default, --prefix /opt/vormica" install_rules

units="$root/usr/lib/systemd/system"
systemd_units() {
  command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; return 77; }
  local u="$work/units"
  mkdir -p "$u"
  # The units as installed, but for the path of the door, which is not installed here.
  local f
  for f in vormica.socket vormica@.service vormica-serial@.service; do
    cmp "$units/$f" "$root/usr/share/doc/vormica/examples/$f" || return 1
    sed "s#/usr/bin/vormica#$door#" "$units/$f" >"$u/$f"
  done
  grep -qx "Accept=yes" "$u/vormica.socket" || return 1
  grep -qx "Environment=VORMICA_TELNET=1" "$u/vormica@.service" || return 1
  cp "$u/vormica-serial@.service" "$u/vormica-serial@ttyS0.service"
  MANPATH="$root/usr/share/man" timeout 60 systemd-analyze verify \
    "$u/vormica.socket" "$u/vormica@.service" "$u/vormica-serial@ttyS0.service" >"$work/verify" 2>&1
  local status=$?
  cat "$work/verify"
  [ "$status" -eq 0 ] && [ ! -s "$work/verify" ]
}
check "the socket unit pair and the serial unit pass systemd-analyze verify" systemd_units

exposure() {  # exposure UNIT-FILE INSTANCE-NAME: the overall exposure systemd-analyze gives
  cp "$1" "$work/$2"
  systemd-analyze security --offline=yes --no-pager "$work/$2" 2>&1 | tee "$work/$2.security" |
    sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p'
}
security_score() {
  command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; return 77; }
  local score unit
  for unit in "vormica@.service vormica@1-127.0.0.1:2323-127.0.0.1:40000.service" \
    "vormica-serial@.service vormica-serial@ttyS0.service"; do
    set -- $unit
    score=$(exposure "$units/$1" "$2")
    echo "$1: $score"
    [ -n "$score" ] || { cat "$work/$2.security"; return 1; }
    awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' || { grep '✗' "$work/$2.security"; return 1; }
  done
  # What the door is allowed: its working directory, the Internet and local sockets, no
  # devices but the serial unit's line, no capabilities, a private /tmp, UMask 0027.
  local want
  for want in "ReadWritePaths=/srv/vormica" "ProtectSystem=strict" "PrivateTmp=yes" \
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" "SystemCallFilter=@system-service" \
    "CapabilityBoundingSet=" "UMask=0027" "DevicePolicy=closed" "ExecStart=/usr/bin/vormica auto"; do
    grep -qxF -- "$want" "$units/vormica@.service" || { echo "vormica@.service: no $want"; return 1; }
    grep -qxF -- "$want" "$units/vormica-serial@.service" || { echo "vormica-serial@.service: no $want"; return 1; }
  done
  grep -qx "PrivateDevices=yes" "$units/vormica@.service" || return 1
  grep -qx "DeviceAllow=/dev/%I rw" "$units/vormica-serial@.service" || return 1
  grep -qx "TTYPath=/dev/%I" "$units/vormica-serial@.service" || return 1
}
check "systemd-analyze security --offline: the service and the serial unit score 2.5 or lower" security_score

# SSH and the web: the set-up script, the page and the web units, installed disabled.
ssh_web_files() {
  local f
  for f in usr/share/vormica/vormica-ssh-setup usr/share/vormica/web/index.html \
    usr/share/vormica/web/vormica-web.js usr/share/doc/vormica/docs/ssh-web.md.gz \
    usr/lib/systemd/system/vormica-web.socket usr/lib/systemd/system/vormica-web@.service \
    usr/lib/systemd/system/vormica-websockify.service; do
    [ -f "$root/$f" ] || { echo "no /$f in the package"; return 1; }
  done
  [ -x "$root/usr/share/vormica/vormica-ssh-setup" ] || return 1
  # Each front end that takes callers listens on loopback only; the door is told UTF-8.
  grep -qx "ListenStream=127.0.0.1:2324" "$units/vormica-web.socket" || return 1
  grep -qx "ExecStart=/usr/bin/vormica auto /E=utf-8" "$units/vormica-web@.service" || return 1
  grep -q "^ExecStart=/usr/bin/websockify .* 127.0.0.1:8023 127.0.0.1:2324$" \
    "$units/vormica-websockify.service" || return 1
  command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; return 77; }
  local u="$work/web-units" score
  mkdir -p "$u"
  for f in vormica-web.socket vormica-web@.service vormica-websockify.service; do
    sed -e "s#/usr/bin/vormica#$door#" -e "s#/usr/bin/websockify#$(command -v websockify || echo /bin/true)#" \
      "$units/$f" >"$u/$f"
  done
  MANPATH="$root/usr/share/man" timeout 60 systemd-analyze verify "$u/vormica-web.socket" \
    "$u/vormica-web@.service" "$u/vormica-websockify.service" >"$work/verify-web" 2>&1
  local status=$?
  cat "$work/verify-web"
  [ "$status" -eq 0 ] && [ ! -s "$work/verify-web" ] || return 1
  for f in "vormica-web@.service vormica-web@1-127.0.0.1:2324-127.0.0.1:40000.service" \
    "vormica-websockify.service vormica-websockify.service"; do
    set -- $f
    score=$(exposure "$units/$1" "$2")
    echo "$1: $score"
    [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' ||
      { grep '✗' "$work/$2.security"; return 1; }
  done
}
check "the SSH set-up, the web page and the web units (verify, security 2.5 or lower)" ssh_web_files

# ---- The one-door recipes ---------------------------------------------------------------

caller="$work/caller"
cc -O2 -Wall -Wextra -o "$caller" tests/packaging/caller.c || exit 1
examples="$root/usr/share/doc/vormica/examples"
recipe=""
port=""
listening() { grep -q "^ *[0-9]*: 0100007F:$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp 2>/dev/null; }

# The test callers sign in under names of their own (the examples' DOOR.DEF as shipped, see
# signin_setup), and each door takes a node with the examples' node word, auto.
# The service's command line, with the door's path here.
exec_start=$(sed -n 's/^ExecStart=//p' "$units/vormica@.service")
read -r -a service_command <<<"${exec_start//\/usr\/bin\/vormica/$door}"
# The servers' loopback ports: 100 from here.
port_base=${VORMICA_TEST_PORT_BASE:-24600}

# serve socat|systemd|hardened: a fresh working directory from the examples and a server on a
# free loopback port: the socat script as shipped, or systemd's own accept loop handing each
# connection to the door as standard input and output, as vormica@.service has it; hardened
# runs that door as nobody without capabilities, new privileges or group write, in a network
# namespace of its own with only the connection from outside (PrivateNetwork=yes), under
# strace, its system calls in $work/traces/.
serve() {
  stop_server
  recipe="$work/recipe-$1"
  rm -rf "$recipe" && signin_setup "$recipe" "$examples" || return 1
  local try
  for try in 1 2 3 4 5; do
    port=$((port_base + RANDOM % 100))
    listening && continue  # taken
    if [ "$1" = socat ]; then
      VORMICA_DIR="$recipe" VORMICA_PORT=$port VORMICA_BIND=127.0.0.1 VORMICA_DOOR="$door" \
        sh "$examples/vormica-socat" 2>>"$work/server.err" &
    elif [ "$1" = systemd ]; then
      (cd "$recipe" && exec systemd-socket-activate -l "127.0.0.1:$port" --accept --inetd \
        -E VORMICA_TELNET=1 "${service_command[@]}") 2>>"$work/server.err" &
    else
      # nobody reaches the door and writes the traces
      chmod 0755 "$work"
      rm -rf "$work/traces" && mkdir -m 0700 "$work/traces"
      chown -R 65534:65534 "$recipe" "$work/traces"
      (umask 0027 && cd "$recipe" && exec systemd-socket-activate -l "127.0.0.1:$port" --accept \
        --inetd -E VORMICA_TELNET=1 unshare --net --ipc --uts -- setpriv --reuid=65534 --regid=65534 --clear-groups \
        --no-new-privs --bounding-set=-all --inh-caps=-all \
        strace -f -qq -ff -o "$work/traces/trace" "${service_command[@]}") 2>>"$work/server.err" &
    fi
    server_pid=$!
    for _ in $(seq 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      listening && return 0
      sleep 0.1
    done
    stop_server
  done
  echo "the server did not listen"
  cat "$work/server.err"
  return 1
}
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
}

# The processes whose parent is $1.
children() {
  local f
  for f in /proc/[0-9]*/stat; do
    awk -v p="$1" '{ sub(/^.*\) /, ""); if ($2 == p) print FILENAME }' "$f" 2>/dev/null
  done
}

# A whole call of caller NAME ("First Last"): the sign-in (a new name chooses the password,
# typed twice; a known one gives it), the color offer taken, the questionnaire answered and
# saved, D to leave. `hold` is sent with the Enter that saves the block: \w waits a second first.
password='Not 4 anyone else'
call() {  # call NAME new|known [HOLD]
  local name=$1 hold=${3:-} signin
  if [ "$2" = new ]; then
    signin=('NEW PASSWORD: ' "$password"'\r\n' 'PASSWORD AGAIN: ' "$password"'\r\n')
  else
    signin=('PASSWORD: ' "$password"'\r\n')
  fi
  timeout 60 "$caller" "$port" \
    'ENTER YOUR FIRST AND LAST NAME: ' "$name"'\r\n' "${signin[@]}" \
    'Use COLOR (Y/N)? ' 'Y\r\n' \
    'PRESS <ENTER> TO CONTINUE' '\r\n' \
    'Select a Letter:' 'A\r\n' \
    'What is Your Sex (M/F) or (Q)uit:' 'M;2;Y;Y;N;S;Y;N;Y;3;1;2;S;S;N;Y;N\r\n' \
    "${name%% *}, here's what you entered..." '' \
    'PRESS <ENTER> TO CONTINUE' "$hold"'\r\n' \
    'Select a Letter:' 'D\r\n'
}

# One caller registers, then calls again under the name and password chosen.
callers_in_turn() {
  call "Ann Turner" new || return 1
  call "Ann Turner" known || return 1
  kill -0 "$server_pid" || { echo "the server ended after the calls"; return 1; }
  registered "$recipe" "Ann Turner" || return 1
  profile_holds "$recipe/TURNER.DAT" 2 "Ann Turner"
}

# Two new callers at once, each on a node of their own, each saving to their own profile file.
callers_at_once() {
  # Both callers hold the block a second before saving it: both doors run at once.
  call "Bob Early" new '\w' >"$work/call1" 2>&1 &
  local first=$!
  call "Cy Later" new '\w' >"$work/call2" 2>&1 &
  local second=$!
  local s1=0 s2=0
  wait "$first" || s1=$?
  wait "$second" || s2=$?
  cat "$work/call1" "$work/call2"
  [ "$s1" -eq 0 ] && [ "$s2" -eq 0 ] || return 1
  registered "$recipe" "Bob Early" && registered "$recipe" "Cy Later" || return 1
  profile_holds "$recipe/EARLY.DAT" 1 "Bob Early" || return 1
  profile_holds "$recipe/LATER.DAT" 1 "Cy Later" || return 1
  [ ! -e "$recipe/ERRORS.DOR" ] || { cat "$recipe/ERRORS.DOR"; return 1; }
  # The call log: the two calls on two nodes.
  local nodes
  nodes=$(grep -E 'caller="(Bob Early|Cy Later)" drop="sign-in"' "$recipe/vormica.log" |
    sed 's/.* node=\([0-9]*\) .*/\1/' | sort | tr '\n' ' ')
  [ "$nodes" = "1 2 " ] || { echo "nodes: $nodes"; cat "$recipe/vormica.log"; return 1; }
}

caller_hangs_up() {
  # The caller goes at the color offer: the door, and what socat started for it, end.
  timeout 60 "$caller" "$port" 'ENTER YOUR FIRST AND LAST NAME: ' '' &
  local c=$!
  local seen=""
  for _ in $(seq 100); do
    [ -n "$(children "$server_pid")" ] && { seen=1; break; }
    sleep 0.05
  done
  [ -n "$seen" ] || { echo "no door started"; kill "$c"; return 1; }
  kill "$c"
  wait "$c" 2>/dev/null
  for _ in $(seq 100); do
    [ -z "$(children "$server_pid")" ] && return 0
    sleep 0.05
  done
  echo "still running after the hang-up: $(children "$server_pid")"
  return 1
}

server_pid=""
if serve socat; then
  check "the socat recipe serves two callers in turn" callers_in_turn
  check "the socat recipe serves two callers at once, each signed in on a node of their own" callers_at_once
  check "the socat recipe: a caller who hangs up ends the door" caller_hangs_up
else
  check "the socat recipe listens" false
fi
if ! command -v systemd-socket-activate >/dev/null; then
  echo "skip   the systemd recipe's hand-off (systemd-socket-activate is not installed)"
elif serve systemd; then
  check "the systemd hand-off (the connection as standard I/O): two callers at once" callers_at_once
else
  check "the systemd hand-off listens" false
fi

# The door's system calls in a whole call against the service's filter: @system-service
# without @privileged and @resources.
filter_allows() {
  python3 - "$work"/traces/trace.* <<'PY' || return 1
import re, subprocess, sys
groups, name = {}, None
for line in subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"], capture_output=True,
                           text=True, check=True).stdout.splitlines():
    if line.startswith("@"):
        name = line.strip()
        groups[name] = []
    elif name and line.strip() and not line.strip().startswith("#"):
        groups[name].append(line.strip())
def expand(g, seen=()):
    out = set()
    for x in groups.get(g, []):
        out |= expand(x, seen + (g,)) if x.startswith("@") and x not in seen else {x}
    return out
allowed = (expand("@system-service") | expand("@default")) - expand("@privileged") - expand("@resources")
used = set()
for path in sys.argv[1:]:
    for line in open(path):
        m = re.match(r"(?:\d+ +)?([a-z_0-9]+)\(", line)
        if m:
            used.add(m.group(1))
print("system calls:", " ".join(sorted(used)))
bad = sorted(used - allowed)
if not used or bad:
    print("outside the filter:", " ".join(bad))
    sys.exit(1)
PY
}
hardened_call() {
  call "Dee Hardy" new || { cat "$work/server.err"; return 1; }
  registered "$recipe" "Dee Hardy" || return 1
  profile_holds "$recipe/HARDY.DAT" 1 "Dee Hardy" || return 1
  filter_allows || return 1
  # UMask 0027: nothing the door made is for others.
  if find "$recipe" -mindepth 1 -perm /o+rwx -newer "$recipe/DOOR.DEF" | grep .; then echo "files for others"; return 1; fi
}
if ! command -v systemd-socket-activate >/dev/null || ! command -v strace >/dev/null ||
  ! command -v setpriv >/dev/null || ! command -v unshare >/dev/null || [ "$(id -u)" -ne 0 ]; then
  echo "skip   the door under the service's restrictions (not run: needs root, strace, setpriv, unshare, systemd-socket-activate)"
  not_run=$((not_run + 1))
elif serve hardened; then
  check "a whole call as nobody, no capabilities, own network, UMask 0027, only the service's system calls" hardened_call
else
  check "the hardened hand-off listens" false
fi
stop_server

# ---- The package installed on this machine -----------------------------------------------
# Only as root on a machine without the package, the vormica user and group, and /srv/vormica;
# everything the test installs or makes is taken away at its end.
clean_machine() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root"; return 1; }
  if dpkg-query -W -f='${Status}' vormica 2>/dev/null | grep -q installed; then echo "vormica is installed"; return 1; fi
  if getent passwd vormica >/dev/null || getent group vormica >/dev/null; then echo "a vormica user or group exists"; return 1; fi
  [ ! -e /srv/vormica ] || { echo "/srv/vormica exists"; return 1; }
  [ ! -e /usr/bin/vormica ] || { echo "/usr/bin/vormica exists"; return 1; }
}
restore_machine() {
  dpkg --purge vormica >/dev/null 2>&1
  rm -rf /srv/vormica /run/systemd/system/vormica.socket.d /run/systemd/system/vormica@.service.d
  getent passwd vormica >/dev/null && deluser --quiet --system vormica >/dev/null 2>&1
  getent group vormica >/dev/null && delgroup --quiet --system vormica >/dev/null 2>&1
  [ -d /run/systemd/system ] && systemctl daemon-reload >/dev/null 2>&1
  return 0
}
machine_state() {  # what the set-up and the sysop's files look like
  getent passwd vormica
  getent group vormica
  find /srv/vormica -printf '%p %m %u %g %s %T@\n' 2>/dev/null | sort
  md5sum /srv/vormica/* 2>/dev/null
}
units_disabled() {
  if find /etc/systemd/system -name 'vormica*' | grep .; then echo "enabled units"; return 1; fi
  [ "$(systemctl is-enabled vormica.socket 2>&1)" = disabled ] ||
    { systemctl is-enabled vormica.socket; return 1; }
}
package_installs() {
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
  local pw
  pw=$(getent passwd vormica) || { echo "no vormica user"; return 1; }
  echo "$pw"
  IFS=: read -r _ _ uid gid _ home shell <<<"$pw"
  [ "$uid" -lt 1000 ] && [ "$home" = /srv/vormica ] && [ "$shell" = /usr/sbin/nologin ] || return 1
  [ "$(getent group vormica | cut -d: -f3)" = "$gid" ] || { echo "no vormica group"; return 1; }
  [ "$(stat -c '%a %U %G' /srv/vormica)" = "750 vormica vormica" ] || { stat /srv/vormica; return 1; }
  [ "$(stat -c '%a %U %G' /srv/vormica/DOOR.DEF)" = "640 vormica vormica" ] || return 1
  cmp /srv/vormica/DOOR.DEF packaging/DOOR.DEF || return 1
  [ "$(sed -n 3p /srv/vormica/DOOR.DEF)" = SIGNIN ] || return 1
  [ "$(ls /srv/vormica)" = DOOR.DEF ] || { ls -la /srv/vormica; return 1; }
  local u
  for u in vormica.socket vormica@.service vormica-serial@.service; do
    [ -f "/usr/lib/systemd/system/$u" ] || { echo "no $u"; return 1; }
  done
  units_disabled
}
second_install() {
  # The sysop's own DOOR.DEF and a profile file: a second install leaves them, and everything.
  printf 'Ann\nSysop\nSIGNIN\nSTDIO\nAnn'"'"'s Board\n5\n60\n' >/srv/vormica/DOOR.DEF
  block >/srv/vormica/CALLER.DAT
  chown vormica:vormica /srv/vormica/CALLER.DAT
  machine_state >"$work/state-before"
  sleep 1  # a rewritten file would have a later time
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
  machine_state >"$work/state-after"
  diff "$work/state-before" "$work/state-after" || return 1
  units_disabled
}
purge_keeps() {
  dpkg --purge vormica >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
  machine_state >"$work/state-purged"
  # What the README says purge leaves: /srv/vormica as it was, the vormica user and group.
  diff "$work/state-before" "$work/state-purged" || return 1
  local f
  for f in /usr/bin/vormica /usr/lib/systemd/system/vormica.socket /usr/share/vormica \
    /usr/share/doc/vormica; do
    [ ! -e "$f" ] || { echo "$f is left"; return 1; }
  done
  grep -q "purge" README.md && grep -qF "/srv/vormica" README.md
}
# With systemd running the machine: the socket unit as installed, on a test port, serves a
# caller through the hardened service.
service_serves() {
  [ -d /run/systemd/system ] || { echo "systemd is not running this machine"; return 77; }
  mkdir -p /run/systemd/system/vormica.socket.d
  port=$((port_base + RANDOM % 100))
  printf '[Socket]\nListenStream=\nListenStream=127.0.0.1:%s\n' "$port" \
    >/run/systemd/system/vormica.socket.d/test.conf
  # The set-up the package made: its DOOR.DEF signs the caller in.
  systemctl daemon-reload && systemctl start vormica.socket || return 1
  local status=0
  call "Eve Service" new || status=1
  systemctl stop vormica.socket
  [ "$status" -eq 0 ] || { journalctl -u 'vormica@*' -n 20 --no-pager; return 1; }
  registered /srv/vormica "Eve Service" || return 1
  profile_holds /srv/vormica/SERVICE.DAT 1 "Eve Service"
}
if why=$(clean_machine); then
  trap 'restore_machine; cleanup' EXIT
  check "the package's install makes the vormica user and group, /srv/vormica and the units, disabled" package_installs
  check "the package's service serves a caller (where systemd runs the machine)" service_serves
  check "a second install changes nothing, the sysop's DOOR.DEF and profiles kept" second_install
  check "purge leaves /srv/vormica and the vormica user and group, and takes the rest" purge_keeps
  restore_machine
  trap cleanup EXIT
else
  echo "skip   the package installed on this machine (not run: $why)"
  not_run=$((not_run + 1))
fi

echo "packaging: $passed passed, $failed failed, $not_run not run"
[ "$failed" -eq 0 ]
