# Turns the resource files of this folder into the C++ arrays the loaders read, so that the
# resources stay plain text and PNG files that a translator or designer edits directly.
#
# cmake -DOUTPUT_DIR=<dir> -DTEXTS=<name=file,…> -DOTHER_TEXTS=<…> -DIMAGES=<…> -DOTHER_IMAGES=<…> -P EmbedBinary.cmake
#
# For every resource <name> it writes <name>_<ext>_array (the bytes followed by one NUL that the
# length does not count), <name>_<ext>_length and <name>_<ext>_pointer. TEXTS and IMAGES also make
# the lists textList and imageList in the order given, which is the locale index and image index
# order; OTHER_TEXTS (the language resource) and OTHER_IMAGES (the icon for high-scale displays)
# are reached by name only.
cmake_minimum_required(VERSION 3.22)

function(kvx_embed_one resource out_decl out_def out_entry)
  string(REGEX MATCH "^([a-z0-9_]+)=(.+)$" _match "${resource}")
  if(NOT _match)
    message(FATAL_ERROR "EmbedBinary: bad resource '${resource}', expected name=file")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(file "${CMAKE_MATCH_2}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "EmbedBinary: resource file '${file}' does not exist")
  endif()
  get_filename_component(ext "${file}" LAST_EXT)
  string(SUBSTRING "${ext}" 1 -1 ext)
  set(base "${name}_${ext}")
  file(SIZE "${file}" size)
  file(READ "${file}" hex HEX)
  # 32 bytes per source line, every byte as a hex escape; the literal's own NUL ends the array.
  string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
         "\\1\"\n    \"" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  set(${out_decl}
      "extern const char ${base}_array[];\nextern const int ${base}_length;\nextern const char* const ${base}_pointer;\n"
      PARENT_SCOPE)
  set(${out_def}
      "// ${file}\nconst char ${base}_array[] =\n    \"${hex}\";\nconst int ${base}_length = ${size};\nconst char* const ${base}_pointer = ${base}_array;\nstatic_assert (sizeof (${base}_array) == ${size} + 1, \"${base}: size changed while embedding\");\n\n"
      PARENT_SCOPE)
  set(${out_entry} "    { &${base}_pointer, &${base}_length },\n" PARENT_SCOPE)
endfunction()

set(header "// Generated from the files in App/Binary by EmbedBinary.cmake; edit those files instead.\n#pragma once\n\n")
string(APPEND header "/** Where one built-in resource is: the addresses of its pointer and length variables. */\nstruct BinaryList\n{\n    const char* const* pointer;\n    const int* length;\n};\n\n")
set(source "// Generated from the files in App/Binary by EmbedBinary.cmake; edit those files instead.\n#include \"Binary.h\"\n\n")

foreach(kind TEXTS OTHER_TEXTS IMAGES OTHER_IMAGES)
  string(REPLACE "," ";" ${kind} "${${kind}}")
  set(entries "")
  set(count 0)
  foreach(resource IN LISTS ${kind})
    kvx_embed_one("${resource}" decl def entry)
    string(APPEND header "${decl}")
    string(APPEND source "${def}")
    string(APPEND entries "${entry}")
    math(EXPR count "${count} + 1")
  endforeach()
  if(kind MATCHES "^OTHER_")
    continue()
  elseif(kind STREQUAL "TEXTS")
    set(list_name textList)
  else()
    set(list_name imageList)
  endif()
  string(APPEND header "\nextern const BinaryList ${list_name}[${count}];\nextern const BinaryList* const p${list_name};\n\n")
  string(APPEND source "const BinaryList ${list_name}[${count}] = {\n${entries}};\nconst BinaryList* const p${list_name} = ${list_name};\n\n")
endforeach()

file(WRITE "${OUTPUT_DIR}/Binary.h" "${header}")
file(WRITE "${OUTPUT_DIR}/Binary.cpp" "${source}")
