# SHA-256 from the system's own cryptography (os/sha256.h), which uses the processor's SHA
# instructions where it has them. Windows: CNG (bcrypt.dll, ntdll.dll for its status codes).
# macOS: CommonCrypto, part of the system library. Linux: OpenSSL's libcrypto from Debian's
# libssl-dev, linked statically: its shared library's name changes with OpenSSL's major version
# (libcrypto.so.1.1, .so.3), so a package linked against one would not start where only the
# other is installed; linked in, the finisher needs nothing beside the C library.
add_library(quill_system_sha256 INTERFACE)
if(WIN32)
  target_link_libraries(quill_system_sha256 INTERFACE bcrypt ntdll)
elseif(NOT APPLE)
  find_library(QUILL_CRYPTO_LIBRARY NAMES libcrypto.a)
  find_path(QUILL_CRYPTO_INCLUDE openssl/evp.h)
  if(NOT QUILL_CRYPTO_LIBRARY OR NOT QUILL_CRYPTO_INCLUDE)
    message(FATAL_ERROR "libcrypto not found: run `bash scripts/setup.sh` (libssl-dev)")
  endif()
  find_package(Threads REQUIRED)
  target_include_directories(quill_system_sha256 SYSTEM INTERFACE ${QUILL_CRYPTO_INCLUDE})
  target_link_libraries(quill_system_sha256 INTERFACE ${QUILL_CRYPTO_LIBRARY} Threads::Threads
                        ${CMAKE_DL_LIBS})
endif()
