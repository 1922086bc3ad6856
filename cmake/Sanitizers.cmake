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
