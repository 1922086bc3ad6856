#!/usr/bin/env bash
# Builds the Debian package from the normal build: scripts/package.sh [BUILD_DIR] [cmake options…]
# The package lands in BUILD_DIR/package/ (default build/); its path is the last line printed.
# -DKVX_UPDATE_FILE=PATH packs another update file than the sample.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$here/build}"; [ $# -gt 0 ] && shift
bash "$here/scripts/build.sh" "$dir" "$@"
dir="$(cd "$dir" && pwd)"   # cpack runs inside it: a relative path would no longer hold there
rm -f "$dir"/package/kvx-updater_*.deb
(cd "$dir" && cpack -G DEB >"$dir/package-cpack.log" 2>&1) || { cat "$dir/package-cpack.log" >&2; exit 1; }
ls "$dir"/package/kvx-updater_*.deb
