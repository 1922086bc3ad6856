# Precompiled toolkit headers. One target (kvx_pch) compiles cmake/JucePch.h; every C++ target
# of ours that links the toolkit reuses that one file, so the toolkit's headers are parsed once
# per build instead of once per file. Every target is built with the same flags, which a reused
# header needs; -Winvalid-pch says so if one ever is not. -DKVX_PCH=OFF builds without, which
# also shows a file that leans on a toolkit header it does not include itself.
option(KVX_PCH "Precompile the toolkit's headers once for all our targets" ON)

if(KVX_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/generated/kvx_pch.cpp "// The precompiled header's own target.\n")
  add_library(kvx_pch STATIC ${CMAKE_BINARY_DIR}/generated/kvx_pch.cpp)
  target_link_libraries(kvx_pch PRIVATE kvx_juce)
  target_precompile_headers(kvx_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/JucePch.h)
  target_compile_options(kvx_warnings INTERFACE -Winvalid-pch)
endif()

# Called once, after every folder: gives the header to each C++ target under dir that links the
# toolkit directly or through one of our libraries.
function(kvx_apply_pch dir)
  if(NOT KVX_PCH)
    return()
  endif()
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR _t STREQUAL "kvx_pch" OR _t STREQUAL "kvx_juce")
      continue()
    endif()
    get_target_property(_links ${_t} LINK_LIBRARIES)
    set(_uses_toolkit FALSE)
    foreach(_l IN LISTS _links)
      if(_l MATCHES "^kvx_" AND NOT _l MATCHES "^kvx_(warnings|terminal|usb_ids)$")
        set(_uses_toolkit TRUE)
      endif()
    endforeach()
    if(_uses_toolkit)
      target_precompile_headers(${_t} REUSE_FROM kvx_pch)
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    kvx_apply_pch(${_d})
  endforeach()
endfunction()
