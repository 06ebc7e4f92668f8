#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test. Starts what the tests
# need itself (a virtual display, a D-Bus session), so it also runs headless.
# Extra arguments go to ctest (e.g. -L unit, -R Toml). Without them a short
# fuzzing pass follows (KESTRAVA_FUZZ_SECONDS per target, default 8; 0 skips).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
scripts/fetch-fonts.sh
scripts/build.sh build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKESTRAVA_WARNINGS_AS_ERRORS=ON
source scripts/test-env.sh
(cd build-tests && ctest --output-on-failure -j"$(nproc)" "$@")
if [ $# -eq 0 ] && [ "${KESTRAVA_FUZZ_SECONDS:-8}" != 0 ]; then
  KESTRAVA_FUZZ_REPEATABLE=ON scripts/fuzz.sh "${KESTRAVA_FUZZ_SECONDS:-8}"
fi
