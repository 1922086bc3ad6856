# Sanitizer builds: -DKVX_SANITIZE=ON (ASan + UBSan) or -DKVX_TSAN=ON (ThreadSanitizer).
# Applied to every target, the toolkit included, so that its containers are instrumented too.
if(KVX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KVX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzz builds (clang only): everything gets coverage instrumentation and ASan + UBSan, and
# FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION lets parsers skip checksums so the fuzzer gets past them.
if(KVX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KVX_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()

# The sanitizer and fuzz builds compile at -O1 with line tables only (-g1, clang's
# -gline-tables-only), as the sanitizers advise: every report still names function, file and
# line, and the toolkit's amalgamated files compile in about half the time of -O2 -g.
if(KVX_SANITIZE OR KVX_TSAN OR KVX_FUZZ)
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
endif()
