# Test support: every subsystem file declares its own test program with kvx_add_test().
include(GoogleTest)
enable_testing()

add_subdirectory(Tests/Support)   # the test kit and the test programs' entry point

# kvx_add_test(<name> [THREADED] [LINUX_ONLY] SOURCES <files…> [LINUX_SOURCES <files…>]
#              [WINDOWS_SOURCES <files…>] [NOT_UNDER_WINE <gtest patterns…>] LIBS <targets…>)
# Every test case becomes a ctest test of its own (label unit). A THREADED program (worker
# thread, controller clock, message loop) is also run whole, every case in one process, as the
# test <name>_one_process (label threaded): state that one case leaves behind for the next
# (a thread, a factory, a pending message) shows only there. The TSan stage runs both labels.
# LINUX_SOURCES hold tests of Linux's own parts (or that use POSIX processes and terminals); a
# LINUX_ONLY program is not built for Windows at all; WINDOWS_SOURCES, of Windows's own parts,
# are built only there. In the Windows cross build each test
# program is one ctest test, run whole under Wine (the toolchain's emulator), label wine;
# NOT_UNDER_WINE names cases known to fail there, each with its reason where it is given.
function(kvx_add_test name)
  cmake_parse_arguments(ARG "THREADED;LINUX_ONLY" "" "SOURCES;LINUX_SOURCES;WINDOWS_SOURCES;NOT_UNDER_WINE;LIBS" ${ARGN})
  if(KVX_PLATFORM STREQUAL "windows" AND ARG_LINUX_ONLY)
    return()
  endif()
  if(KVX_PLATFORM STREQUAL "windows")
    list(APPEND ARG_SOURCES ${ARG_WINDOWS_SOURCES})
  else()
    list(APPEND ARG_SOURCES ${ARG_LINUX_SOURCES})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kvx_test_main kvx_warnings)
  if(KVX_PLATFORM STREQUAL "windows")
    set(_filter)
    if(ARG_NOT_UNDER_WINE)
      string(REPLACE ";" ":" _patterns "${ARG_NOT_UNDER_WINE}")
      set(_filter "--gtest_filter=-${_patterns}")
    endif()
    add_test(NAME ${name} COMMAND ${name} ${_filter} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS wine)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES TIMEOUT 300 LABELS unit)
  if(ARG_THREADED)
    add_test(NAME ${name}_one_process COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    # COST: a fresh build has no test times yet, and a whole program started last is the
    # stage's tail on two cores; started first, it runs beside the short cases.
    set_tests_properties(${name}_one_process PROPERTIES LABELS threaded TIMEOUT 1200 COST 60)
  endif()
endfunction()

# kvx_add_fuzzer(<name> SOURCES <files…> LIBS <targets…> [CORPUS <dirs…>]): a libFuzzer target,
# only in a KVX_FUZZ build. CORPUS directories are recorded for scripts/fuzz.sh.
function(kvx_add_fuzzer name)
  if(NOT KVX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kvx_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KVX_FUZZERS "${name}")
  set_property(GLOBAL APPEND PROPERTY KVX_FUZZ_CORPUS_${name} ${ARG_CORPUS})
endfunction()
