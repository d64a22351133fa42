#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with.
# Does nothing when all of them are already present. Extra package names given as arguments are
# installed too (scripts/fuzz.sh asks for clang and its libFuzzer runtime).
set -euo pipefail

packages=(
  g++ clang clang-format cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libqt6svg6
  qcoro-qt6-dev
  libdcmtk-dev libopenjp2-7-dev libtiff-dev libnifti2-dev libvips-dev
  libzip-dev libexpat1-dev libsqlite3-dev libmd4c-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libharfbuzz-dev
  fonts-dejavu-core
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
