# The update engine: the update file, the protocol messages and the update worker.

# Reading and writing files that come from, or go to, places we do not control.
add_library(kvx_files STATIC
  App/Platform/Files/RegularFileReader_linux.cpp
  App/Platform/Files/AtomicFileWriter_linux.cpp
  App/Platform/Files/DiagnosticFile_linux.cpp)
target_include_directories(kvx_files PUBLIC App/Platform/Files)
target_link_libraries(kvx_files PUBLIC kvx_juce PRIVATE kvx_warnings)

kvx_add_test(kvx_files_tests
  SOURCES Tests/FilesTest.cpp
  LIBS kvx_files)

add_library(kvx_engine STATIC
  App/Common/UpdManager.cpp
  App/Common/UpdFileBuilder.cpp
  App/Common/UpdFileReport.cpp)
target_include_directories(kvx_engine PUBLIC App/Common ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kvx_engine PUBLIC kvx_juce kvx_files PRIVATE kvx_warnings)

kvx_add_test(kvx_engine_tests
  SOURCES Tests/UpdManagerTest.cpp
  LIBS kvx_engine)
