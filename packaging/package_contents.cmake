# cpack's hook before it makes an archive: the bill of materials beside the notices, made from
# the stripped programs in cpack's staging folder, the bytes the package ships.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
string(REPLACE ";" "," programs "${CPACK_QUILL_PROGRAMS}")
execute_process(COMMAND ${CMAKE_COMMAND} -DPARTS=${CPACK_QUILL_PARTS}
                        -DPROGRAMS_DIR=${staged}/bin "-DPROGRAMS=${programs}"
                        "-DNAME=${CPACK_PACKAGE_NAME}" -DVERSION=${CPACK_PACKAGE_VERSION}
                        "-DSUPPLIER=${CPACK_PACKAGE_VENDOR}" -DEPOCH=${CPACK_QUILL_EPOCH}
                        -DOUT=${staged}/quill-companions.cdx.json
                        -P ${CPACK_QUILL_PACKAGING_DIR}/bill_of_materials.cmake
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the bill of materials could not be made")
endif()
