#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. A no-op when all are present,
# so `make` stays fast on a warm machine.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libsdl2-dev libvulkan-dev libtomlplusplus-dev zlib1g-dev liblzma-dev libzstd-dev libflac-dev
  # guest tool chains (SH-4 programs, the compiler-bug plugin, ARM7 sound programs)
  gcc-sh4-linux-gnu binutils-sh4-linux-gnu gcc-12-plugin-dev-sh4-linux-gnu
  gcc-arm-none-eabi binutils-arm-none-eabi
  # test tools and references
  mesa-vulkan-drivers vulkan-validationlayers glslc spirv-tools xvfb xauth xdotool
  mame-tools genisoimage xorriso sox libpng-dev libxxhash-dev python3 python3-crcmod
  python3-pil pngcheck xxhash
  # fuzzing
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
