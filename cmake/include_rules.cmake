# The layout's rules, read from the #include lines of the sources under ROOT (cmake -P):
# - quill-updater/src/lib/release/ includes nothing of the finisher outside itself (os/ only);
# - quill-updater/src/lib/transaction/ includes nothing of swap/ or bundle/;
# - <windows.h> is included by os/win32/win32.h alone.
# Every broken rule is printed, one line per include, and the script fails.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P include_rules.cmake")
endif()
set(lib quill-updater/src/lib)
# Every folder of the sources but the build's.
file(GLOB folders RELATIVE ${ROOT} LIST_DIRECTORIES true ${ROOT}/*)
set(sources "")
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${ROOT}/${folder} AND NOT folder MATCHES "^(build|\\..*)$")
    file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cc
         ${ROOT}/${folder}/*.c ${ROOT}/${folder}/*.h.in)
    list(APPEND sources ${found})
  endif()
endforeach()
set(broken 0)
foreach(source IN LISTS sources)
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*" "\\1" name "${line}")
    set(why "")
    if(source MATCHES "^${lib}/release/" AND line MATCHES "\"" AND
       NOT name MATCHES "^(release|os)/")
      set(why "release/ includes only release/ and os/")
    elseif(source MATCHES "^${lib}/transaction/" AND name MATCHES "^(swap|bundle)/")
      set(why "transaction/ includes neither swap/ nor bundle/")
    elseif(name MATCHES "(^|/)[Ww][Ii][Nn][Dd][Oo][Ww][Ss]\\.[Hh]$" AND
           NOT source STREQUAL "os/win32/win32.h")
      set(why "only os/win32/win32.h includes <windows.h>")
    endif()
    if(why)
      message("${source}: ${line}: ${why}")
      math(EXPR broken "${broken} + 1")
    endif()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "${broken} include(s) break the layout's rules")
endif()
list(LENGTH sources read)
message("${read} files read; every include keeps the layout's rules")
