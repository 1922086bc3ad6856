# (fuzz targets)
# Every subsystem declares its fuzz targets with kvx_add_fuzzer(); this file comes last and
# records them for scripts/fuzz.sh, one line each:
#   name|executable|seed paths (;-separated)|extra libFuzzer flags (;-separated)
# A subsystem may set the flags with set_property(GLOBAL PROPERTY KVX_FUZZ_OPTIONS_<name> …).
if(KVX_FUZZ)
  get_property(_fuzzers GLOBAL PROPERTY KVX_FUZZERS)
  set(_lines "")
  foreach(_f IN LISTS _fuzzers)
    get_property(_corpus GLOBAL PROPERTY KVX_FUZZ_CORPUS_${_f})
    get_property(_options GLOBAL PROPERTY KVX_FUZZ_OPTIONS_${_f})
    string(APPEND _lines "${_f}|$<TARGET_FILE:${_f}>|${_corpus}|${_options}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${_lines}")
endif()
