# What every program an owner gets on Windows carries in its resources: the icon (drawn from the
# one SVG the desktop icons come from), version information from project(VERSION), and a
# manifest (asInvoker, long paths, Windows 10 and 11, per-monitor v2 DPI awareness).
# scripts/CheckWindowsResources.py reads them back from the built files.
#   kvx_windows_resources(TARGET "File description")   does nothing outside a Windows build
set(KVX_PRODUCT_NAME "KVX-520 Updater" CACHE STRING "Product name in the Windows programs and the installer")
set(KVX_COPYRIGHT "Copyright 2026, the KVX-520 updater developers" CACHE STRING "Copyright line of the Windows programs")

if(KVX_PLATFORM STREQUAL "windows")
  find_program(KVX_RSVG_CONVERT rsvg-convert)
  find_program(KVX_IMAGEMAGICK_CONVERT convert)
  if(NOT KVX_RSVG_CONVERT OR NOT KVX_IMAGEMAGICK_CONVERT)
    message(FATAL_ERROR "the Windows icon needs rsvg-convert and ImageMagick's convert (scripts/setup.sh installs them)")
  endif()
  set(KVX_WINDOWS_ICON ${CMAKE_BINARY_DIR}/windows-resources/kvx-updater.ico)
  # The sizes Explorer, the taskbar and the title bar ask for, at 100 % to 200 %.
  set(_sizes 16 20 24 32 40 48 64 256)
  set(_pngs)
  foreach(_size IN LISTS _sizes)
    list(APPEND _pngs ${CMAKE_BINARY_DIR}/windows-resources/icon-${_size}.png)
  endforeach()
  set(_draw)
  foreach(_size IN LISTS _sizes)
    list(APPEND _draw COMMAND ${KVX_RSVG_CONVERT} -w ${_size} -h ${_size}
         -o ${CMAKE_BINARY_DIR}/windows-resources/icon-${_size}.png ${PROJECT_SOURCE_DIR}/packaging/desktop/kvx-updater.svg)
  endforeach()
  add_custom_command(OUTPUT ${KVX_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows-resources
    ${_draw}
    COMMAND ${KVX_IMAGEMAGICK_CONVERT} ${_pngs} ICO:${KVX_WINDOWS_ICON}.part
    COMMAND ${CMAKE_COMMAND} -E rename ${KVX_WINDOWS_ICON}.part ${KVX_WINDOWS_ICON}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/desktop/kvx-updater.svg
    COMMENT "Drawing the Windows icon from kvx-updater.svg"
    VERBATIM)
  add_custom_target(kvx_windows_icon DEPENDS ${KVX_WINDOWS_ICON})
endif()

function(kvx_windows_resources target description)
  if(NOT KVX_PLATFORM STREQUAL "windows")
    return()
  endif()
  set(KVX_RC_NAME ${target})
  set(KVX_RC_DESCRIPTION "${description}")
  set(KVX_RC_ICON ${KVX_WINDOWS_ICON})
  set(KVX_RC_MANIFEST ${CMAKE_BINARY_DIR}/windows-resources/${target}.manifest)
  # Four numbers, as the version resource and the manifest want them.
  set(_v ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
  list(TRANSFORM _v REPLACE "^$" "0")
  list(JOIN _v "," KVX_RC_VERSION_COMMAS)
  list(JOIN _v "." KVX_RC_VERSION_DOTS)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${KVX_RC_MANIFEST} @ONLY)
  set(_rc ${CMAKE_BINARY_DIR}/windows-resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${_rc} @ONLY)
  set_source_files_properties(${_rc} PROPERTIES OBJECT_DEPENDS "${KVX_WINDOWS_ICON};${KVX_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${_rc})
  add_dependencies(${target} kvx_windows_icon)
endfunction()
