#!/usr/bin/env bash
# Cross-builds the Windows programs: scripts/build-windows.sh [BUILD_DIR] [cmake options…]
# (default build-win). Runs scripts/setup-windows.sh first (packages, and the static libraries
# once), then builds with MinGW-w64 into BUILD_DIR/bin:
#   kvx-updater.exe (the window, a GUI-subsystem program), kvx-update.exe, kvx-upd.exe,
#   the sample update file KVX-520_UP.upd and the test programs,
# then packs what an owner downloads (scripts/package-windows.sh): BUILD_DIR/KVX-520-Updater-setup.exe,
# the installer, and BUILD_DIR/KVX-520-Updater-windows-x64.zip, the same files for running
# unpacked; both signed with KVX_SIGN_PKCS12 and KVX_SIGN_PASSWORD_FILE when they are set.
# Programs the build runs itself (the sample file's tools) run under Wine.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$here/build-win}"
[ $# -gt 0 ] && shift
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

bash "$here/scripts/setup-windows.sh" "$dir"

# The compiler cache as in build.sh: a fresh clone or build folder hits it, the precompiled
# toolkit header included.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# Wine keeps its own Windows installation; one per build folder, made without asking.
export WINEPREFIX="${WINEPREFIX:-$dir/wineprefix}" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
cmake -S "$here" -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/mingw-w64.cmake" \
  -DKVX_WINDOWS_DEPS="$dir/windows-deps/prefix" "$@" >/dev/null
cmake --build "$dir" -j "${KVX_JOBS:-4}"

# The downloads: the installer and the portable zip (signed when a certificate is given).
bash "$here/scripts/package-windows.sh" "$dir"
