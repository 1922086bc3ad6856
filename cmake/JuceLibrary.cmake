# The toolkit's modules compiled once into one static library that the app, the tools and every
# test link. Consumers see its include paths as SYSTEM so its headers raise no warnings of ours.
# A build without the window (the fuzz build) leaves out the widget module, the toolkit's
# largest: nothing but the window uses it, and it is the longest compile of every build.
set(_kvx_juce_modules core cryptography events data_structures graphics)
if(KVX_BUILD_GUI)
  list(APPEND _kvx_juce_modules gui_basics)
endif()
list(TRANSFORM _kvx_juce_modules PREPEND juce::juce_ OUTPUT_VARIABLE _kvx_juce_targets)
add_library(kvx_juce STATIC)
target_link_libraries(kvx_juce
  PRIVATE
    ${_kvx_juce_targets}
  PUBLIC
    Threads::Threads
    ${CMAKE_DL_LIBS})
# The image codecs: the toolkit's own list of system libraries on Linux, built ones on Windows.
if(KVX_PLATFORM STREQUAL "windows")
  target_link_libraries(kvx_juce PUBLIC kvx_windows_images)
elseif(KVX_PLATFORM STREQUAL "linux")
  target_link_libraries(kvx_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
target_compile_definitions(kvx_juce
  PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_DEBUG_XERRORS=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_CHECK_MEMORY_LEAKS=0
    JUCE_USE_XSHM=0
    JUCE_DONT_DECLARE_PROJECTINFO=1)
target_compile_options(kvx_juce PRIVATE -w)
set_target_properties(kvx_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
get_target_property(_kvx_juce_includes juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(kvx_juce SYSTEM PUBLIC ${_kvx_juce_includes})
foreach(_module IN LISTS _kvx_juce_modules)
  target_compile_definitions(kvx_juce PUBLIC JUCE_MODULE_AVAILABLE_juce_${_module}=1)
endforeach()
