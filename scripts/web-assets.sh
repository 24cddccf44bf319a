#!/usr/bin/env bash
# Puts the web page and the terminal it runs in one directory: web/ and xterm.js with its fit
# addon, from npm at pinned versions (MIT; their licences beside them), installed into a
# directory of this script's own. Usage: scripts/web-assets.sh DIR
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/web-assets.sh DIR}
xterm_version=5.5.0
fit_version=0.10.0
mkdir -p "$out"
npm_dir=${VORMICA_NPM_DIR:-$PWD/build/npm-web}
if [ ! -f "$npm_dir/node_modules/@xterm/xterm/package.json" ] ||
   ! grep -q "\"version\": \"$xterm_version\"" "$npm_dir/node_modules/@xterm/xterm/package.json"; then
  command -v npm >/dev/null || { echo "web-assets: npm is needed (apt-get install -y npm)" >&2; exit 1; }
  mkdir -p "$npm_dir"
  npm install --silent --no-save --no-audit --no-fund --prefix "$npm_dir" \
    "@xterm/xterm@$xterm_version" "@xterm/addon-fit@$fit_version" >&2
fi
m=$npm_dir/node_modules/@xterm
cp "$m/xterm/lib/xterm.js" "$m/xterm/css/xterm.css" "$m/addon-fit/lib/addon-fit.js" "$out/"
cp "$m/xterm/LICENSE" "$out/LICENSE.xterm"
cp web/index.html web/vormica-web.js "$out/"
