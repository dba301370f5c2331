#pragma once
// SHA-256 from libsodium, fed piece by piece with the bytes of a file as they go by.

#include <sodium/crypto_hash_sha256.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quill::updater {

using Sha256Digest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

class Sha256Hasher {
 public:
  Sha256Hasher();
  void update(std::string_view bytes);
  void update(const void* bytes, std::size_t size);
  // The digest of everything fed so far; the hasher starts afresh after it.
  Sha256Digest finish();

 private:
  crypto_hash_sha256_state state_;
};

// Lower-case hex, as sha256sum writes it.
std::string to_hex(const Sha256Digest& digest);
// 64 hex digits of either case; nullopt for anything else.
std::optional<Sha256Digest> digest_from_hex(std::string_view hex);

}  // namespace quill::updater
