# Lays out a release folder, exactly what the finisher's --src-dir takes: the programs
# (stripped, as packaged), THIRD-PARTY-NOTICES.txt, the bill of materials, the publisher's
# quill-release.pub when one is named, and SHA256SUMS over every file in it; signed with
# minisign (SHA256SUMS.minisig) when a secret key is named. With a PKCS#12 certificate named,
# the Windows programs are Authenticode-signed first, so that the list and the bill of
# materials cover the bytes shipped.
# Usage: cmake -DSETTINGS=release_folder_settings.cmake [-DOUT=folder] [-DVERSION=x.y.z]
#        [-DPUBLIC_KEY=quill-release.pub] [-DSECRET_KEY=quill-release.key]
#        [-DPKCS12=certificate.p12 [-DTIMESTAMP_URL=url]] -P release_folder.cmake
# The PKCS#12 password is read from the environment variable QUILL_AUTHENTICODE_PASSWORD; it
# is handed to osslsigncode through a pipe, never on a command line nor in a file.
include(${SETTINGS})
foreach(input BINARY_DIR OUT VERSION EPOCH PROGRAMS PARTS NAME SUPPLIER)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "release_folder.cmake: ${input} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE said
                  ERROR_VARIABLE said WORKING_DIRECTORY ${OUT})
  if(failed)
    message(FATAL_ERROR "${what} failed:\n${said}")
  endif()
endfunction()

# The programs as the package has them: installed from the build, stripped.
set(staging ${OUT}.staging)
file(REMOVE_RECURSE ${OUT} ${staging})
file(MAKE_DIRECTORY ${OUT})
run("installing the programs" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${staging}
    --strip)
set(files THIRD-PARTY-NOTICES.txt)
file(COPY_FILE ${staging}/THIRD-PARTY-NOTICES.txt ${OUT}/THIRD-PARTY-NOTICES.txt)
foreach(program IN LISTS PROGRAMS)
  file(COPY_FILE ${staging}/bin/${program} ${OUT}/${program})
  list(APPEND files ${program})
endforeach()
file(REMOVE_RECURSE ${staging})

if(PKCS12)
  find_program(osslsigncode osslsigncode REQUIRED)
  find_program(bash bash REQUIRED)
  if(NOT PRODUCT_URL)
    message(FATAL_ERROR "Authenticode signing needs the product's URL: set QUILL_PRODUCT_URL")
  endif()
  if(TIMESTAMP_URL)
    set(signing_time -ts ${TIMESTAMP_URL})
  else()
    # Without a timestamp server the signing time is the source date: signing the same
    # programs with the same certificate twice gives the same bytes.
    set(signing_time -time ${EPOCH})
  endif()
  set(password "")
  if(DEFINED ENV{QUILL_AUTHENTICODE_PASSWORD})
    set(password [[-readpass <(printf %s "$QUILL_AUTHENTICODE_PASSWORD")]])
  endif()
  foreach(program IN LISTS PROGRAMS)
    if(program MATCHES "\\.exe$")
      run("signing ${program} with osslsigncode"
          ${bash} -c "exec \"$0\" sign ${password} \"$@\"" ${osslsigncode}
          -pkcs12 ${PKCS12} -h sha256 -n ${PRODUCT} -i ${PRODUCT_URL} ${signing_time}
          -in ${program} -out ${program}.signed)
      file(RENAME ${OUT}/${program}.signed ${OUT}/${program})
    endif()
  endforeach()
endif()

string(REPLACE ";" "," programs "${PROGRAMS}")
run("the bill of materials" ${CMAKE_COMMAND} -DPARTS=${PARTS} -DPROGRAMS_DIR=${OUT}
    "-DPROGRAMS=${programs}" "-DNAME=${NAME}" -DVERSION=${VERSION} "-DSUPPLIER=${SUPPLIER}"
    -DEPOCH=${EPOCH} -DOUT=${OUT}/quill-companions.cdx.json
    -P ${CMAKE_CURRENT_LIST_DIR}/bill_of_materials.cmake)
list(APPEND files quill-companions.cdx.json)

if(PUBLIC_KEY)
  file(COPY_FILE ${PUBLIC_KEY} ${OUT}/quill-release.pub)
  list(APPEND files quill-release.pub)
endif()

list(SORT files)
find_program(sha256sum sha256sum REQUIRED)
execute_process(COMMAND ${sha256sum} ${files} OUTPUT_FILE ${OUT}/SHA256SUMS
                RESULT_VARIABLE failed WORKING_DIRECTORY ${OUT})
if(failed)
  message(FATAL_ERROR "sha256sum failed")
endif()

if(SECRET_KEY)
  # minisign's default trusted comment carries the signing time, which the finisher's
  # newer-only rule reads. A key with a password asks for it here.
  find_program(minisign minisign REQUIRED)
  execute_process(COMMAND ${minisign} -S -s ${SECRET_KEY} -m SHA256SUMS
                  RESULT_VARIABLE failed WORKING_DIRECTORY ${OUT})
  if(failed)
    message(FATAL_ERROR "minisign could not sign ${OUT}/SHA256SUMS")
  endif()
endif()
message(STATUS "release folder: ${OUT}")
