#!/usr/bin/env bash
# Saves per second of one caller's profile file: two machines of 16 nodes each sharing a
# GlusterFS volume (two mounts of a replica-2 volume on this machine, set up as the README
# asks, by tests/gluster/run.sh), against one machine on the local file system (16 and 32
# nodes); every node saves SAVES_EACH times (40: the runs stay short of the file's 1 MiB).
# Knobs: SAVES_EACH, DOOR (build/vormica).
set -euo pipefail
cd "$(dirname "$0")/.."
door=${DOOR:-$PWD/build/vormica}
saves=${SAVES_EACH:-40}
[ -x "$door" ] || { cmake -S . -B build -DVORMICA_TESTS=OFF >/dev/null && cmake --build build -j8 --target vormica >/dev/null; }
local_dir=$(mktemp -d /tmp/vormica-saves-XXXXXX)
trap 'rm -rf "$local_dir"' EXIT
echo "local ($(stat -f -c %T "$local_dir")), one machine:"
for n in 16 32; do
  mkdir -p "$local_dir/$n"
  python3 bench/saves.py rate "$door" "$saves" "$n" "$local_dir/$n"
done
echo "GlusterFS, two machines:"
GLUSTER_COMMAND="python3 bench/saves.py rate '$door' $saves 16 \"\$1\" \"\$2\"" bash tests/gluster/run.sh
