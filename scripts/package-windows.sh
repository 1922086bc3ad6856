#!/usr/bin/env bash
# What a Windows owner downloads, from a built WIN_BUILD (scripts/build-windows.sh runs this):
#   scripts/package-windows.sh WIN_BUILD [OUT_DIR]        (OUT_DIR defaults to WIN_BUILD)
#   OUT_DIR/KVX-520-Updater-setup.exe          the installer (NSIS): per user by default, /S silent
#   OUT_DIR/KVX-520-Updater-windows-x64.zip    the same files in one folder, for running unpacked
# Both hold the window, kvx-update.exe, kvx-upd.exe (stripped), the update file, a readme and the
# licence texts. With KVX_SIGN_PKCS12 and KVX_SIGN_PASSWORD_FILE set, every program, the
# uninstaller and the installer are signed (scripts/sign-windows.sh); without, it says so.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
win="$(cd "${1:?usage: package-windows.sh WIN_BUILD [OUT_DIR]}" && pwd)"
out="$(mkdir -p "${2:-$win}" && cd "${2:-$win}" && pwd)"
src="$here/packaging/windows"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/CMakeCache.txt")
cache() { sed -n "s/^$1:[A-Z]*=//p" "$win/CMakeCache.txt"; }
publisher="$(cache KVX_PACKAGE_VENDOR)"; product="$(cache KVX_PRODUCT_NAME)"; copyright="$(cache KVX_COPYRIGHT)"
[ -n "$version" ] && [ -n "$publisher" ] && [ -n "$product" ] || { echo "package-windows: $win is not a configured Windows build" >&2; exit 1; }
for f in kvx-updater.exe kvx-update.exe kvx-upd.exe KVX-520_UP.upd; do
  [ -f "$win/bin/$f" ] || { echo "package-windows: $win/bin/$f is missing: build first" >&2; exit 1; }
done
[ -f "$win/windows-installer/installer-texts.nsh" ] || { echo "package-windows: the installer's texts are missing: build first" >&2; exit 1; }
command -v makensis >/dev/null || { echo "package-windows: makensis is missing (scripts/setup.sh installs nsis)" >&2; exit 1; }

signing=""
if [ -n "${KVX_SIGN_PKCS12:-}" ] || [ -n "${KVX_SIGN_PASSWORD_FILE:-}" ]; then
  [ -n "${KVX_SIGN_PKCS12:-}" ] && [ -n "${KVX_SIGN_PASSWORD_FILE:-}" ] \
    || { echo "package-windows: signing needs both KVX_SIGN_PKCS12 and KVX_SIGN_PASSWORD_FILE" >&2; exit 1; }
  signing=1
else
  echo "package-windows: not signing: no certificate given (KVX_SIGN_PKCS12, KVX_SIGN_PASSWORD_FILE); Windows will say \"Unknown publisher\""
fi

# Text files with Windows line ends.
crlf() { sed 's/\r$//; s/$/\r/' "$@"; }

work="$out/windows-package"
stage="$work/KVX-520 Updater"
rm -rf "$work"
mkdir -p "$stage/licences"
for f in kvx-updater.exe kvx-update.exe kvx-upd.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$f" "$win/bin/$f"
done
cp "$win/bin/KVX-520_UP.upd" "$stage/"
sed "s/@VERSION@/$version/" "$src/README.txt" | crlf > "$stage/README.txt"
crlf "$src/COPYRIGHT.txt" > "$stage/COPYRIGHT.txt"
crlf /usr/share/common-licenses/GPL-3 > "$stage/COPYING.txt"

# The licence texts of what is compiled in, from the Debian packages it was built from.
deps="$win/windows-deps/src"
licence() { # name file
  [ -f "$2" ] || { echo "package-windows: no licence text $2 (for $1)" >&2; exit 1; }
  crlf "$2" > "$stage/licences/$1.txt"
}
only() { local found=($1); [ ${#found[@]} = 1 ] && [ -f "${found[0]}" ] && echo "${found[0]}" || echo "$1"; }
licence hidapi "$(only "$deps/hidapi-*/LICENSE-bsd.txt")"
licence libpng "$(only "$deps/libpng1.6-*/LICENSE")"
licence libjpeg-turbo "$(only "$deps/libjpeg-turbo-*/LICENSE.md")"
licence libjpeg-turbo-ijg "$(only "$deps/libjpeg-turbo-*/README.ijg")"
licence zlib /usr/share/doc/libz-mingw-w64-dev/copyright
licence mingw-w64 /usr/share/doc/mingw-w64-x86-64-dev/copyright
licence gcc-runtime /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
licence juce /usr/share/doc/juce-modules-source/copyright
licence fonts-liberation /usr/share/doc/fonts-liberation2/copyright
licence fonts-dejavu /usr/share/doc/fonts-dejavu-core/copyright
licence fonts-noto-cjk /usr/share/doc/fonts-noto-cjk/copyright

if [ -n "$signing" ]; then
  bash "$here/scripts/sign-windows.sh" "$stage"/*.exe
fi

# The portable zip: the same folder, with a readme whose first line says to extract it first.
zip_file="$out/KVX-520-Updater-windows-x64.zip"
zipdir="$work/zip/KVX-520 Updater"
mkdir -p "$zipdir"
cp -r "$stage/." "$zipdir/"
{ crlf "$src/EXTRACT-FIRST.txt"; cat "$stage/README.txt"; } > "$zipdir/README.txt"
rm -f "$zip_file"
(cd "$work/zip" && zip -q -r -X "$zip_file" "KVX-520 Updater")

# The installer. What its uninstaller deletes is listed from the staged licences, so that it
# removes exactly what was installed.
for f in "$stage"/licences/*.txt; do echo "  Delete \"\$INSTDIR\\licences\\$(basename "$f")\""; done > "$stage/uninstall-licences.nsh"
nsis=(-V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/KVX-520-Updater-setup.exe"
      -DICON="$win/windows-resources/kvx-updater.ico" -DTEXTS="$win/windows-installer/installer-texts.nsh"
      -DPUBLISHER="$publisher" -DPRODUCT="$product" -DCOPYRIGHT="$copyright")
[ -n "$signing" ] && nsis+=(-DSIGN="$here/scripts/sign-windows.sh")
makensis "${nsis[@]}" "$src/installer.nsi"
rm -f "$stage/uninstall-licences.nsh"
[ -n "$signing" ] && bash "$here/scripts/sign-windows.sh" "$out/KVX-520-Updater-setup.exe"

echo "package-windows: $out/KVX-520-Updater-setup.exe"
echo "package-windows: $zip_file"
unzip -l "$zip_file"
