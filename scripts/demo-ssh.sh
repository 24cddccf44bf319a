#!/usr/bin/env bash
# Builds the door and serves it over SSH on 127.0.0.1 port 2222 (VORMICA_SSH_PORT) with an
# sshd of its own (its config and host key in a temporary directory; the machine's sshd is
# not touched), as packaging/vormica-ssh-setup sets it up: `ssh -p 2222 vormica-ssh@127.0.0.1`
# signs in at the door. Needs root: it makes the accounts vormica-demo (owning the working
# directory), vormica-ssh and vormica-key, and removes the ones it made when stopped (Ctrl-C
# or SIGTERM). The working directory is /tmp/vormica-ssh-demo (VORMICA_DEMO_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "demo-ssh.sh: run it as root (it makes the door's SSH accounts)" >&2; exit 1; }
bash scripts/deps.sh openssh-server openssh-client adduser
cmake -S . -B build -DVORMICA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vormica
dir="${VORMICA_DEMO_DIR:-/tmp/vormica-ssh-demo}"
port="${VORMICA_SSH_PORT:-2222}"
signin=vormica-ssh keys=vormica-key owner=vormica-demo
tmp=$(mktemp -d /run/vormica-ssh-demo.XXXXXX)  # root's alone: sshd runs ssh-keys from here
made=()
stop() {
  [ -n "${sshd_pid:-}" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
  for a in "${made[@]}"; do userdel "$a" 2>/dev/null || true; done
  for a in "${made[@]}"; do [ "$a" = "$owner" ] && groupdel "$owner" 2>/dev/null; done
  rm -rf "$tmp"
  return 0
}
trap stop EXIT
trap 'exit 0' INT TERM
for a in "$owner" "$signin" "$keys"; do getent passwd "$a" >/dev/null || made+=("$a"); done
getent passwd "$owner" >/dev/null ||
  useradd --system --user-group --no-create-home --home-dir "$dir" --shell /usr/sbin/nologin "$owner"
mkdir -p "$dir"
cp -n packaging/DOOR.DEF "$dir"/ 2>/dev/null || true
chown -R "$(id -u "$owner"):$(id -g "$owner")" "$dir"
chmod 750 "$dir"
chmod 755 "$tmp"
install -m 755 build/vormica "$tmp/vormica"
VORMICA_SSH_SIGNIN=$signin VORMICA_SSH_KEYS=$keys VORMICA_SSH_CONF="$tmp/vormica.conf" \
  VORMICA_DOOR="$tmp/vormica" sh packaging/vormica-ssh-setup "$dir" "$port" >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key" </dev/null
mkdir -p /run/sshd
cat >"$tmp/sshd.conf" <<CONF
ListenAddress 127.0.0.1:$port
HostKey $tmp/host_key
PidFile none
Include $tmp/vormica.conf
CONF
/usr/sbin/sshd -t -f "$tmp/sshd.conf"
/usr/sbin/sshd -D -e -f "$tmp/sshd.conf" 2>"$dir/sshd.log" &
sshd_pid=$!
echo "Serving the door over SSH on 127.0.0.1 port $port:"
echo "  ssh -p $port $signin@127.0.0.1     (the door's sign-in: no SSH password)"
echo "  ssh -p $port $keys@127.0.0.1     (a key added with: $tmp/vormica -C $dir callers --add-key NAME FILE)"
echo "Profile files go to $dir, sshd's log to $dir/sshd.log. Ctrl-C stops."
wait "$sshd_pid"
