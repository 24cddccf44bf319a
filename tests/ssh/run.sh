#!/usr/bin/env bash
# Callers over a real OpenSSH: an sshd of the test's own (its config file, host key and a
# loopback port) with the drop-in `vormica ssh-config` writes through packaging/vormica-ssh-setup,
# an ssh client in a tmux window under a UTF-8 locale, and tcpdump on lo. Needs root (it makes
# three accounts and removes them); without root or the packages every check is "not run".
# Ends with "ssh: N passed, M failed, K not run"; exit status 1 when a check failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
work=$(mktemp -d /tmp/vormica-ssh-test.XXXXXX)
source tests/packaging/lib.sh
door_built=${VORMICA_DOOR:-$repo/build/vormica}
# Below the kernel's ephemeral range (32768 up), so that no connection made meanwhile (the
# tests beside this one make many) can hold the port.
port=${VORMICA_SSH_TEST_PORT:-26722}
telnet_port=$((port + 1))
door_user=vmsshtest
signin=vmsshtest-in
keys=vmsshtest-key
pass="Sekrit-Pass-4321"
tmux_=(env LC_ALL=C.UTF-8 tmux -L "vormica-ssh-test-$$" -f /dev/null)
pids=()
bin=""

cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  "${tmux_[@]}" kill-server 2>/dev/null
  for a in "$signin" "$keys" "$door_user"; do
    [ -n "${made_accounts:-}" ] && userdel "$a" 2>/dev/null
  done
  [ -n "$bin" ] && rm -rf "$bin"
  rm -rf "$work"
}
trap cleanup EXIT

