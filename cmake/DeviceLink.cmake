# The device link (HidCtrl, HidUtil and the real hidapi/udev backend), the controller emulator
# behind the same platform layer, their tests and the udev rule for normal users.
add_library(kvx_devicelink STATIC
  App/Common/HidCtrl.cpp
  App/Platform/HidUtil/HidUtil.cpp
  App/Platform/HidUtil/HidPlatform.cpp
  App/Platform/HidUtil/HidPlatformHidapi_linux.cpp)
target_include_directories(kvx_devicelink PUBLIC
  App/Common App/Platform/HidUtil ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kvx_devicelink
  PUBLIC kvx_juce
  PRIVATE PkgConfig::HIDAPI PkgConfig::UDEV kvx_warnings)

add_library(kvx_emulator STATIC
  Emulator/EmulatorOptions.cpp
  Emulator/ControllerModel.cpp
  Emulator/VirtualHidBus.cpp
  Emulator/ControllerEmulator.cpp)
target_include_directories(kvx_emulator PUBLIC Emulator)
target_link_libraries(kvx_emulator PUBLIC kvx_devicelink kvx_engine PRIVATE kvx_warnings)

kvx_add_test(kvx_devicelink_tests
  SOURCES
    Tests/HidTestSupport.cpp
    Tests/HidCtrlTest.cpp
    Tests/HidPlatformHidapiTest.cpp
    Tests/EmulatorOptionsTest.cpp
    Tests/EmulatorProtocolTest.cpp
  LIBS kvx_emulator)

# The device link's tests are threaded through and through (clock thread, worker thread, message
# thread); in a ThreadSanitizer build the whole program runs once more as one labelled test.
if(KVX_TSAN)
  add_test(NAME kvx_devicelink_tests_tsan COMMAND kvx_devicelink_tests)
  set_tests_properties(kvx_devicelink_tests_tsan PROPERTIES LABELS threaded TIMEOUT 600)
endif()
