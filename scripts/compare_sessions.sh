#!/usr/bin/env bash
# Compares two builds of the door byte for byte over the sessions of record_sessions.py.
#   scripts/compare_sessions.sh OLD_BINARY NEW_BINARY
# Records both (in a temporary directory, or in KEEP_DIR/old and KEEP_DIR/new when KEEP_DIR
# is set) and compares every session's caller bytes, exit status, standard error and files.
# Exit 0 only when all are identical; otherwise it names each differing session and shows
# the first difference (the byte offset, and the readable form around it), and exits 1.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: compare_sessions.sh OLD_BINARY NEW_BINARY" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
if [ -n "${KEEP_DIR:-}" ]; then
  out="$KEEP_DIR"
  rm -rf "$out/old" "$out/new"
  mkdir -p "$out"
else
  out="$(mktemp -d /tmp/vormica-compare-XXXXXX)"
  trap 'rm -rf "$out"' EXIT
fi
python3 "$here/record_sessions.py" "$1" "$out/old"
python3 "$here/record_sessions.py" "$2" "$out/new"

differing=0
shown=0
total=0
while read -r name; do
  total=$((total + 1))
  same=1
  for part in status.txt line.bin stderr.txt files.txt; do
    a="$out/old/$name/$part" b="$out/new/$name/$part"
    if cmp -s "$a" "$b"; then
      continue
    fi
    same=0
    echo "$name: $part differs"
    if [ "$shown" -eq 0 ]; then
      shown=1
      cmp "$a" "$b" 2>&1 | sed 's/^/  /' || true
      [ "$part" = line.bin ] && part=line.txt
      diff -u --label "old/$name/$part" --label "new/$name/$part" "$out/old/$name/$part" \
        "$out/new/$name/$part" | head -n 40 || true
    fi
  done
  [ "$same" -eq 1 ] || differing=$((differing + 1))
done <"$out/old/sessions.txt"

if ! cmp -s "$out/old/sessions.txt" "$out/new/sessions.txt"; then
  echo "the two recordings hold different sessions"
  differing=$((differing + 1))
fi
if [ "$differing" -eq 0 ]; then
  echo "sessions: $total identical"
  exit 0
fi
echo "sessions: $differing of $total differ"
exit 1
