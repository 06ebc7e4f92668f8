#!/usr/bin/env bash
# Puts the page's five Barlow font files and their licence into ui/fonts from
# the pinned npm packages (package-lock.json). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -d node_modules/@fontsource/barlow ] || [ ! -d node_modules/@fontsource/barlow-semi-condensed ] \
   || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules
fi
mkdir -p ui/fonts
for weight in 400 500 600; do
  cp -p "node_modules/@fontsource/barlow/files/barlow-latin-$weight-normal.woff2" ui/fonts/
done
for weight in 600 700; do
  cp -p "node_modules/@fontsource/barlow-semi-condensed/files/barlow-semi-condensed-latin-$weight-normal.woff2" ui/fonts/
done
cp -p node_modules/@fontsource/barlow/LICENSE ui/fonts/OFL.txt
