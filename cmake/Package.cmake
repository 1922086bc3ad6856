# Installing and packaging: the cmake --install components and the Debian package built from
# them by CPack (scripts/package.sh, or `cpack -G DEB` in the build folder).
#
#   gui   the window in lib/kvx-updater/ with its update file, bin/kvx-updater, the desktop
#         entry, the icons, the AppStream metainfo, kvx-updater(1)
#   cli   kvx-update beside the update file with bin/kvx-update, bin/kvx-upd, their man pages
#   udev  the rule that lets the user at the seat open the controller (UdevRule.cmake)
#   doc   the copyright file and the changelog (the package's own documents)
#
# Every generated file is made at build time from one source: the desktop entry and the
# metainfo from the built-in texts, the icons from one SVG, each man page from its scdoc source.

set(KVX_UPDATE_FILE "${KVX_SAMPLE_FILE}" CACHE FILEPATH
    "The update file installed beside the programs (default: the sample file the build packs)")
set(KVX_APP_DIR "lib/kvx-updater" CACHE STRING
    "Folder of the programs and their update file, relative to the install prefix")
set(KVX_PACKAGE_MAINTAINER "KVX-520 updater developers <kvx-updater@example.org>" CACHE STRING
    "Maintainer field of the Debian package and its changelog")
set(KVX_APPSTREAM_ID "org.example.kvx_updater" CACHE STRING "AppStream component ID")
set(KVX_PROJECT_LICENSE "GPL-3.0-only" CACHE STRING
    "SPDX licence of the programs as distributed (JUCE's GPL-3 modules are linked in)")

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg_out}/man ${_pkg_out}/icons ${_pkg_out}/debian)

math(EXPR _kvx_vid "${KVX_USB_VENDOR_ID}")
math(EXPR _kvx_pid "${KVX_USB_PRODUCT_ID}")
set(KVX_USB_IS_TEST_IDENTITY FALSE)
if(_kvx_vid EQUAL 4617 AND _kvx_pid EQUAL 1)   # 0x1209 / 0x0001
  set(KVX_USB_IS_TEST_IDENTITY TRUE)
endif()
string(TOUPPER "${KVX_UDEV_VENDOR}" KVX_MODALIAS_VENDOR)
string(TOUPPER "${KVX_UDEV_PRODUCT}" KVX_MODALIAS_PRODUCT)
string(TIMESTAMP KVX_RELEASE_DATE "%Y-%m-%d" UTC)

find_program(KVX_SCDOC scdoc)
find_program(KVX_RSVG_CONVERT rsvg-convert)
find_program(KVX_GZIP gzip REQUIRED)

# A program and a link to it in bin/, relative so that the prefix can move (DESTDIR, CPack).
function(kvx_install_linked target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${KVX_APP_DIR} COMPONENT ${component})
  file(RELATIVE_PATH _link "/prefix/bin" "/prefix/${KVX_APP_DIR}/${target}")
  install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(CREATE_LINK \"${_link}\" \"\${_bin}/${target}\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/${target} -> ${_link}\")"
    COMPONENT ${component})
endfunction()

# Compresses as Debian wants it: best compression, no name or time stamp inside.
function(kvx_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3.part\" && mv \"$3.part\" \"$3\"" sh ${KVX_GZIP} ${input} ${output}
    DEPENDS ${input}
    VERBATIM)
endfunction()

# ---------------------------------------------------------------------------
# Man pages, one scdoc source per program. The same source is compared with --help and the
# README by a test, so that none of the three can drift from the others.
set(_kvx_man_targets)
foreach(_prog kvx-updater kvx-update kvx-upd)
  if(NOT TARGET ${_prog})
    continue()
  endif()
  set(_src ${_pkg_src}/man/${_prog}.1.scd)
  if(KVX_SCDOC)
    set(_page ${_pkg_out}/man/${_prog}.1)
    add_custom_command(OUTPUT ${_page}
      COMMAND sh -c "\"$1\" < \"$2\" > \"$3.part\" && mv \"$3.part\" \"$3\"" sh ${KVX_SCDOC} ${_src} ${_page}
      DEPENDS ${_src}
      COMMENT "Writing the man page ${_prog}(1)"
      VERBATIM)
    kvx_gzip(${_page} ${_page}.gz)
    list(APPEND _kvx_man_targets ${_page}.gz)
    if(_prog STREQUAL "kvx-updater")
      install(FILES ${_page}.gz DESTINATION share/man/man1 COMPONENT gui)
    else()
      install(FILES ${_page}.gz DESTINATION share/man/man1 COMPONENT cli)
    endif()
  else()
    message(WARNING "scdoc not found: the man pages are not built (scripts/setup.sh installs it)")
  endif()
  add_test(NAME ${_prog}_help_matches_man_page
           COMMAND ${KVX_PYTHON3} ${_pkg_src}/man/CheckOptions.py $<TARGET_FILE:${_prog}> ${_src}
                   ${PROJECT_SOURCE_DIR}/README.md)
  set_tests_properties(${_prog}_help_matches_man_page PROPERTIES LABELS unit)
