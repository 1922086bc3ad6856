#!/usr/bin/env bash
# Installs every Debian package that building, testing and the window tests need.
# Safe to run again: only missing packages are installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  # tests
  googletest libgtest-dev libgmock-dev
  # the toolkit and what its Linux build links
  juce-modules-source libfreetype-dev libfontconfig-dev libx11-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libxext-dev libxrender-dev libxcomposite-dev
  libpng-dev libjpeg-dev zlib1g-dev libgl-dev
  # device link; the sleep and shutdown lock over the system bus (and its test's mock logind)
  libhidapi-dev libudev-dev libsystemd-dev dbus-daemon python3-dbusmock
  # fonts that cover every built-in language
  fontconfig fonts-noto-cjk fonts-dejavu-core fonts-liberation2
  # build-time font subsets and the icon generator
  python3 python3-fonttools
  # real-window tests
  xvfb openbox xdotool x11-utils x11-xkb-utils x11-xserver-utils xkb-data imagemagick
  # the Debian package: man pages, icons, dependencies, checks
  scdoc librsvg2-bin dpkg-dev file lintian appstream desktop-file-utils
  # the kernel-path test in a VM
  qemu-system-x86 busybox-static cpio xz-utils gzip
  # the Windows cross build (scripts/build-windows.sh) and its tests under Wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 patch zip unzip
  # the Windows installer, signing, and the check that reads the programs' resources back
  nsis osslsigncode python3-pefile openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
