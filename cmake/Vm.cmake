# The kernel-path test: kvx-gadget (the controller model as a USB HID gadget), the dump
# comparer, and the VM harness scripts/vm-test.sh as a ctest test labelled vm.
# Each part appears once the targets it stands on exist.
if(TARGET kvx_emulator)
  add_executable(kvx-gadget
    Emulator/GadgetMain_linux.cpp
    Emulator/GadgetFront_linux.cpp
    Emulator/GadgetUsb_linux.cpp)
  target_link_libraries(kvx-gadget PRIVATE kvx_emulator Threads::Threads kvx_warnings)
  target_compile_definitions(kvx-gadget PRIVATE KVX_VERSION="${PROJECT_VERSION}")
endif()

add_executable(kvx-vm-dumpcheck Tests/vm/DumpCheck.cpp)
target_link_libraries(kvx-vm-dumpcheck PRIVATE kvx_engine kvx_warnings)

if(TARGET kvx-gadget AND TARGET kvx-update AND TARGET kvx_sample_file)
  add_test(NAME vm_kernel_path
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/vm-test.sh ${CMAKE_BINARY_DIR})
  # The harness bounds its guest run itself (KVX_VM_TIMEOUT); this is the outer guard.
  set_tests_properties(vm_kernel_path PROPERTIES
    LABELS vm
    TIMEOUT 900
    SKIP_REGULAR_EXPRESSION "vm-test: skipped:")
endif()
