# The udev rule that lets a normal user open the controller: generated from the two identifier
# settings, installed by `cmake --install` (component udev) to lib/udev/rules.d under the prefix.
function(kvx_udev_hex value out)
  string(REGEX REPLACE "^0[xX]" "" digits "${value}")
  string(TOLOWER "${digits}" digits)
  if(NOT digits MATCHES "^[0-9a-f]?[0-9a-f]?[0-9a-f]?[0-9a-f]$")
    message(FATAL_ERROR "USB identifier \"${value}\" is not a hexadecimal number of up to four digits")
  endif()
  string(LENGTH "${digits}" length)
  while(length LESS 4)
    set(digits "0${digits}")
    string(LENGTH "${digits}" length)
  endwhile()
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()

kvx_udev_hex("${KVX_USB_VENDOR_ID}" KVX_UDEV_VENDOR)
kvx_udev_hex("${KVX_USB_PRODUCT_ID}" KVX_UDEV_PRODUCT)
set(KVX_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where cmake --install puts the udev rule (relative to the prefix, or absolute such as /etc/udev/rules.d)")
configure_file(packaging/udev/70-kvx-520.rules.in ${CMAKE_BINARY_DIR}/packaging/70-kvx-520.rules @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/70-kvx-520.rules
        DESTINATION ${KVX_UDEV_RULES_DIR}
        COMPONENT udev)

if(NOT IS_ABSOLUTE "${KVX_UDEV_RULES_DIR}")
  add_test(NAME kvx_udev_rule_install
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/udev-install-check
            -DVENDOR=${KVX_UDEV_VENDOR} -DPRODUCT=${KVX_UDEV_PRODUCT} -DRULES_DIR=${KVX_UDEV_RULES_DIR}
            -P ${PROJECT_SOURCE_DIR}/packaging/udev/CheckRule.cmake)
  set_tests_properties(kvx_udev_rule_install PROPERTIES LABELS unit)
endif()
