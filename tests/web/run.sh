#!/usr/bin/env bash
# The web page: scripts/demo-web.sh serves it on a loopback port with the door behind it, and
# Debian's headless Chromium, driven by playwright-core (from npm, into a directory of the
# test's own), is a caller. Without Chromium, websockify or npm the checks are "not run".
# Ends with "web: N passed, M failed, K not run"; exit status 1 when a check failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d /tmp/vormica-web-test.XXXXXX)
source tests/packaging/lib.sh
# Below the kernel's ephemeral range, as the SSH test's.
port=${VORMICA_WEB_TEST_PORT:-26823}
playwright_version=1.49.1
pass="Browser-Pass-9876"
demo_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

prerequisites() {
  local want=()
  command -v websockify >/dev/null || want+=(websockify)
  command -v chromium-headless-shell >/dev/null || want+=(chromium-headless-shell)
  command -v npm >/dev/null || want+=(npm)
  command -v socat >/dev/null || want+=(socat)
  if [ ${#want[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || { echo "needs ${want[*]} (install them as root)"; return 77; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${want[@]}" >"$work/apt.log" 2>&1 ||
      { apt-get update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y "${want[@]}" >>"$work/apt.log" 2>&1; } ||
      { echo "cannot install ${want[*]}"; return 77; }
  fi
  mkdir -p "$work/npm"
  npm install --silent --no-save --no-audit --no-fund --prefix "$work/npm" \
    "playwright-core@$playwright_version" >"$work/npm.log" 2>&1 ||
    { echo "cannot install playwright-core from npm"; return 77; }
}
ready=0
prerequisites >"$work/pre.log" 2>&1 && ready=1

dir=$work/door
serve() {
  [ $ready = 1 ] || { tail -1 "$work/pre.log"; return 77; }
  mkdir -p "$dir" && cp packaging/DOOR.DEF "$dir/"
  # A profile of line art in the door's code page, and a listing of many pages.
  { printf 'Data Profile for Long Lister\r\n\xc9\xcd\xcd\xbb \xb0\xb1\xb2\xdb \xc8\xcd\xcd\xbc\r\n'
    for i in $(seq 200); do printf 'L%d\r\n' "$i"; done; } >"$dir/LONG.DAT"
  VORMICA_DEMO_DIR=$dir VORMICA_WEB_PORT=$port VORMICA_NPM_DIR=$work/npm-web \
    setsid bash scripts/demo-web.sh >"$work/demo.log" 2>&1 &
  demo_pid=$!
  for _ in $(seq 600); do
    grep -q "Serving the page" "$work/demo.log" && (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && served=1 && return 0
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.5
  done
  cat "$work/demo.log"
  return 1
}
served=0
check "scripts/demo-web.sh serves the page on a loopback port" serve

browser_call() {
  [ $served = 1 ] || return 77
  NODE_PATH=$work/npm/node_modules timeout 120 node tests/web/browser.js "http://127.0.0.1:$port/" \
    "$(command -v chromium-headless-shell)" "$pass" >"$work/seen.json" 2>"$work/browser.log"
  local status=$?
  cat "$work/seen.json" "$work/browser.log"
  [ $status = 0 ] || return 1
  local seen rows cols resized first second
  seen=$(cat "$work/seen.json")
  field() { grep -o "\"$1\":[a-z0-9]*" <<<"$seen" | cut -d: -f2; }
  rows=$(field rows) cols=$(field cols) resized=$(field resized_rows)
  first=$(field first) second=$(field second)
  [ "$(field menu)" = true ] || { echo "the menu never came"; return 1; }
  [ "$(field art)" = true ] || { echo "the CP437 art did not show as its glyphs"; return 1; }
  # The next page after the resize has the new window's rows less the prompt's.
  [ $((second - first)) = $((resized - 1)) ] ||
    { echo "after the resize to $resized rows the page was $((second - first)) lines"; return 1; }
  for _ in $(seq 50); do grep -q "Weißmann\|Wei" "$dir/vormica.log" 2>/dev/null && break; sleep 0.2; done
  local log
  log=$(tail -1 "$dir/vormica.log")
  echo "$log"
  grep -q "charset=UTF-8" <<<"$log" && grep -q "rows=$resized cols=$cols size_from=\"telnet NAWS\"" <<<"$log" ||
    { echo "the log does not show UTF-8 and the browser's $resized x $cols"; return 1; }
  grep -q 'caller="Zoë Weißmann"' <<<"$log" || { cat -A <<<"$log"; return 1; }
}
check "a caller in Chromium registers, reaches the menu, sees CP437 art; resize and size reach the door" browser_call

echo "web: $passed passed, $failed failed, $not_run not run"
[ "$failed" -eq 0 ]
