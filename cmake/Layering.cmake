# The facts the layering check holds the documents against, written when the build is
# generated: each library and program with its folder and its direct link libraries
# (LINK_LIBRARIES, private ones included), the names of the tests, and the platform seams
# (kvx_platform_sources). Tests/LayeringCheck.py reads them (ctest -R layering).

function(_kvx_layering_collect dir)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${dir})
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      set_property(GLOBAL APPEND_STRING PROPERTY KVX_LAYERING_LINES
                   "${_t}|${_type}|${_folder}|$<TARGET_PROPERTY:${_t},LINK_LIBRARIES>\n")
    elseif(_type STREQUAL "INTERFACE_LIBRARY")   # generated headers and flags: linked, linking nothing of ours
      set_property(GLOBAL APPEND_STRING PROPERTY KVX_LAYERING_LINES "${_t}|${_type}|${_folder}|\n")
    endif()
  endforeach()
  get_property(_tests DIRECTORY ${dir} PROPERTY TESTS)
  foreach(_t IN LISTS _tests)   # the documents may name a test too
    set_property(GLOBAL APPEND_STRING PROPERTY KVX_LAYERING_LINES "${_t}|TEST|${_folder}|\n")
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    _kvx_layering_collect(${_d})
  endforeach()
endfunction()

function(kvx_layering_facts output)
  set_property(GLOBAL PROPERTY KVX_LAYERING_LINES "")
  _kvx_layering_collect(${PROJECT_SOURCE_DIR})
  get_property(_seams GLOBAL PROPERTY KVX_SEAMS)
  foreach(_entry IN LISTS _seams)
    string(REPLACE "|" ";" _parts "${_entry}")
    list(GET _parts 0 _seam)
    list(GET _parts 1 _folder)
    set_property(GLOBAL APPEND_STRING PROPERTY KVX_LAYERING_LINES "${_seam}|SEAM|${_folder}|\n")
  endforeach()
  get_property(_lines GLOBAL PROPERTY KVX_LAYERING_LINES)
  file(GENERATE OUTPUT ${output} CONTENT "${_lines}")
endfunction()
