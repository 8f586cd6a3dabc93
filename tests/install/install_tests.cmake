# The install tree and the Debian package, checked from outside: the script
# installs into a scratch prefix and builds the package into a scratch folder,
# leaving the build tree as it was. A missing tool makes the test skip (77).

set(_quorvel_install_test ${CMAKE_CURRENT_LIST_DIR}/install_test.sh)
if(TARGET quorvel)
  set(_quorvel_install_gui 1)
else()
  set(_quorvel_install_gui 0)
endif()

foreach(stage tree deb)
  add_test(NAME install.${stage}
    COMMAND sh ${_quorvel_install_test} ${stage} ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
            ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${_quorvel_install_gui})
  set_tests_properties(install.${stage} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
