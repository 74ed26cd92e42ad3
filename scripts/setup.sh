#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and fuzzing need.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
  libzip-dev zlib1g-dev libarchive-dev libgcab-dev libmspack-dev libglib2.0-dev
  libunarr-dev nettle-dev libssl-dev
  # tests, fuzzing, benchmarks
  clang-14 libclang-rt-14-dev libfuzzer-14-dev libbenchmark-dev libgtest-dev
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
  # the oracle tools the tests compare against
  zip unzip libarchive-tools cabextract gcab unace 7zip unar
  # desktop integration the program uses at run time
  desktop-file-utils shared-mime-info xdg-utils
  python3 time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
