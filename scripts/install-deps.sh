#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# apt-get is only called when something is missing.
# --tests adds what the test suite needs, --fuzz also the fuzzing compiler,
# --icons what scripts/make-icons.sh draws the icons with.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libtomlplusplus-dev libzip-dev libminizip-dev libarchive-dev liblzma-dev
  libcurl4-openssl-dev libssl-dev libicu-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  ca-certificates
)
# The program alone needs no test framework; the test build (fuzzing too) does.
if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--fuzz" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev python3)
fi
if [ "${1:-}" = "--fuzz" ]; then
  # clang 16 is the first Debian 12 clang that compiles libstdc++ 12's
  # std::expected (conditionally trivial destructors); its runtime holds
  # libFuzzer and the sanitizers.
  packages+=(clang-16 libclang-rt-16-dev)
fi
if [ "${1:-}" = "--tests" ]; then
  packages+=(xvfb xauth x11-utils dbus dbus-x11 chromium imagemagick librsvg2-bin libarchive-tools zip unzip p7zip-full time openssl python3 strace)
fi

# The icons are drawn without building anything.
if [ "${1:-}" = "--icons" ]; then
  packages=(librsvg2-bin imagemagick python3)
fi

missing=()
# npm fetches the page's fonts (and the page tests' browser driver). Node.js
# may come from elsewhere than Debian; only ask apt for it when absent.
if [ "${1:-}" != "--icons" ] && ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
