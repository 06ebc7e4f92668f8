#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/fetch-fonts.sh
scripts/build.sh build -DBUILD_TESTING=OFF
exec build/kestrava-companion "$@"
