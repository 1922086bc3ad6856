# The one platform switch. KVX_PLATFORM names the system the build is for (linux, windows, or a
# port's own name such as macos); every folder picks its system files through it and nothing else.
#
# A seam is a portable header (Foo.h) whose system part is a file per system beside it. Its file
# is the first of Foo_<suffix>.cpp that exists, in the order of KVX_PLATFORM_SUFFIXES: on Linux
# Foo_linux.cpp, else Foo_posix.cpp (what every POSIX system shares); on Windows
# Foo_windows.cpp. A port adds its own files (Foo_macos.cpp) only for the seams where the POSIX
# file does not serve. A seam without a file for this platform stops the configure step, which
# names every such seam (HACKING.md, "Adding a platform").

if(WIN32)
  set(_kvx_platform_default windows)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(_kvx_platform_default linux)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(_kvx_platform_default macos)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" _kvx_platform_default)
endif()
# Settable so that a port can see, on any machine, which seams it still has to fill:
# cmake -DKVX_PLATFORM=macos … lists them and stops.
set(KVX_PLATFORM "${_kvx_platform_default}" CACHE STRING "The system the build is for: linux, windows, or a port's name")

# KVX_POSIX: the POSIX files serve here, and with them the seams that only they use.
if(KVX_PLATFORM STREQUAL "windows")
  set(KVX_PLATFORM_SUFFIXES windows)
  set(KVX_POSIX FALSE)
elseif(UNIX)
  set(KVX_PLATFORM_SUFFIXES ${KVX_PLATFORM} posix)
  set(KVX_POSIX TRUE)
else()
  set(KVX_PLATFORM_SUFFIXES ${KVX_PLATFORM})
  set(KVX_POSIX FALSE)
endif()
message(STATUS "Platform: ${KVX_PLATFORM} (system files ${KVX_PLATFORM_SUFFIXES})")

# kvx_platform_sources(<target> <seam>…): adds each seam's file for this platform to target's
# sources; a seam with none is noted for kvx_platform_check().
function(kvx_platform_sources target)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_seam IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY KVX_SEAMS "${_seam}|${_folder}")   # for the layering check
    set(_found "")
    foreach(_suffix IN LISTS KVX_PLATFORM_SUFFIXES)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_seam}_${_suffix}.cpp)
        set(_found ${_seam}_${_suffix}.cpp)
        break()
      endif()
    endforeach()
    if(_found)
      target_sources(${target} PRIVATE ${_found})
    else()
      set_property(GLOBAL APPEND PROPERTY KVX_MISSING_SEAMS "${_folder}/${_seam} (${target})")
    endif()
  endforeach()
endfunction()

# kvx_platform_check(): after every folder, stops the configure step if any seam has no file
# for this platform, naming them all.
function(kvx_platform_check)
  get_property(_missing GLOBAL PROPERTY KVX_MISSING_SEAMS)
  if(_missing)
    list(JOIN _missing "\n  " _lines)
    list(JOIN KVX_PLATFORM_SUFFIXES ", " _suffixes)
    message(FATAL_ERROR "The platform '${KVX_PLATFORM}' has no file for these seams "
                        "(each needs a <seam>_<suffix>.cpp beside its header, suffix one of ${_suffixes}):\n  ${_lines}\n"
                        "HACKING.md (Adding a platform) says what each must do.")
  endif()
endfunction()

# The system libraries the platform files use.
if(KVX_PLATFORM STREQUAL "windows")
  include(cmake/Windows.cmake)   # the cross build: static libraries, GoogleTest from source
elseif(KVX_PLATFORM STREQUAL "linux")
  find_package(GTest REQUIRED)
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
  pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
else()
  # A port finds its own libraries here; until then the seams' check says what is missing.
  find_package(GTest REQUIRED)
endif()
