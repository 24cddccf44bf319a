#!/usr/bin/env bash
# The test command. Builds the door and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test in one ctest run (the end-to-end and
# reliability tests twice: against that build and against the optimised build/vormica, side
# by side). Beside the builds and ctest run the fuzz targets, the Debian package and the
# release archives (they build their own), and beside ctest the GlusterFS volume, SSH and the
# web page, each into its own log, printed in turn at the end.
#   scripts/test.sh           everything (installs what it needs when root)
#   scripts/test.sh --quick   the layer check, the format, the build and the tests that need
#                             no door process (ctest label "unit")
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
started=$SECONDS
bash scripts/deps.sh
if [ "$quick" -eq 0 ]; then
  # Everything the later phases install, up front: they run side by side, and only one
  # process at a time can hold dpkg's lock. A group that cannot be installed is said not run
  # by the phase that needs it.
  for group in "lintian strace qemu-user-static adduser python3" "glusterfs-server glusterfs-client" \
    "g++-aarch64-linux-gnu g++-arm-linux-gnueabihf" "openssh-server openssh-client tcpdump" \
    "websockify chromium-headless-shell"; do
    # shellcheck disable=SC2086
    bash scripts/deps.sh $group >/dev/null 2>&1 || echo "deps: not installed: $group"
  done
  bash scripts/deps.sh clang >/dev/null 2>&1 || true
  # npm comes with Node.js where the machine has it; Debian's own package otherwise.
  command -v npm >/dev/null || bash scripts/deps.sh npm >/dev/null 2>&1 || echo "deps: not installed: npm"
  # The release's foreign architectures' package lists, before anything runs side by side.
  if [ "$(id -u)" -eq 0 ] && command -v aarch64-linux-gnu-g++ >/dev/null; then
    added=""
    for a in arm64 armhf; do
      dpkg --print-foreign-architectures | grep -qx "$a" || { dpkg --add-architecture "$a"; added=1; }
    done
    [ -z "$added" ] || apt-get update -qq || true
  fi
fi
# The folders of src/ include each other only downwards; the check's own test first.
bash tests/layers/check_layers_test.sh
bash scripts/check_layers.sh
# The source keeps the house format (.clang-format, Debian's clang-format 14).
if command -v clang-format >/dev/null; then
  clang-format --dry-run --Werror src/*/*.cpp src/*/*.h src/main.cpp
  echo "format: src/ as .clang-format has it"
else
  echo "format: not checked (clang-format is not installed)"
fi
# The phases that build what they need themselves start now, side by side with the builds and
# ctest: the fuzz targets, the Debian package and the release archives. Each writes its own
# log; the logs are printed in turn at the end, and the command fails if any phase failed.
logs=$(mktemp -d /tmp/vormica-test-XXXXXX)
# A build that fails ends the command: the phases still running go with it.
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$logs"' EXIT
phase() {  # phase NAME COMMAND...: runs in the background, its status in $logs/NAME.status
  local name=$1
  shift
  ( set +e; "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.status" ) &
}
fuzz() {
  # Every fuzz target for 15 seconds on its seed corpus (needs clang's libFuzzer).
  if ! command -v clang >/dev/null; then
    echo "fuzz: skipped (clang is not installed)"
    return 0
  fi
  local status=0
  bash fuzz/run.sh 15 build-fuzz || status=$?
  if [ "$status" -eq 3 ]; then
    echo "fuzz: skipped (clang's libFuzzer is not available)"
    return 0
  fi
  return "$status"
}
phases=()
if [ "$quick" -eq 0 ]; then
  phase fuzz fuzz
  # The Debian package, configures without GoogleTest or libtelnet, the installed door, the
  # units and the one-door recipes (the only phase that takes dpkg's lock).
  phase packaging bash tests/packaging/run.sh
  # The release archives from two fresh clones (qemu-user-static runs the arm doors; without
  # it, and without lintian or strace, those checks are counted as not run).
  phase release bash tests/release/run.sh
  phases+=(fuzz packaging release)
fi
# The optimised door at build/vormica, as boards and benchmarks run it; the test build runs
# its end-to-end tests against it too.
cmake -S . -B build -DVORMICA_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target vormica
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DVORMICA_SANITIZE=ON \
  -DVORMICA_OPTIMISED_DOOR="$PWD/build/vormica" >/dev/null
cmake --build build-test -j"$(nproc)"
if [ "$quick" -eq 1 ]; then
  ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300 -L unit
  echo "test: quick run in $((SECONDS - started)) s"
  exit 0
fi
# The phases that run the doors just built, side by side with ctest: two machines sharing a
# GlusterFS volume (needs root and FUSE), callers over a real OpenSSH, and from a web page in
# headless Chromium (each says what it could not run).
phase gluster env VORMICA_DOOR="$PWD/build/vormica" bash tests/gluster/run.sh
phase ssh env VORMICA_DOOR="$PWD/build/vormica" bash tests/ssh/run.sh
phase web bash tests/web/run.sh
phases+=(gluster ssh web)
ctest_status=0
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300 || ctest_status=$?
echo "test: the builds and ctest in $((SECONDS - started)) s"

status=$ctest_status
[ "$status" -eq 0 ] || echo "test: ctest failed (status $status)"
for name in "${phases[@]}"; do
  while [ ! -f "$logs/$name.status" ]; do sleep 1; done
  cat "$logs/$name.log"
  s=$(cat "$logs/$name.status")
  [ "$s" -eq 0 ] || { echo "test: the $name phase failed (status $s)"; status=1; }
done
wait
echo "test: everything in $((SECONDS - started)) s"
exit "$status"