endforeach()
add_custom_target(kvx_man_pages ALL DEPENDS ${_kvx_man_targets})

# ---------------------------------------------------------------------------
# The update file to install is checked by the updater's own parser before anything installs or
# packs it: a rejected file would only show the owner "There is an error in the update file."
set(_kvx_update_file_checked ${_pkg_out}/update-file-checked.stamp)
add_custom_command(OUTPUT ${_kvx_update_file_checked}
  COMMAND kvx-upd inspect ${KVX_UPDATE_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch ${_kvx_update_file_checked}
  DEPENDS kvx-upd ${KVX_UPDATE_FILE}
  COMMENT "Checking the update file to install: ${KVX_UPDATE_FILE}"
  VERBATIM)
add_custom_target(kvx_update_file_checked ALL DEPENDS ${_kvx_update_file_checked})
if(TARGET kvx_sample_file)
  add_dependencies(kvx_update_file_checked kvx_sample_file)
endif()

# ---------------------------------------------------------------------------
# cli: kvx-update beside the update file it takes by default; kvx-upd needs no file.
kvx_install_linked(kvx-update cli)
install(TARGETS kvx-upd RUNTIME DESTINATION bin COMPONENT cli)
install(FILES ${KVX_UPDATE_FILE} DESTINATION ${KVX_APP_DIR} RENAME KVX-520_UP.upd COMPONENT cli)

# ---------------------------------------------------------------------------
# gui: the window, its update file and the desktop integration.
if(TARGET kvx-updater)
  kvx_install_linked(kvx-updater gui)
  install(FILES ${KVX_UPDATE_FILE} DESTINATION ${KVX_APP_DIR} RENAME KVX-520_UP.upd COMPONENT gui)
  install(FILES ${_pkg_src}/desktop/UPDATE-FILE-HERE.txt DESTINATION ${KVX_APP_DIR} COMPONENT gui)

  # The desktop entry and the metainfo, with the name and description in every built-in
  # language, written by the program's own text loader (kvx-desktop-texts, in Tools/).
  set(LOCALISED_TEXTS "@LOCALISED_TEXTS@")   # kept for kvx-desktop-texts to fill in
  configure_file(${_pkg_src}/appstream/kvx-updater.metainfo.xml.in ${_pkg_out}/metainfo.xml.in @ONLY)
  set(_desktop ${_pkg_out}/kvx-updater.desktop)
  set(_metainfo ${_pkg_out}/${KVX_APPSTREAM_ID}.metainfo.xml)
  add_custom_command(OUTPUT ${_desktop}
    COMMAND kvx-desktop-texts desktop ${_pkg_src}/desktop/kvx-updater.desktop.in ${_desktop}
    DEPENDS kvx-desktop-texts ${_pkg_src}/desktop/kvx-updater.desktop.in
    COMMENT "Writing the desktop entry in every built-in language"
    VERBATIM)
  add_custom_command(OUTPUT ${_metainfo}
    COMMAND kvx-desktop-texts metainfo ${_pkg_out}/metainfo.xml.in ${_metainfo}
    DEPENDS kvx-desktop-texts ${_pkg_out}/metainfo.xml.in
    COMMENT "Writing the AppStream metainfo in every built-in language"
    VERBATIM)

  # Every icon size drawn from the one SVG.
  set(KVX_ICON_SIZES 16 24 32 48 64 128 256)
  set(_icons)
  foreach(_size IN LISTS KVX_ICON_SIZES)
    set(_png ${_pkg_out}/icons/${_size}x${_size}/kvx-updater.png)
    if(KVX_RSVG_CONVERT)
      add_custom_command(OUTPUT ${_png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_out}/icons/${_size}x${_size}
        COMMAND ${KVX_RSVG_CONVERT} -w ${_size} -h ${_size} -o ${_png} ${_pkg_src}/desktop/kvx-updater.svg
        DEPENDS ${_pkg_src}/desktop/kvx-updater.svg
        VERBATIM)
      list(APPEND _icons ${_png})
      install(FILES ${_png} DESTINATION share/icons/hicolor/${_size}x${_size}/apps COMPONENT gui)
    endif()
  endforeach()
  if(NOT KVX_RSVG_CONVERT)
    message(WARNING "rsvg-convert not found: only the scalable icon is installed (scripts/setup.sh installs librsvg2-bin)")
  endif()
  add_custom_target(kvx_desktop_files ALL DEPENDS ${_desktop} ${_metainfo} ${_icons})

  # The generated files as the desktop and the software centres read them.
  find_program(KVX_DESKTOP_FILE_VALIDATE desktop-file-validate)
  find_program(KVX_APPSTREAMCLI appstreamcli)
  if(KVX_DESKTOP_FILE_VALIDATE)
    add_test(NAME kvx_desktop_entry_valid COMMAND ${KVX_DESKTOP_FILE_VALIDATE} ${_desktop})
    set_tests_properties(kvx_desktop_entry_valid PROPERTIES LABELS unit)
  endif()
  if(KVX_APPSTREAMCLI)
    add_test(NAME kvx_metainfo_valid COMMAND ${KVX_APPSTREAMCLI} validate --no-net ${_metainfo})
    set_tests_properties(kvx_metainfo_valid PROPERTIES LABELS unit)
  endif()

  install(FILES ${_desktop} DESTINATION share/applications COMPONENT gui)
  install(FILES ${_metainfo} DESTINATION share/metainfo COMPONENT gui)
  install(FILES ${_pkg_src}/desktop/kvx-updater.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT gui)
endif()

# ---------------------------------------------------------------------------
# doc: what every Debian package carries in /usr/share/doc/<package>.
configure_file(${_pkg_src}/debian/changelog.in ${_pkg_out}/debian/changelog @ONLY)
kvx_gzip(${_pkg_out}/debian/changelog ${_pkg_out}/debian/changelog.gz)
add_custom_target(kvx_package_docs ALL DEPENDS ${_pkg_out}/debian/changelog.gz)
install(FILES ${_pkg_src}/debian/copyright ${_pkg_out}/debian/changelog.gz
        DESTINATION share/doc/kvx-updater COMPONENT doc)

# ---------------------------------------------------------------------------
# The Debian package: every component in one package, binaries stripped, dependencies
# computed from the binaries by dpkg-shlibdeps. The toolkit opens the X11 libraries itself at
# run time, so dpkg-shlibdeps cannot see those; they are named here.
configure_file(${_pkg_src}/debian/postinst.in ${_pkg_out}/debian/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${_pkg_src}/debian/postrm.in ${_pkg_out}/debian/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

add_test(NAME kvx_maintainer_scripts_without_udev
         COMMAND sh ${_pkg_src}/debian/CheckMaintainerScripts.sh ${_pkg_out}/debian/postinst ${_pkg_out}/debian/postrm)
set_tests_properties(kvx_maintainer_scripts_without_udev PROPERTIES LABELS unit SKIP_RETURN_CODE 77)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvx-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${KVX_PACKAGE_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${KVX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_COMPONENTS_ALL gui cli udev doc)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the KVX-520 DJ controller")
set(_kvx_description
  "Writes new firmware into the KVX-520 DJ controller over USB: a window in\n"
  "twelve languages for owners (kvx-updater), the same updater on the command\n"
  "line (kvx-update) and a tool that inspects and packs update files (kvx-upd).\n"
  "A udev rule lets the user at the seat open the controller without root.")
if(KVX_USB_IS_TEST_IDENTITY)
  list(APPEND _kvx_description
    "\n\nThis build uses the shared test USB identity 1209:0001, not the controller\n"
    "maker's: it finds test devices and the emulator, not owners' controllers.\n"
    "Do not ship it to owners.")
endif()
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION ${_kvx_description})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg_out}/debian/postinst ${_pkg_out}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