prerequisites() {
  [ "$(id -u)" = 0 ] || { echo "needs root (it makes accounts)"; return 77; }
  [ -x "$door_built" ] || { echo "no door at $door_built (build it first)"; return 77; }
  local want=()
  command -v sshd >/dev/null || [ -x /usr/sbin/sshd ] || want+=(openssh-server)
  command -v ssh >/dev/null || want+=(openssh-client)
  command -v tmux >/dev/null || want+=(tmux)
  command -v tcpdump >/dev/null || want+=(tcpdump)
  command -v socat >/dev/null || want+=(socat)
  if [ ${#want[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${want[@]}" >"$work/apt.log" 2>&1 ||
      { apt-get update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y "${want[@]}" >>"$work/apt.log" 2>&1; } ||
      { echo "cannot install ${want[*]}"; return 77; }
  fi
  return 0
}
ready=0
prerequisites >"$work/pre.log" 2>&1 && ready=1
not_ready() { echo "$(tail -1 "$work/pre.log")"; return 77; }
sshd=/usr/sbin/sshd

# ---- Without sshd: what the commands refuse and what check says ----
refuses_unsafe_words() {
  local bad
  mkdir -p "$work/safe"
  for bad in "$work/a b" "$work/a;b" "$work/a%u" "$work/a'b" "$work/a\$b"; do
    mkdir -p "$bad"
    out=$("$door_built" ssh-config -C "$bad" 2>"$work/err") && { echo "took $bad"; return 1; }
    [ -z "$out" ] && grep -q "would not take" "$work/err" || { echo "$bad: $out"; cat "$work/err"; return 1; }
  done
  for args in "--accounts a;b k" "--door-user root%u" "--program vormica" "--listen 127.0.0.1;x"; do
    "$door_built" ssh-config -C "$work/safe" $args >"$work/out" 2>&1 && { echo "took $args"; return 1; }
  done
  "$door_built" ssh-config -C "$work/safe" --port 22 >"$work/out" 2>&1; [ $? = 2 ] || return 1
  "$door_built" ssh-config -C "$work/safe" --port 2200 | grep -qx "Port 2200" || return 1
  # ssh-keys answers only for the account it is given, and never fails sshd's call.
  [ -z "$("$door_built" ssh-keys -C "$work/safe" --for vormica-key root ssh-ed25519 AAAA)" ] || return 1
}
[ -x "$door_built" ] && check "ssh-config refuses words sshd or a shell would read; ssh-keys answers its account only" refuses_unsafe_words

front_end_in_check() {
  local c=$work/check-dir
  mkdir -p "$c" && cp packaging/DOOR.DEF "$c/"
  env -u VORMICA_TELNET SSH_CONNECTION="192.0.2.7 5000 127.0.0.1 22" LANG=C.UTF-8 \
    "$door_built" -C "$c" check auto >"$work/c1" || { cat "$work/c1"; return 1; }
  contains "$work/c1" "front end: SSH" && contains "$work/c1" "the caller's locale" || return 1
  VORMICA_TELNET=1 SOCAT_PEERADDR=203.0.113.9 "$door_built" -C "$c" check auto >"$work/c2"
  contains "$work/c2" "warning: the sign-in takes passwords over telnet, in clear from 203.0.113.9" || return 1
  VORMICA_TELNET=1 SOCAT_PEERADDR=192.168.1.20 "$door_built" -C "$c" check auto >"$work/c4"
  contains "$work/c4" "front end: telnet from 192.168.1.20 (a local network)" &&
    ! grep -q "in clear" "$work/c4" || { cat "$work/c4"; return 1; }
  VORMICA_TELNET=1 SOCAT_PEERADDR=127.0.0.1 "$door_built" -C "$c" check auto >"$work/c3"
  contains "$work/c3" "front end: a web bridge or telnet from 127.0.0.1" &&
    ! grep -q "in clear" "$work/c3" || { cat "$work/c3"; return 1; }
}
[ -x "$door_built" ] && check "vormica check names the front end and warns of passwords over telnet" front_end_in_check

# ---- The set-up ----
setup() {
  [ $ready = 1 ] || not_ready
  mkdir -p /run/sshd
  # sshd runs AuthorizedKeysCommand only from a path whose every directory is root's and
  # writable by no one else: a copy of the door in one.
  bin=$(mktemp -d /run/vormica-ssh-bin.XXXXXX) && chmod 755 "$bin" &&
    cp "$door_built" "$bin/vormica" && chmod 755 "$bin/vormica" || return 1
  dir=$work/door
  mkdir -p "$dir" && chmod 755 "$work" && cp packaging/DOOR.DEF "$dir/" || return 1
  for a in "$signin" "$keys" "$door_user"; do userdel "$a" 2>/dev/null; done
  groupdel "$door_user" 2>/dev/null
  useradd --system --user-group --no-create-home --home-dir "$dir" --shell /usr/sbin/nologin "$door_user" || return 1
  made_accounts=1
  chown -R "$door_user:$door_user" "$dir" && chmod 750 "$dir" || return 1
  VORMICA_SSH_SIGNIN=$signin VORMICA_SSH_KEYS=$keys VORMICA_SSH_CONF=$work/vormica.conf \
    VORMICA_DOOR=$bin/vormica sh packaging/vormica-ssh-setup "$dir" "$port" || return 1
  [ "$(getent shadow "$signin" | cut -d: -f2)" = "" ] || { echo "$signin has a password"; return 1; }
  [ "$(id -u "$keys")" = "$(id -u "$door_user")" ] || return 1
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" </dev/null || return 1
  { echo "ListenAddress 127.0.0.1:$port"
    echo "HostKey $work/host_key"
    echo "PidFile none"
    echo "LogLevel VERBOSE"
    echo "Include $work/vormica.conf"; } >"$work/sshd.conf"
  "$sshd" -t -f "$work/sshd.conf" || return 1
}
check "packaging/vormica-ssh-setup makes the accounts and a drop-in sshd -t accepts" setup

# The machine's own sshd_config with the drop-in included: root and other accounts on port 22
# keep every setting they had; on the door's port only the door's accounts sign in.
others_keep_their_rules() {
  [ $ready = 1 ] && [ -f /etc/ssh/sshd_config ] || { echo "no /etc/ssh/sshd_config"; return 77; }
  mkdir -p "$work/with.d" "$work/without.d"
  cp "$work/vormica.conf" "$work/with.d/vormica.conf"
  for v in with without; do
    { echo "HostKey $work/host_key"
      sed -E "s|^[[:space:]]*Include[[:space:]]+/etc/ssh/sshd_config.d/\*\.conf|Include $work/$v.d/*.conf|I" /etc/ssh/sshd_config
      [ $v = with ] && grep -qi '^[[:space:]]*Include.*sshd_config.d' /etc/ssh/sshd_config ||
        [ $v = without ] || echo "Include $work/with.d/*.conf"; } >"$work/$v.conf"
  done
  "$sshd" -t -f "$work/with.conf" || return 1
  local who
  for who in "user=root,lport=22" "user=nobody,lport=22" "user=$door_user,lport=22"; do
    diff <("$sshd" -T -f "$work/without.conf" -C "$who,host=h,addr=192.0.2.1" | grep -Ev '^(port|listenaddress) ' | sort) \
         <("$sshd" -T -f "$work/with.conf" -C "$who,host=h,addr=192.0.2.1" | grep -Ev '^(port|listenaddress) ' | sort) ||
      { echo "$who differs with the drop-in"; return 1; }
  done
  "$sshd" -T -f "$work/with.conf" -C "user=root,lport=22,host=h,addr=192.0.2.1" | grep -x 'port 22' >/dev/null || { echo "port 22 is gone"; return 1; }
  "$sshd" -T -f "$work/with.conf" -C "user=root,lport=$port,host=h,addr=192.0.2.1" | grep -x 'denyusers \*' >/dev/null || return 1
  local t
  t=$("$sshd" -T -f "$work/with.conf" -C "user=$signin,lport=$port,host=h,addr=192.0.2.1")
  for want in "permitemptypasswords yes" "permittty yes" "allowtcpforwarding no" "x11forwarding no" \
    "allowagentforwarding no" "permittunnel no" "authorizedkeysfile none" "disableforwarding yes"; do
    grep -qx "$want" <<<"$t" || { echo "no '$want' for $signin on $port"; return 1; }
  done
  grep -q "^forcecommand cd $dir && exec $bin/vormica auto" <<<"$t" || return 1
  # On port 22 the door's accounts have no way in: no empty password, no key.
  t=$("$sshd" -T -f "$work/with.conf" -C "user=$signin,lport=22,host=h,addr=192.0.2.1")
  grep -qx "permitemptypasswords no" <<<"$t" && grep -qx "authorizedkeyscommand none" <<<"$t"
}
check "with the machine's sshd_config, root and other accounts keep their rules" others_keep_their_rules

start_sshd() {
  [ -f "$work/sshd.conf" ] || return 77
  "$sshd" -D -f "$work/sshd.conf" -E "$work/sshd.log" &
  pids+=($!)
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && sshd_up=1 && return 0
    sleep 0.1
  done
  cat "$work/sshd.log"
  return 1
}
sshd_up=0
check "sshd serves the drop-in on a loopback port" start_sshd

ssh_opts=(-F /dev/null -p "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
  -o LogLevel=ERROR -o BatchMode=no -o KbdInteractiveAuthentication=no -o PasswordAuthentication=no)

# ---- A caller over SSH ----
shows() { "${tmux_[@]}" capture-pane -p -t "$1" 2>/dev/null | grep -qF -- "$2"; }
wait_for() {  # wait_for WINDOW TEXT [TENTHS]
  for _ in $(seq "${3:-100}"); do shows "$1" "$2" && return 0; sleep 0.1; done
  echo "never showed '$2':"; "${tmux_[@]}" capture-pane -p -t "$1"; return 1
}
keys() { "${tmux_[@]}" send-keys -t "$1" "${@:2}"; }
typed() { "${tmux_[@]}" send-keys -t "$1" -l "$2"; "${tmux_[@]}" send-keys -t "$1" Enter; }

utf8_caller() {
  [ $sshd_up = 1 ] || return 77
  tcpdump -i lo -U -w "$work/ssh.pcap" "tcp port $port" >"$work/tcpdump.log" 2>&1 &
  pids+=($!)
  sleep 1
  "${tmux_[@]}" new-session -d -x 100 -y 30 -s caller \
    "env LANG=C.UTF-8 ssh ${ssh_opts[*]} -o PubkeyAuthentication=no -o SendEnv=LANG -tt $signin@127.0.0.1; sleep 30" || return 1
  wait_for caller "ENTER YOUR FIRST AND LAST NAME:" || return 1
  typed caller "Jürgen Müller"
  wait_for caller "NEW PASSWORD:" && typed caller "$pass" &&
    wait_for caller "PASSWORD AGAIN:" && typed caller "$pass" &&
    wait_for caller "Use COLOR (Y/N)?" && typed caller Y &&
    wait_for caller "PRESS <ENTER> TO CONTINUE" && keys caller Enter &&
    wait_for caller "Select a Letter:" && typed caller A &&
    wait_for caller "What is Your Sex" && typed caller "M;2;Y;Y;N;S;Y;N;Y;3;1;2;S;S;N;Y;N" &&
    wait_for caller "here's what you entered..." || return 1
  keys caller Enter
  wait_for caller "Select a Letter:" && typed caller D || return 1
  for _ in $(seq 50); do grep -q "Müller\|M.ller" "$dir/vormica.log" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null
  local log
  log=$(tail -1 "$dir/vormica.log")
  echo "$log"
  grep -q 'charset=UTF-8 charset_from="the caller.s locale"' <<<"$log" &&
    grep -q "rows=30 cols=100" <<<"$log" || return 1
  # Where the door logs the caller's address, it is the SSH client's.
  if grep -q " address=" <<<"$log"; then
    grep -q ' address="\?127\.0\.0\.1' <<<"$log" || { echo "the address is not the client's"; return 1; }
  fi
  # The name typed in UTF-8 is the caller's name as typed (the log writes it in UTF-8).
  grep -q 'caller="Jürgen Müller"' <<<"$log" || { cat -A <<<"$log"; return 1; }
  # The record keeps it in the door's code page (ü is 0x81), not as the UTF-8 bytes.
  grep -rq "J"$'\x81'"rgen M"$'\x81'"ller" "$dir/vormica.callers.d/names" ||
    { grep -r . "$dir/vormica.callers.d/names" | cat -A; return 1; }
  ! grep -rq $'\xc3\xbc' "$dir/vormica.callers.d/names" || { echo "UTF-8 bytes stored raw"; return 1; }
  ls "$dir"/*.DAT >/dev/null || { ls -l "$dir"; return 1; }
}
check "a UTF-8 caller over SSH registers, saves a profile; the log shows UTF-8 and the window" utf8_caller

no_password_on_the_wire() {
  [ -s "$work/ssh.pcap" ] || return 77
  [ "$(stat -c %s "$work/ssh.pcap")" -gt 2000 ] || { echo "the capture is empty"; return 1; }
  ! grep -aqF "$pass" "$work/ssh.pcap" || { echo "the password crossed SSH in clear"; return 1; }
}
check "the SSH capture holds no password byte" no_password_on_the_wire

telnet_shows_it() {
  [ $ready = 1 ] || not_ready
  local tdir=$work/telnet
  mkdir -p "$tdir" && cp packaging/DOOR.DEF "$tdir/"
  VORMICA_DIR=$tdir VORMICA_PORT=$telnet_port VORMICA_BIND=127.0.0.1 VORMICA_DOOR=$door_built \
    sh packaging/vormica-socat &
  pids+=($!)
  tcpdump -i lo -U -w "$work/telnet.pcap" "tcp port $telnet_port" >"$work/tcpdump2.log" 2>&1 &
  pids+=($!)
  local tcpd=$!
  sleep 1
  kill -0 "$tcpd" 2>/dev/null || { echo "tcpdump cannot capture on lo here"; return 77; }
  { exec 3<>/dev/tcp/127.0.0.1/$telnet_port; } 2>/dev/null || return 1
  for line in "Tel Caller" "$pass" "$pass" "N"; do sleep 0.7; printf '%s\r' "$line" >&3; done
  sleep 1
  exec 3>&-
  sleep 0.5
  kill "$tcpd"; wait "$tcpd" 2>/dev/null
  grep -aqF "$pass" "$work/telnet.pcap" || { echo "the telnet capture has no password"; return 1; }
}
check "the same capture of a telnet call holds the password" telnet_shows_it

# ---- Keys ----
ssh-keygen -q -t ed25519 -N '' -f "$work/caller_key" </dev/null 2>/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$work/other_key" </dev/null 2>/dev/null
key_call() {  # key_call KEYFILE WINDOW: a call to the key account with that key only
  "${tmux_[@]}" new-session -d -x 80 -y 25 -s "$2" \
    "ssh ${ssh_opts[*]} -o IdentitiesOnly=yes -i $1 -tt $keys@127.0.0.1 2>&1; echo ssh-ended-\$?; sleep 30"
}
added_key_signs_in() {
  [ $sshd_up = 1 ] || return 77
  local out status=0
  out=$("$bin/vormica" -C "$dir" callers --add-key "Jürgen Müller" "$work/caller_key.pub" 2>&1) || status=$?
  if [ $status = 2 ] || grep -q "usage:" <<<"$out"; then
    echo "vormica callers --add-key is not in this build"; return 77
  fi
  [ $status = 0 ] || { echo "$out"; return 1; }
  chown -R "$door_user:$door_user" "$dir"
  key_call "$work/caller_key" known
  wait_for known "Use COLOR (Y/N)?" || return 1
  ! shows known "ENTER YOUR FIRST AND LAST NAME" || return 1
  typed known N
}
check "a key added signs its caller in with nothing asked" added_key_signs_in

other_key_refused() {
  [ $sshd_up = 1 ] || return 77
  key_call "$work/other_key" unknown
  wait_for unknown "ssh-ended-255" || return 1
  shows unknown "Permission denied" || return 1
  ! shows unknown "ENTER YOUR FIRST" && ! shows unknown "Use COLOR"
}
check "a key not added does not reach the door" other_key_refused

# ---- Forwarding ----
forwarding_refused() {
  [ $sshd_up = 1 ] || return 77
  local fwd=$((port + 2)) socks=$((port + 3))
  # -R: the server says no.
  timeout 20 ssh "${ssh_opts[@]}" -o PubkeyAuthentication=no -o ExitOnForwardFailure=yes -N \
    -R "127.0.0.1:$((port + 4)):127.0.0.1:$port" "$signin@127.0.0.1" >"$work/r.log" 2>&1
  grep -qi "forwarding failed" "$work/r.log" || { cat "$work/r.log"; echo "-R was not refused"; return 1; }
  # -L and -D: the client listens, the server opens no channel.
  ssh -o LogLevel=INFO "${ssh_opts[@]}" -o PubkeyAuthentication=no -N -L "$fwd:127.0.0.1:$port" \
    -D "$socks" "$signin@127.0.0.1" >"$work/l.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$socks) 2>/dev/null && break; sleep 0.1; done
  local got
  got=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$fwd; head -c 7 <&3" 2>/dev/null)
  [ "$got" != "SSH-2.0" ] || { echo "-L reached the server's port"; return 1; }
  # SOCKS4 CONNECT to 127.0.0.1:$port; 0x5a would be granted.
  got=$(timeout 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$socks
    printf '\\x04\\x01\\x$(printf %02x $((port >> 8)))\\x$(printf %02x $((port & 255)))\\x7f\\x00\\x00\\x01\\x00' >&3
    head -c 8 <&3 | od -An -tx1" 2>/dev/null)
  ! grep -q "^ *00 5a" <<<"$got" || { echo "-D was granted"; return 1; }
  sleep 0.5
  [ "$(grep -c "administratively prohibited" "$work/l.log")" -ge 1 ] || { cat "$work/l.log"; return 1; }
}
check "forwarding (-L, -R, -D) is refused" forwarding_refused

echo "ssh: $passed passed, $failed failed, $not_run not run"
[ "$failed" -eq 0 ]
