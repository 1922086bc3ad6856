# What the Windows cross build (cmake/toolchains/mingw-w64.cmake) links instead of the Linux
# build's pkg-config packages: static libpng, libjpeg-turbo and hidapi from the cache that
# scripts/setup-windows.sh fills, Debian's zlib for MinGW, and GoogleTest compiled from the
# source Debian ships in /usr/src/googletest.
if(NOT KVX_WINDOWS_DEPS OR NOT EXISTS "${KVX_WINDOWS_DEPS}/lib/libhidapi.a")
  message(FATAL_ERROR "KVX_WINDOWS_DEPS (\"${KVX_WINDOWS_DEPS}\") holds no static libraries: "
                      "run scripts/setup-windows.sh first (scripts/build-windows.sh does)")
endif()

# Line tables only (-g1) instead of full debug information, at the same -O2: debug information
# changes no generated code, the programs an owner gets are stripped (scripts/package-windows.sh),
# and a backtrace under Wine still names file and line, while the toolkit's full DWARF made
# every test program's link take most of a minute.
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  endforeach()
endif()

function(kvx_windows_static_library name file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: run scripts/setup-windows.sh again")
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${file}")
endfunction()

kvx_windows_static_library(kvx::zlib "/usr/x86_64-w64-mingw32/lib/libz.a")
kvx_windows_static_library(kvx::png "${KVX_WINDOWS_DEPS}/lib/libpng16.a")
kvx_windows_static_library(kvx::jpeg "${KVX_WINDOWS_DEPS}/lib/libjpeg.a")
kvx_windows_static_library(kvx::hidapi "${KVX_WINDOWS_DEPS}/lib/libhidapi.a")
set_target_properties(kvx::png PROPERTIES INTERFACE_LINK_LIBRARIES kvx::zlib)
set_target_properties(kvx::hidapi PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS HID_API_NO_EXPORT_DEFINE   # compiled in: nothing of it exported
  INTERFACE_INCLUDE_DIRECTORIES "${KVX_WINDOWS_DEPS}/include/hidapi"
  INTERFACE_LINK_LIBRARIES "setupapi")

# The toolkit's image code on these libraries; the jpeglib.h in cmake/windows comes first.
add_library(kvx_windows_images INTERFACE)
target_include_directories(kvx_windows_images SYSTEM INTERFACE
  ${PROJECT_SOURCE_DIR}/cmake/windows ${KVX_WINDOWS_DEPS}/include)
target_link_libraries(kvx_windows_images INTERFACE kvx::png kvx::jpeg kvx::zlib)

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
endif()
