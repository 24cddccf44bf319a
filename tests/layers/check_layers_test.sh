#!/usr/bin/env bash
# Runs scripts/check_layers.sh on small trees made here: a clean layout passes; an include
# upwards, one between folders of the same rank, one of an unknown folder and a folder the
# table does not know each fail, naming the offending line.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_layers.sh"
tmp="$(mktemp -d /tmp/vormica-layers-XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0

# A clean tree: every folder of the table, each including the one below, main.cpp all of them,
# and includes that are not looked at (angle brackets, a file beside this one).
clean_tree() {
  local root="$1" prev=""
  for f in base platform record terminal sysop dropfiles profiles door cli; do
    mkdir -p "$root/$f"
    {
      echo "#pragma once"
      echo "#include <door/anything.h>"
      echo "#include \"local.h\""
      echo "#include \"$f/other.h\""
      [ -n "$prev" ] && echo "#include \"$prev/$prev.h\""
    } >"$root/$f/$f.h"
    [ "$f" = sysop ] || [ "$f" = dropfiles ] || prev="$f"
  done
  echo '#include "terminal/terminal.h"' >>"$root/profiles/profiles.h"
  echo '#include "dropfiles/dropfiles.h"' >>"$root/profiles/profiles.h"
  echo '#include "sysop/sysop.h"' >>"$root/profiles/profiles.h"
  mkdir -p "$root/door/inner"
  echo '#include "base/base.h"' >"$root/door/inner/deep.cpp"
  printf '#include "cli/cli.h"\n#include "base/base.h"\n' >"$root/main.cpp"
}

# expect NAME STATUS WANTED-LINE...: the check on $tmp/NAME exits STATUS and prints each line.
expect() {
  local name="$1" want_status="$2"
  shift 2
  local out status
  out="$(bash "$check" "$tmp/$name" 2>&1)"
  status=$?
  local ok=1
  [ "$status" -eq "$want_status" ] || ok=0
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$out" || ok=0
  done
  if [ "$ok" -eq 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name (status $status, wanted $want_status)"
    echo "$out" | sed 's/^/  | /'
  fi
}

clean_tree "$tmp/clean"
expect clean 0 "layers: ok (11 files)"

clean_tree "$tmp/upward"
echo '#include "door/y.h"' >>"$tmp/upward/base/base.h"
expect upward 1 "$tmp/upward/base/base.h:5: includes \"door/y.h\" from layer above"

clean_tree "$tmp/same_rank"
printf '// the sysop keys\n#include "dropfiles/dropfiles.h"\n' >"$tmp/same_rank/sysop/keys.cpp"
expect same_rank 1 "$tmp/same_rank/sysop/keys.cpp:2: includes \"dropfiles/dropfiles.h\" from layer above"

clean_tree "$tmp/unknown"
mkdir -p "$tmp/unknown/session"
echo '#include "session/session.h"' >"$tmp/unknown/session/session.cpp"
echo '  #  include "session/session.h"' >>"$tmp/unknown/door/door.h"
expect unknown 1 "$tmp/unknown/session/: folder not in the layer table" \
  "$tmp/unknown/door/door.h:6: includes \"session/session.h\" from a folder not in the layer table"

# A failing tree gets no ok line.
if bash "$check" "$tmp/upward" 2>&1 | grep -q '^layers: ok'; then
  failed=$((failed + 1))
  echo "FAILED: a failing tree also printed the ok line"
else
  passed=$((passed + 1))
fi

echo "layers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
