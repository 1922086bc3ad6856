# Localisation and resources: the built-in text resources, the warning icon and the typefaces,
# turned into C++ arrays at build time, and the text and image loaders that read them.

# The language resources in locale-index order: this order is the locale index.
set(KVX_LANGUAGE_RESOURCES
  english french german spanish italian dutch russian portuguese
  simplified_chinese traditional_chinese korean japanese)

get_filename_component(_kvx_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(_kvx_res_dir ${_kvx_root}/App/Binary)
set(_kvx_res_out ${CMAKE_BINARY_DIR}/generated/resources)
file(MAKE_DIRECTORY ${_kvx_res_out})

set(_kvx_texts "")
set(_kvx_text_files "")
foreach(_name IN LISTS KVX_LANGUAGE_RESOURCES)
  list(APPEND _kvx_texts "${_name}=${_kvx_res_dir}/${_name}.txt")
  list(APPEND _kvx_text_files ${_kvx_res_dir}/${_name}.txt)
endforeach()
string(REPLACE ";" "," _kvx_texts_arg "${_kvx_texts}")

add_custom_command(
  OUTPUT ${_kvx_res_out}/Binary.h ${_kvx_res_out}/Binary.cpp
  COMMAND ${CMAKE_COMMAND}
          -DOUTPUT_DIR=${_kvx_res_out}
          "-DTEXTS=${_kvx_texts_arg}"
          -DOTHER_TEXTS=language=${_kvx_res_dir}/language.txt
          -DIMAGES=warning=${_kvx_res_dir}/warning.png
          -P ${_kvx_res_dir}/EmbedBinary.cmake
  DEPENDS ${_kvx_res_dir}/EmbedBinary.cmake ${_kvx_text_files}
          ${_kvx_res_dir}/language.txt ${_kvx_res_dir}/warning.png
  COMMENT "Embedding the text resources and the warning icon"
  VERBATIM)

# The typefaces: subsets of installed fonts, cut by a Python script with fontTools (Debian's
# python3-fonttools) after fontconfig has chosen the fonts. Debian's own interpreter is preferred
# because that is where the Debian package installs the module.
find_program(KVX_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KVX_PYTHON3)
  find_program(KVX_PYTHON3 NAMES python3)
endif()
set(_kvx_fonts_ok FALSE)
if(KVX_PYTHON3)
  execute_process(COMMAND ${KVX_PYTHON3} -c "import fontTools.subset"
                  RESULT_VARIABLE _kvx_fonttools_result OUTPUT_QUIET ERROR_QUIET)
  find_program(KVX_FC_MATCH fc-match)
  if(_kvx_fonttools_result EQUAL 0 AND KVX_FC_MATCH)
    set(_kvx_fonts_ok TRUE)
  endif()
endif()

if(_kvx_fonts_ok)
  add_custom_command(
    OUTPUT ${_kvx_res_out}/EmbeddedFonts.cpp
    COMMAND ${KVX_PYTHON3} ${_kvx_res_dir}/MakeFontSubsets.py ${_kvx_res_out}/EmbeddedFonts.cpp
            ${_kvx_res_dir}/language.txt ${_kvx_text_files}
    DEPENDS ${_kvx_res_dir}/MakeFontSubsets.py ${_kvx_res_dir}/language.txt ${_kvx_text_files}
    COMMENT "Cutting the typefaces of the twelve languages from the installed fonts"
    VERBATIM)
else()
  # Without the tools the program still builds and the toolkit picks its own fonts; the font
  # coverage test then fails and says why.
  message(WARNING "python3-fonttools or fc-match not found: the typefaces are not built in, "
                  "and Chinese, Japanese and Korean may draw missing-glyph boxes")
  file(WRITE ${_kvx_res_out}/EmbeddedFonts.cpp
       "// No typefaces: python3-fonttools or fc-match was missing when this build was configured.\n"
       "#include \"EmbeddedFonts.h\"\nconst EmbeddedFont embeddedFonts[1] = {};\nconst int numEmbeddedFonts = 0;\n")
endif()

add_library(kvx_resources STATIC
  ${_kvx_res_out}/Binary.cpp
  ${_kvx_res_out}/EmbeddedFonts.cpp
  ${_kvx_root}/App/Common/Table.cpp
  ${_kvx_root}/App/Platform/Loader/TxtLoader.cpp
  ${_kvx_root}/App/Platform/Loader/ImageLoader.cpp
  ${_kvx_root}/App/Platform/Loader/PreferredLanguages_linux.cpp
  ${_kvx_root}/App/Platform/Loader/FontResolver_linux.cpp)
target_include_directories(kvx_resources
  PUBLIC ${_kvx_root}/App/Platform/Loader ${_kvx_root}/App/Common ${_kvx_res_out})
target_link_libraries(kvx_resources PUBLIC kvx_juce PRIVATE kvx_warnings)

kvx_add_test(kvx_resources_tests
  SOURCES
    ${_kvx_root}/Tests/TxtLoaderTest.cpp
    ${_kvx_root}/Tests/ResourceTest.cpp
    ${_kvx_root}/Tests/ImageLoaderTest.cpp
    ${_kvx_root}/Tests/PreferredLanguagesTest.cpp
    ${_kvx_root}/Tests/FontCoverageTest.cpp
  LIBS kvx_resources)

kvx_add_fuzzer(kvx_fuzz_txtloader
  SOURCES ${_kvx_root}/Fuzz/TxtLoaderFuzzer.cpp
  LIBS kvx_resources
  CORPUS ${_kvx_root}/Fuzz/corpus/txtloader)
if(TARGET kvx_fuzz_txtloader)
  # Inputs long enough for lines beyond the 2047-byte line buffer, and the format's words.
  set_property(GLOBAL PROPERTY KVX_FUZZ_OPTIONS_kvx_fuzz_txtloader
               -max_len=8192 -dict=${_kvx_root}/Fuzz/TxtLoader.dict)
endif()
