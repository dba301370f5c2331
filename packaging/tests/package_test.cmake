# Makes the build's package with cpack in a scratch folder and looks inside: the three programs
# in bin/ and, beside bin/, THIRD-PARTY-NOTICES.txt with the notice and licence text of every
# third-party part the programs link, and the bill of materials. A second package made under
# another umask has the same bytes.
# Usage: cmake -DCPACK=... -DBINARY_DIR=... -DWINDOWS=ON|OFF -P package_test.cmake
set(out ${BINARY_DIR}/package-test)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake -B ${out}
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "cpack failed:\n${said}")
endif()
file(GLOB archive ${out}/quill-companions-*.zip ${out}/quill-companions-*.tar.gz)
list(LENGTH archive count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${out}, found: ${archive}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive} OUTPUT_VARIABLE listing
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot list ${archive}")
endif()
message(STATUS "${archive}:\n${listing}")

set(failures "")
set(exe "")
if(WINDOWS)
  set(exe ".exe")
endif()
foreach(entry bin/quill-updater${exe} bin/quill-host${exe} bin/quill-host-setup${exe}
              THIRD-PARTY-NOTICES.txt quill-companions.cdx.json)
  if(NOT listing MATCHES "(^|\n)[^/\n]+/${entry}\n")
    string(APPEND failures "\n  ${entry} is not in the package")
  endif()
endforeach()

file(MAKE_DIRECTORY ${out}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive} WORKING_DIRECTORY ${out}/unpacked)
file(GLOB notices ${out}/unpacked/*/THIRD-PARTY-NOTICES.txt)
if(notices)
  file(READ ${notices} text)
  # Each part: its heading, and a phrase of its licence's own text.
  set(parts
      "libsodium (ISC)|ISC DISCLAIMS ALL WARRANTIES"
      "CLI11 (BSD-3-Clause)|Neither the name of"
      "nlohmann/json (MIT)|Permission is hereby granted, free of charge")
  if(NOT WINDOWS)
    list(APPEND parts "OpenSSL libcrypto (Apache-2.0)|Apache License")
  endif()
  if(WINDOWS)
    list(APPEND parts
         "the mingw-w64 runtime and winpthreads (ZPL-2.1 AND MIT AND BSD-3-Clause)|winpthreads"
         "the GCC runtime: libstdc++ and libgcc (GPL-3.0-or-later WITH GCC-exception-3.1)|\
GCC RUNTIME LIBRARY EXCEPTION")
  endif()
  foreach(part IN LISTS parts)
    string(REPLACE "|" ";" pair "${part}")
    list(GET pair 0 heading)
    list(GET pair 1 phrase)
    string(FIND "${text}" "\n${heading}\nDebian package " at_heading)
    set(at_phrase -1)
    if(at_heading GREATER -1)
      string(SUBSTRING "${text}" ${at_heading} -1 section)
      string(FIND "${section}" "${phrase}" at_phrase)
    endif()
    if(at_phrase EQUAL -1)
      string(APPEND failures "\n  the notices lack ${heading} or its licence (\"${phrase}\")")
    endif()
  endforeach()
endif()

# The same package again, its staging folder made under umask 077 and at another time: cpack
# alone would give other modes (and, on another file system, another order).
execute_process(COMMAND sh -c "umask 077 && exec \"$0\" \"$@\"" ${CPACK}
                        --config ${BINARY_DIR}/CPackConfig.cmake -B ${out}/again
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
get_filename_component(name ${archive} NAME)
if(failed OR NOT EXISTS ${out}/again/${name})
  string(APPEND failures "\n  cpack under umask 077 failed:\n${said}")
else()
  file(SHA256 ${archive} first)
  file(SHA256 ${out}/again/${name} second)
  if(NOT first STREQUAL second)
    string(APPEND failures "\n  a second package under umask 077 differs (${first} ${second})")
  endif()
endif()
if(failures)
  message(FATAL_ERROR "the package ${archive}:${failures}")
endif()
message(STATUS "the package holds the programs, the notices of what they link and the bill of "
               "materials, and is the same when made again")
