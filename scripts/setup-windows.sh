#!/usr/bin/env bash
# Prepares the Windows cross build: scripts/setup-windows.sh [BUILD_DIR] (default build-win).
#   1. the Debian packages (MinGW-w64, Wine, zlib for MinGW…), through scripts/setup.sh;
#   2. the static libraries Debian has no MinGW package of, cross-built once from Debian's own
#      source packages into BUILD_DIR/windows-deps/prefix: libpng, libjpeg-turbo and hidapi's
#      Windows backend. A stamp file marks a complete cache; delete the folder to rebuild it.
# The source packages are fetched with a deb-src list of this build's own, so the machine's apt
# configuration is left as it is.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$(mkdir -p "${1:-$here/build-win}" && cd "${1:-$here/build-win}" && pwd)"
deps="$dir/windows-deps"
prefix="$deps/prefix"
stamp="$prefix/.complete-2"
jobs="${KVX_JOBS:-4}"

bash "$here/scripts/setup.sh"

if [ -f "$stamp" ]; then
  echo "setup-windows: static libraries already in $prefix"
  exit 0
fi

triplet=x86_64-w64-mingw32
toolchain="$here/cmake/toolchains/mingw-w64.cmake"
rm -rf "$deps"
mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/src" "$deps/build" \
         "$prefix/include/hidapi" "$prefix/lib"

# -- Debian's source packages, through a private apt configuration -------------------------
mirror="$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/*$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)"
[ -n "$mirror" ] || mirror="$(sed -n 's/^deb \(\[[^]]*\] \)\?\(http[^ ]*debian\)\/\? .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)"
[ -n "$mirror" ] || mirror="http://deb.debian.org/debian"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
  > "$deps/apt/sources.list"
apt=(-o "Dir::Etc::SourceList=$deps/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
     -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache"
     -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
echo "setup-windows: fetching the source packages of libpng, libjpeg-turbo and hidapi"
apt-get "${apt[@]}" update -qq
(cd "$deps/src" && apt-get "${apt[@]}" source -qq libpng1.6 libjpeg-turbo hidapi >/dev/null)

only_dir() { # the one folder matching a pattern
  local found=("$deps"/src/$1)
  [ ${#found[@]} -eq 1 ] && [ -d "${found[0]}" ] || { echo "setup-windows: no source folder $1" >&2; exit 1; }
  echo "${found[0]}"
}
png_src="$(only_dir 'libpng1.6-*/')"
jpeg_src="$(only_dir 'libjpeg-turbo-*/')"
hidapi_src="$(only_dir 'hidapi-*/')"

cross_cmake() { # source build [options…]
  local src="$1" build="$2"; shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

# -- libpng on Debian's zlib for MinGW ------------------------------------------------------
echo "setup-windows: building libpng (static)"
cross_cmake "$png_src" "$deps/build/libpng" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF -Dld-version-script=OFF \
  -DZLIB_LIBRARY="/usr/$triplet/lib/libz.a" -DZLIB_INCLUDE_DIR="/usr/$triplet/include"

# -- libjpeg-turbo, without the assembler kernels (no nasm needed) ---------------------------
echo "setup-windows: building libjpeg-turbo (static)"
cross_cmake "$jpeg_src" "$deps/build/libjpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
# The toolkit compiles its JPEG code with JPEG_INTERNALS, which pulls in the internal header.
cp "$jpeg_src/jpegint.h" "$prefix/include/"

# -- hidapi's Windows backend -----------------------------------------------------------------
echo "setup-windows: building hidapi's Windows backend (static)"
patch -d "$hidapi_src" -p1 -s < "$here/cmake/windows/hidapi-optional-interface-property.patch"
# Compiled into our programs, so none of its functions is exported from them.
patch -d "$hidapi_src" -p1 -s < "$here/cmake/windows/hidapi-no-export.patch"
"$triplet-gcc-posix" -O2 -DHID_API_NO_EXPORT_DEFINE -c "$hidapi_src/windows/hid.c" -I "$hidapi_src/hidapi" \
  -o "$deps/build/hid.o"
"$triplet-gcc-ar-posix" rcs "$prefix/lib/libhidapi.a" "$deps/build/hid.o"
cp "$hidapi_src/hidapi/hidapi.h" "$hidapi_src/windows/hidapi_winapi.h" "$prefix/include/hidapi/"

rm -rf "$deps/build" "$deps/apt/cache"
touch "$stamp"
echo "setup-windows: static libraries ready in $prefix"
