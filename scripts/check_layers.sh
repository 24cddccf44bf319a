#!/usr/bin/env bash
# Checks that the folders of src/ include each other only downwards.
#   scripts/check_layers.sh [ROOT]     ROOT: the source tree (default: this repository's src/)
# A file in ROOT/X/ may include ("Y/...", quoted) only files of X itself or of folders of
# strictly lower rank; folders of the same rank may not include each other. Files directly in
# ROOT (main.cpp) are the top and may include any folder. Includes in angle brackets are not
# looked at. A quoted include of a folder not in the table, and a folder of ROOT not in the
# table, are errors too. Prints each offending line and exits 1; else prints "layers: ok".

# Folder and rank, from the ground up.
LAYERS="
base      0
platform  1
record    2
terminal  3
sysop     4
dropfiles 4
profiles  5
monitor   5
door      6
cli       7
"

set -uo pipefail
if [ $# -ge 1 ]; then
  root="$1"
else
  cd "$(dirname "$0")/.." && root=src
fi
root="${root%/}"
if [ ! -d "$root" ]; then
  echo "check_layers: no such directory: $root" >&2
  exit 2
fi

status=0
# Folders of the tree that the table does not know.
for d in "$root"/*/; do
  [ -d "$d" ] || continue
  name="$(basename "$d")"
  if ! awk -v n="$name" 'NF == 2 && $1 == n { found = 1 } END { exit !found }' <<<"$LAYERS"; then
    echo "$root/$name/: folder not in the layer table"
    status=1
  fi
done

mapfile -d '' files < <(find "$root" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' \
  -o -name '*.cc' -o -name '*.cpp' \) -print0 | sort -z)

if [ "${#files[@]}" -gt 0 ]; then
  awk -v root="$root/" -v layers="$LAYERS" '
    BEGIN {
      n = split(layers, words, /[ \t\n]+/)
      for (i = 1; i < n; i++) if (words[i] != "" && words[i + 1] ~ /^[0-9]+$/) { rank[words[i]] = words[i + 1] + 0; i++ }
      bad = 0
    }
    FNR == 1 {
      rel = substr(FILENAME, length(root) + 1)
      slash = index(rel, "/")
      own = slash ? substr(rel, 1, slash - 1) : ""   # "": a file at the top of the tree
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      line = $0
      sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", line)
      target = substr(line, 1, index(line, "\"") - 1)
      slash = index(target, "/")
      if (!slash) next                               # a file beside this one
      folder = substr(target, 1, slash - 1)
      if (!(folder in rank)) {
        printf "%s:%d: includes \"%s\" from a folder not in the layer table\n", FILENAME, FNR, target
        bad = 1
      } else if (own in rank && folder != own && rank[folder] >= rank[own]) {
        printf "%s:%d: includes \"%s\" from layer above\n", FILENAME, FNR, target
        bad = 1
      }
    }
    END { exit bad }
  ' "${files[@]}" || status=1
fi

if [ "$status" -eq 0 ]; then
  echo "layers: ok (${#files[@]} files)"
fi
exit "$status"
