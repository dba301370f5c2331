# CLI11, nlohmann/json and GoogleTest come from Debian packages. The cross build must never
# see /usr/include (it would pull in glibc headers), so it gets a folder that holds only the
# header trees it needs.
set(QUILL_SYSTEM_INCLUDE /usr/include CACHE PATH "Where the Debian header packages live")

if(CMAKE_CROSSCOMPILING)
  set(quill_vendor ${CMAKE_BINARY_DIR}/vendor-include)
  file(MAKE_DIRECTORY ${quill_vendor})
  foreach(tree CLI nlohmann)
    if(NOT EXISTS ${quill_vendor}/${tree})
      file(CREATE_LINK ${QUILL_SYSTEM_INCLUDE}/${tree} ${quill_vendor}/${tree} SYMBOLIC)
    endif()
  endforeach()
  set(quill_third_party_include ${quill_vendor})
else()
  set(quill_third_party_include "")
endif()

add_library(quill_cli11 INTERFACE)
add_library(quill_json INTERFACE)
if(quill_third_party_include)
  target_include_directories(quill_cli11 SYSTEM INTERFACE ${quill_third_party_include})
  target_include_directories(quill_json SYSTEM INTERFACE ${quill_third_party_include})
endif()

# GoogleTest: the native build uses the packaged libraries when they match; both builds can
# build it from the shipped sources, which the cross build must do.
set(QUILL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QUILL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
