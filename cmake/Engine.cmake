# The update engine: the update file, the protocol messages and the update worker.
add_library(kvx_engine STATIC
  App/Common/UpdManager.cpp
  App/Common/UpdFileBuilder.cpp
  App/Common/UpdFileReport.cpp)
target_include_directories(kvx_engine PUBLIC App/Common ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kvx_engine PUBLIC kvx_juce PRIVATE kvx_warnings)

kvx_add_test(kvx_engine_tests
  SOURCES Tests/UpdManagerTest.cpp
  LIBS kvx_engine)
