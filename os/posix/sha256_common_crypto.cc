// SHA-256 from macOS's CommonCrypto, which uses the processor's SHA instructions where it has
// them. Built only for macOS.
#include <CommonCrypto/CommonDigest.h>

#include <algorithm>

#include "os/sha256.h"

namespace os {

struct Sha256Hasher::State {
  CC_SHA256_CTX context{};
  State() { CC_SHA256_Init(&context); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) {
  // Lengths are 32-bit here.
  constexpr std::size_t kMost = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const std::size_t part = std::min(bytes.size(), kMost);
    CC_SHA256_Update(&state_->context, bytes.data(), static_cast<CC_LONG>(part));
    bytes.remove_prefix(part);
  }
}

Result<Sha256Digest> Sha256Hasher::finish() {
  Sha256Digest digest{};
  static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Sha256Digest>);
  CC_SHA256_Final(digest.data(), &state_->context);
  CC_SHA256_Init(&state_->context);
  return digest;
}

}  // namespace os
