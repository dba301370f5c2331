# libsodium, the cryptography of signed releases. Native builds link Debian's libsodium-dev, its
# static library, so the finisher needs nothing installed beside it; the Windows build links the
# mingw-w64 build of Debian's own source package of the same version, which
# `scripts/setup.sh` makes (scripts/sodium-mingw.sh).
add_library(quill_sodium INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(QUILL_SODIUM_MINGW ${CMAKE_SOURCE_DIR}/build/third-party/libsodium-mingw
      CACHE PATH "libsodium cross-built for the Windows build (include/, lib/libsodium.a)")
  if(NOT EXISTS ${QUILL_SODIUM_MINGW}/lib/libsodium.a OR
     NOT EXISTS ${QUILL_SODIUM_MINGW}/include/sodium.h)
    message(FATAL_ERROR "libsodium for Windows is not in ${QUILL_SODIUM_MINGW}: run "
                        "`bash scripts/setup.sh`, which cross-builds it")
  endif()
  target_include_directories(quill_sodium SYSTEM INTERFACE ${QUILL_SODIUM_MINGW}/include)
  target_link_libraries(quill_sodium INTERFACE ${QUILL_SODIUM_MINGW}/lib/libsodium.a)
  target_compile_definitions(quill_sodium INTERFACE SODIUM_STATIC)
else()
  find_library(QUILL_SODIUM_LIBRARY NAMES libsodium.a sodium)
  find_path(QUILL_SODIUM_INCLUDE sodium.h)
  if(NOT QUILL_SODIUM_LIBRARY OR NOT QUILL_SODIUM_INCLUDE)
    message(FATAL_ERROR "libsodium not found: run `bash scripts/setup.sh` (libsodium-dev)")
  endif()
  target_link_libraries(quill_sodium INTERFACE ${QUILL_SODIUM_LIBRARY})
endif()

# The publisher's minisign public key built into the finisher (its base64 line, as the second
# line of `minisign -G`'s .pub file). Empty: the key is read from the install's
# quill-release.pub, and where there is none, releases are not checked.
set(QUILL_RELEASE_KEY "" CACHE STRING
    "Publisher's minisign public key (base64 line) built into quill-updater; empty for none")
if(QUILL_RELEASE_KEY AND NOT QUILL_RELEASE_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "QUILL_RELEASE_KEY is not a minisign public key's base64 line")
endif()
