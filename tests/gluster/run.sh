#!/usr/bin/env bash
# Doors on two machines sharing one profile directory on GlusterFS. Makes a replica-2 volume on
# two bricks in a temporary directory (on this machine's own name, which is loopback), mounts it
# twice (the two machines), and runs tests/gluster's tests against the two mounts: rounds of
# saves and deletes from both at once, one brick killed, one machine's client killed in the
# middle of saves. Everything is torn down after, on failure too. Without root or FUSE it says
# the test was not run. Knobs: GLUSTER_OPTIONS ("required": the options the README asks for,
# "default": none, "db": group db-workload), GLUSTER_MOUNT_OPTIONS (for both mounts),
# GLUSTER_FILTER (which tests), GLUSTER_COMMAND (run in place of the tests, given the two
# directories), VORMICA_DOOR (the door to run; the test tree's by default).
set -uo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
tests=${GLUSTER_TESTS:-$src/build-test/test_gluster}

not_run() {
  echo "gluster: not run ($1)"
  exit 0
}
[ "$(id -u)" -eq 0 ] || not_run "needs root to start glusterd and mount"
[ -c /dev/fuse ] || not_run "no /dev/fuse"
bash scripts/deps.sh glusterfs-server glusterfs-client >/dev/null || not_run "glusterfs-server and glusterfs-client are not installed"
[ -x "$tests" ] || [ -n "${GLUSTER_COMMAND:-}" ] || { echo "gluster: $tests is not built"; exit 1; }

host=$(hostname)
getent hosts "$host" | grep -q '^127\.' || not_run "this machine's name $host is not on loopback"
work=$(mktemp -d /tmp/vormica-gluster-XXXXXX)
vol=vormica$$
started_glusterd=""
mounted=()
volume_made=""
cleanup() {
  for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null; done
  if [ -n "$volume_made" ]; then
    timeout 60 gluster --mode=script volume stop "$vol" force >/dev/null 2>&1
    timeout 60 gluster --mode=script volume delete "$vol" >/dev/null 2>&1
  fi
  # The self-heal daemon this volume started, then glusterd when this script started it.
  local shd=/var/run/gluster/shd/$vol/$vol-shd.pid
  [ -f "$shd" ] && kill "$(cat "$shd")" 2>/dev/null
  if [ -n "$started_glusterd" ] && [ -f "$work/glusterd.pid" ]; then
    kill "$(cat "$work/glusterd.pid")" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if ! pgrep -x glusterd >/dev/null; then
  glusterd -p "$work/glusterd.pid" --log-file="$work/glusterd.log" || { echo "gluster: glusterd did not start"; exit 1; }
  started_glusterd=1
  for _ in $(seq 50); do gluster --mode=script volume list >/dev/null 2>&1 && break; sleep 0.2; done
fi
mkdir -p "$work/brick1" "$work/brick2" "$work/a" "$work/b"
gluster --mode=script volume create "$vol" replica 2 "$host:$work/brick1" "$host:$work/brick2" force >/dev/null ||
  { echo "gluster: the volume could not be made"; exit 1; }
volume_made=1
case ${GLUSTER_OPTIONS:-required} in
  required)
    gluster --mode=script volume set "$vol" performance.quick-read off >/dev/null &&
      gluster --mode=script volume set "$vol" performance.stat-prefetch off >/dev/null &&
      gluster --mode=script volume set "$vol" performance.open-behind off >/dev/null ;;
  db) gluster --mode=script volume set "$vol" group db-workload >/dev/null ;;
  default) true ;;
esac || { echo "gluster: the volume's options could not be set"; exit 1; }
gluster --mode=script volume start "$vol" >/dev/null || { echo "gluster: the volume did not start"; exit 1; }
mount_options=${GLUSTER_MOUNT_OPTIONS-attribute-timeout=0,entry-timeout=0}
for m in a b; do
  opts=()
  [ -n "$mount_options" ] && opts=(-o "$mount_options")
  timeout 60 mount -t glusterfs "${opts[@]}" "$host:/$vol" "$work/$m" || not_run "the volume could not be mounted (FUSE)"
  mounted+=("$work/$m")
done
mkdir "$work/a/doors"
for _ in $(seq 50); do [ -d "$work/b/doors" ] && break; sleep 0.1; done
client_b=$(pgrep -f -- "--volfile-id=/$vol $work/b\$" | head -1)
brick=$(cat /var/run/gluster/vols/"$vol"/*-brick2.pid 2>/dev/null | head -1)

if [ -n "${GLUSTER_COMMAND:-}" ]; then
  # Something else on the two machines' directories (bench/several_machines.sh): $1 and $2.
  timeout 900 bash -c "$GLUSTER_COMMAND" _ "$work/a/doors" "$work/b/doors"
  exit $?
fi
VORMICA_GLUSTER_DIRS="$work/a/doors:$work/b/doors" VORMICA_GLUSTER_CLIENT_B="$client_b" \
  VORMICA_GLUSTER_BRICK="$brick" timeout 600 "$tests" --gtest_filter="${GLUSTER_FILTER:-Gluster.*}"
status=$?
if [ "$status" -eq 0 ]; then echo "gluster: passed"; else echo "gluster: FAILED"; fi
exit "$status"
