# The updater window: its looks, the main component with its screens, the shell, its tests, the
# real-window tests, the screenshots and the desktop integration. Everything here is optional
# (KVX_BUILD_GUI) and is declared only once the pieces it is built on exist, so that this file
# configures at every stage.
if(NOT KVX_BUILD_GUI)
  return()
endif()
if(NOT TARGET kvx_resources)
  message(STATUS "GUI: not built yet, the resources library is missing")
  return()
endif()

# ---------------------------------------------------------------------------
# The custom looks: the button, the progress bar, the language list and the base they share.
add_library(kvx_gui_looks STATIC
  App/Common/UpdaterLookAndFeel.cpp
  App/Common/BtnLookAndFeel.cpp
  App/Common/AlineButton.cpp
  App/Common/ProgressLookAndFeel.cpp
  App/Common/LangLookAndFeel.cpp)
target_include_directories(kvx_gui_looks PUBLIC App/Common)
target_link_libraries(kvx_gui_looks PUBLIC kvx_juce kvx_resources PRIVATE kvx_warnings)

kvx_add_test(kvx_gui_looks_tests
  SOURCES Tests/LookAndFeelTest.cpp
  LIBS kvx_gui_looks)

if(NOT (TARGET kvx_devicelink AND TARGET kvx_emulator))
  message(STATUS "GUI: the window is not built yet, the device link or its emulator is missing")
  return()
endif()

# ---------------------------------------------------------------------------
# The main component, the window and the single-instance channel, in a library for the tests.
# Our own X connection only watches for the window being destroyed by another client.
find_package(X11 REQUIRED)
add_library(kvx_gui STATIC
  App/Common/MainComponent.cpp
  App/Common/MainWindow.cpp
  App/Platform/Instance/MainInstanceLink_linux.cpp
  App/Platform/Instance/WindowWatch_linux.cpp)
target_include_directories(kvx_gui PUBLIC App/Platform/Instance)
target_link_libraries(kvx_gui PUBLIC kvx_gui_looks kvx_worker PRIVATE X11::X11 kvx_warnings)

# The program. It looks for its update file next to itself, in bin/ with the sample file.
add_executable(kvx-updater App/Common/Main.cpp)
target_link_libraries(kvx-updater PRIVATE kvx_gui kvx_emulator kvx_warnings)
target_compile_definitions(kvx-updater PRIVATE KVX_VERSION="${PROJECT_VERSION}")
if(TARGET kvx_sample_file)
  add_dependencies(kvx-updater kvx_sample_file)
endif()

kvx_add_test(kvx_gui_tests THREADED
  SOURCES Tests/GuiTestSupport.cpp Tests/MainComponentTest.cpp Tests/GuiWindowTest.cpp
  LIBS kvx_gui kvx_emulator)

# ---------------------------------------------------------------------------
# Real-window tests: the program on a virtual display under a window manager, driven by clicks.
# They share the machine-wide single-instance lock, so they run one at a time.
if(TARGET kvx-upd)
  foreach(_scenario update fault arrive window windowclose file-error no-display)
    add_test(NAME gui_${_scenario}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/gui-test.sh ${_scenario}
                     $<TARGET_FILE:kvx-updater> $<TARGET_FILE:kvx-upd>)
    set_tests_properties(gui_${_scenario} PROPERTIES
      LABELS gui TIMEOUT 180 SKIP_RETURN_CODE 77 RESOURCE_LOCK kvx_updater_instance)
  endforeach()
endif()

# Screenshots of every screen in every language (scripts/screenshots.sh runs it).
add_executable(kvx-gui-screenshots Tests/gui/GuiScreenshots.cpp Tests/GuiTestSupport.cpp)
target_include_directories(kvx-gui-screenshots PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
target_link_libraries(kvx-gui-screenshots PRIVATE kvx_gui kvx_emulator kvx_test_support kvx_warnings)

# The install test: the gui component into a scratch prefix, started through its link (the
# install rules themselves are in Package.cmake).
add_test(NAME gui_install
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/gui-test.sh install
                 $<TARGET_FILE:kvx-updater> $<TARGET_FILE:kvx-upd> ${CMAKE_BINARY_DIR})
set_tests_properties(gui_install PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK kvx_updater_instance)
