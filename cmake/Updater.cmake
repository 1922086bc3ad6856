# The update worker (protocol messages, trace, wire log, the worker itself), the headless
# updater kvx-update and their tests.

add_library(kvx_worker STATIC
  App/Common/debug.cpp
  App/Common/TraceSink.cpp
  App/Common/UpdateProtocol.cpp
  App/Common/UpdateTimeLimits.cpp
  App/Common/WireLog.cpp
  App/Common/StatusRelay.cpp
  App/Common/UpdateManager.cpp)
target_include_directories(kvx_worker PUBLIC App/Common App/Platform/HidUtil)
target_link_libraries(kvx_worker PUBLIC kvx_engine kvx_devicelink kvx_resources PRIVATE kvx_warnings)

kvx_add_test(kvx_protocol_tests
  SOURCES Tests/ProtocolMessagesTest.cpp Tests/WireLogTest.cpp
  LIBS kvx_worker)

kvx_add_test(kvx_worker_tests THREADED
  SOURCES Tests/UpdateManagerTest.cpp
  LIBS kvx_worker kvx_emulator)

# kvx-update, the headless updater; its sample update file lands beside it.
add_library(kvx_update_cli STATIC
  Tools/KvxUpdateOptions.cpp
  Tools/ProgressLine.cpp
  App/Platform/Terminal/TerminalWidth_linux.cpp)
target_include_directories(kvx_update_cli PUBLIC Tools App/Platform/Terminal)
target_link_libraries(kvx_update_cli PUBLIC kvx_juce PRIVATE kvx_warnings)

add_executable(kvx-update Tools/KvxUpdate.cpp)
target_link_libraries(kvx-update PRIVATE kvx_update_cli kvx_worker kvx_emulator kvx_warnings)
target_compile_definitions(kvx-update PRIVATE KVX_VERSION="${PROJECT_VERSION}")
add_dependencies(kvx-update kvx_sample_file)

kvx_add_test(kvx_update_cli_tests
  SOURCES Tests/KvxUpdateTest.cpp
  LIBS kvx_update_cli kvx_engine)
add_dependencies(kvx_update_cli_tests kvx-update)
target_compile_definitions(kvx_update_cli_tests PRIVATE
  KVX_UPDATE_PROGRAM="$<TARGET_FILE:kvx-update>"
  KVX_SAMPLE_FILE="${KVX_SAMPLE_FILE}")
