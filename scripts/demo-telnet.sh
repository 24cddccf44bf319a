#!/usr/bin/env bash
# Builds the door and serves it behind the socat recipe on localhost port 2323 (loopback
# only), as a one-door system would: run `telnet localhost 2323` in other terminals, as many
# at once as you like. Ctrl-C stops it. The working directory is /tmp/vormica-telnet-demo
# (set VORMICA_DEMO_DIR to change it), where the profile files appear; VORMICA_PORT sets the
# port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh socat
cmake -S . -B build -DVORMICA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vormica
dir="${VORMICA_DEMO_DIR:-/tmp/vormica-telnet-demo}"
mkdir -p "$dir"
cp -n packaging/DOOR.DEF packaging/DOOR.SYS "$dir"/ 2>/dev/null || true
port="${VORMICA_PORT:-2323}"
echo "Serving the door on localhost port $port: run 'telnet localhost $port' in another terminal."
echo "Profile files go to $dir. Ctrl-C stops."
VORMICA_DIR="$dir" VORMICA_PORT="$port" VORMICA_BIND=127.0.0.1 VORMICA_DOOR="$PWD/build/vormica" \
  exec sh packaging/vormica-socat
