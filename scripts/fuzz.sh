#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ and runs each one for SECONDS
# (default 60) through ctest's "fuzz" label. Inputs that crash, hang or leak
# are saved in build-fuzz/fuzz-artifacts/; the corpus grows in
# build-fuzz/fuzz-corpus/. Extra arguments go to ctest (e.g. -R toml).
# KESTRAVA_FUZZ_REPEATABLE=ON runs every target from its seeds alone with one
# fixed seed, so the same build always tries the same inputs (the CI pass).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
scripts/install-deps.sh --fuzz
scripts/fetch-fonts.sh  # the build embeds the page, fonts included
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DKESTRAVA_FUZZ=ON -DKESTRAVA_FUZZ_SECONDS="$seconds" \
  -DKESTRAVA_FUZZ_REPEATABLE="${KESTRAVA_FUZZ_REPEATABLE:-OFF}" >/dev/null
cmake --build build-fuzz -j"${KESTRAVA_BUILD_JOBS:-6}" --target kestrava-fuzz
cd build-fuzz
ctest --output-on-failure -L fuzz -j"${KESTRAVA_FUZZ_JOBS:-6}" "$@"
