# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour, which
# std::thread needs). The static libraries that Debian has no MinGW package of (libpng,
# libjpeg-turbo, hidapi) come from scripts/setup-windows.sh, which builds them into
# KVX_WINDOWS_DEPS; zlib is Debian's libz-mingw-w64-dev.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake \
#         -DKVX_WINDOWS_DEPS=build-win/windows-deps/prefix
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KVX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KVX_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KVX_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KVX_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers only from the MinGW sysroot and the dependency cache; programs (python3,
# fc-match, ccache) from the build machine.
set(KVX_WINDOWS_DEPS "" CACHE PATH "Prefix of the static libraries built by scripts/setup-windows.sh")
set(CMAKE_FIND_ROOT_PATH /usr/${KVX_MINGW_TRIPLET} ${KVX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A cross build does not search the build machine's CMake packages, but the toolkit's CMake
# support is plain CMake code that works for any target: take it from Debian's package.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "")

# Programs built here that the build itself runs (the sample update file's tools) and the
# tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# Only system DLLs at run time: the C and C++ runtimes and winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
