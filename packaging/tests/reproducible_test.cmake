# What would make two builds of one commit differ, looked for in the built programs (symbols
# and debug information kept): a path of the checkout or of the build folder anywhere in a
# program, and a Windows program's PE time stamp other than the source date.
# In a sanitized build only the debug information is searched: GCC 12 writes the source files'
# full paths into the sanitizers' own records whatever -ffile-prefix-map says, and those
# programs are never shipped.
# Usage: cmake -DPROGRAMS=a,b -DSOURCE_DIR=... -DBINARY_DIR=... -DEPOCH=seconds
#        [-DSANITIZED=ON -DOBJCOPY=objcopy] -P reproducible_test.cmake
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
set(failures "")
set(paths ${SOURCE_DIR} ${BINARY_DIR})
foreach(path IN LISTS SOURCE_DIR BINARY_DIR)
  file(REAL_PATH ${path} real)
  list(APPEND paths ${real})
endforeach()
list(REMOVE_DUPLICATES paths)
set(searched "")
foreach(program IN LISTS PROGRAMS)
  set(searched ${program})
  if(SANITIZED)
    get_filename_component(name ${program} NAME)
    set(searched ${BINARY_DIR}/packaging/${name}.debug-only)
    execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${program} ${searched}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  foreach(path IN LISTS paths)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${path}")
    file(STRINGS ${searched} found REGEX "${pattern}" LIMIT_COUNT 3)
    if(found)
      string(APPEND failures "\n  ${program} holds the build path ${path}: ${found}")
    endif()
  endforeach()
  if(SANITIZED)
    file(REMOVE ${searched})
  endif()
  if(program MATCHES "\\.exe$")
    # The COFF header follows the "PE\0\0" signature at the offset that the DOS header's
    # e_lfanew (at 0x3c) gives; its time stamp is 4 bytes from the start, little-endian.
    file(READ ${program} lfanew OFFSET 60 LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" lfanew ${lfanew})
    math(EXPR at "0x${lfanew} + 8")
    file(READ ${program} stamp OFFSET ${at} LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" stamp ${stamp})
    math(EXPR stamp "0x${stamp}")
    if(NOT stamp EQUAL EPOCH)
      string(APPEND failures "\n  ${program}: PE time stamp ${stamp}, not the source date ${EPOCH}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "not reproducible:${failures}")
endif()
list(LENGTH PROGRAMS count)
set(where "")
if(SANITIZED)
  set(where " in their debug information (a sanitized build)")
endif()
message(STATUS "${count} programs: no build path${where}, and PE time stamps at the source "
               "date ${EPOCH}")
