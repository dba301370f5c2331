#pragma once
// SHA-256 from the system's own cryptography, which picks the processor's SHA instructions at
// run time where it has them: OpenSSL's libcrypto on Linux, CommonCrypto on macOS, CNG on
// Windows. Fed piece by piece with the bytes of a file as they go by.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "os/error.h"

namespace os {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256Hasher {
 public:
  Sha256Hasher();
  Sha256Hasher(Sha256Hasher&& other) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&& other) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  ~Sha256Hasher();

  void update(std::string_view bytes);
  void update(const void* bytes, std::size_t size) {
    update(std::string_view(static_cast<const char*>(bytes), size));
  }
  // The digest of everything fed so far; the hasher starts afresh after it. Fails only when
  // the system's implementation did (at the start, in an update or now).
  Result<Sha256Digest> finish();

  // The platform's state; only its implementation looks inside.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace os
