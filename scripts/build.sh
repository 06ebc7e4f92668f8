#!/usr/bin/env bash
# Configures and builds into the given folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
shift || true
# The page's fonts are embedded, so they must be there before configuring.
[ -f ui/fonts/OFL.txt ] || scripts/fetch-fonts.sh
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir"
