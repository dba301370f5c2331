# cpack's hook after it made an archive: the archive written again from the same staging folder
# so that it has the same bytes wherever and by whomever it is built. cpack (3.25) takes entry
# times from SOURCE_DATE_EPOCH but the owners and the order of entries from the builder's file
# system, and the modes from the umask: here every entry has the source date, owner and group 0
# without names, mode 0755 (folders, programs) or 0644, and entries come in byte order of their
# names.
set(staged ${CPACK_TEMPORARY_DIRECTORY})
get_filename_component(top ${staged} NAME)
get_filename_component(parent ${staged} DIRECTORY)
find_program(chmod chmod REQUIRED)
execute_process(COMMAND ${chmod} -R u=rwX,go=rX ${top} WORKING_DIRECTORY ${parent}
                COMMAND_ERROR_IS_FATAL ANY)
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE ${archive})
  if(archive MATCHES "\\.zip$")
    find_program(zip zip REQUIRED)
    find_program(touch touch REQUIRED)
    find_program(find find REQUIRED)
    find_program(sort sort REQUIRED)
    # zip keeps local time: in UTC, the entries hold the source date wherever it is built.
    execute_process(COMMAND ${find} ${top} -exec ${touch} -h -d @${CPACK_QUILL_EPOCH} {} +
                    WORKING_DIRECTORY ${parent} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${find} ${top}
                    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${sort}
                    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${zip} -X -q -9 ${archive} -@
                    WORKING_DIRECTORY ${parent} COMMAND_ERROR_IS_FATAL ANY)
  elseif(archive MATCHES "\\.tar\\.gz$")
    find_program(tar tar REQUIRED)
    find_program(gzip gzip REQUIRED)
    execute_process(COMMAND ${tar} --sort=name --format=gnu --owner=0 --group=0
                            --numeric-owner --mtime=@${CPACK_QUILL_EPOCH} -cf - ${top}
                    COMMAND ${gzip} -9 -n
                    OUTPUT_FILE ${archive} WORKING_DIRECTORY ${parent} COMMAND_ERROR_IS_FATAL ANY)
  else()
    message(FATAL_ERROR "no reproducible form for the archive ${archive}")
  endif()
endforeach()
