# The same bytes from every build of one commit, wherever and whenever it is built.
#
# QUILL_SOURCE_DATE_EPOCH is the one time the build writes: into the Windows programs' PE
# header, the packages' entries, the bill of materials. It is SOURCE_DATE_EPOCH from the
# environment when set, else the time of the commit checked out, else 1980-01-01 (the earliest
# time a zip entry can hold) for a tree outside git.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(quill_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE quill_epoch RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed OR NOT quill_epoch)
    set(quill_epoch 315532800)
  endif()
  # A new commit is a new time: configure again when HEAD or the branch it names moves.
  foreach(ref HEAD "")
    if(ref STREQUAL "")
      execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} symbolic-ref -q HEAD
                      OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(ref)
      execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute
                              --git-path ${ref}
                      OUTPUT_VARIABLE ref_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(ref_file AND EXISTS ${ref_file})
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     ${ref_file})
      endif()
    endif()
  endforeach()
endif()
if(NOT quill_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${quill_epoch}")
endif()
set(QUILL_SOURCE_DATE_EPOCH ${quill_epoch})
message(STATUS "Source date (SOURCE_DATE_EPOCH): ${QUILL_SOURCE_DATE_EPOCH}")

# No path of the checkout or the build folder in what is compiled (__FILE__, debug
# information): the build folder's own map comes last, so it wins where it lies inside the
# checkout.
add_compile_options($<$<COMPILE_LANGUAGE:CXX,C>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>
                    $<$<COMPILE_LANGUAGE:CXX,C>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>)

# quill_reproducible_program(target): the PE header's time stamp of a Windows program is the
# source date (ld takes it from SOURCE_DATE_EPOCH), and with it its checksum. Only the shipped
# programs get it, so a new commit relinks them alone.
function(quill_reproducible_program target)
  if(WIN32)
    set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
                 ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUILL_SOURCE_DATE_EPOCH})
  endif()
endfunction()
