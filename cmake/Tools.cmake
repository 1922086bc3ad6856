# Command-line tools for release engineers, support and the factory, and the sample update file.
add_executable(kvx-upd Tools/KvxUpd.cpp)
target_link_libraries(kvx-upd PRIVATE kvx_engine kvx_warnings)
target_compile_definitions(kvx-upd PRIVATE KVX_VERSION="${PROJECT_VERSION}")

# ---------------------------------------------------------------------------
# The sample update file, packed by kvx-upd from made-up images and placed beside the
# programs, because the updater looks for its file only next to its own executable.
# One row per image, in file order: name, size, version (four hex digits), flagged (Y/N).
# The sizes are realistic and varied: DSP and LCD are not multiples of 62 (the data command's
# payload), BOOT is empty but flagged, UPD is not flagged.
set(KVX_SAMPLE_SYSTEM_VERSION 215)
set(KVX_SAMPLE_IMAGES
  "USB,40000,0215,Y"
  "DSP,65537,0107,Y"
  "BOOT,0,0100,Y"
  "UPD,12000,0012,N"
  "LCD,30002,0203,Y"
  "PNL,20000,0110,Y"
  "PN__BOOT,8000,0101,Y")

add_executable(kvx_upd_sample_images Tools/UpdSampleImages.cpp)
target_link_libraries(kvx_upd_sample_images PRIVATE kvx_warnings)

set(KVX_SAMPLE_FILE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/KVX-520_UP.upd)
set(_sample_dir ${CMAKE_BINARY_DIR}/sample-images)
set(_sample_sizes)
set(_sample_pack)
foreach(row IN LISTS KVX_SAMPLE_IMAGES)
  string(REPLACE "," ";" row "${row}")
  list(GET row 0 _name)
  list(GET row 1 _size)
  list(GET row 2 _version)
  list(GET row 3 _flag)
  list(APPEND _sample_sizes "${_name}=${_size}")
  set(_arg "${_name}=${_sample_dir}/${_name}.bin:version=${_version}")
  if(NOT _flag STREQUAL "Y")
    string(APPEND _arg ":skip")
  endif()
  list(APPEND _sample_pack --image "${_arg}")
endforeach()

add_custom_command(OUTPUT ${KVX_SAMPLE_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_sample_dir}
  COMMAND kvx_upd_sample_images ${_sample_dir} ${_sample_sizes}
  COMMAND kvx-upd pack -o ${KVX_SAMPLE_FILE} --system-version ${KVX_SAMPLE_SYSTEM_VERSION} ${_sample_pack}
  COMMAND kvx-upd inspect ${KVX_SAMPLE_FILE}
  DEPENDS kvx_upd_sample_images kvx-upd ${PROJECT_SOURCE_DIR}/cmake/Tools.cmake
  COMMENT "Packing the sample update file KVX-520_UP.upd"
  VERBATIM)
add_custom_target(kvx_sample_file ALL DEPENDS ${KVX_SAMPLE_FILE})

# ---------------------------------------------------------------------------
kvx_add_test(kvx_upd_tests
  SOURCES Tests/KvxUpdTest.cpp
  LIBS kvx_engine)
add_dependencies(kvx_upd_tests kvx-upd kvx_sample_file)
target_compile_definitions(kvx_upd_tests PRIVATE
  KVX_UPD_PROGRAM="$<TARGET_FILE:kvx-upd>"
  KVX_SAMPLE_FILE="${KVX_SAMPLE_FILE}")

# ---------------------------------------------------------------------------
# Fuzzing the parser (KVX_FUZZ builds only), seeded with generated crafted files and the sample.
if(KVX_FUZZ)
  set(_seed_dir ${CMAKE_BINARY_DIR}/fuzz-seeds/updfile)
  add_executable(kvx_updfile_seeds Fuzz/UpdFileSeeds.cpp)
  target_link_libraries(kvx_updfile_seeds PRIVATE kvx_engine kvx_warnings)
  add_custom_command(OUTPUT ${_seed_dir}/valid.upd
    COMMAND kvx_updfile_seeds ${_seed_dir}
    DEPENDS kvx_updfile_seeds
    COMMENT "Writing the update file fuzzer's seeds"
    VERBATIM)
  add_custom_target(kvx_updfile_seed_files DEPENDS ${_seed_dir}/valid.upd)
endif()
kvx_add_fuzzer(kvx_fuzz_updfile
  SOURCES Fuzz/UpdFileFuzzer.cpp
  LIBS kvx_engine
  CORPUS ${CMAKE_BINARY_DIR}/fuzz-seeds/updfile ${KVX_SAMPLE_FILE})
if(TARGET kvx_fuzz_updfile)
  add_dependencies(kvx_fuzz_updfile kvx_updfile_seed_files kvx_sample_file)
  # Every byte costs a bit-by-bit CRC, so inputs of the sample's 170 KB run at a few hundred
  # per second; 8 KB (the sample seed is cut to its first 8 KB) runs twenty times faster and
  # still holds all seven records of the crafted seeds.
  set_property(GLOBAL PROPERTY KVX_FUZZ_OPTIONS_kvx_fuzz_updfile -max_len=8192)
endif()
