#pragma once
// SHA-256 digests as sha256sum's lists spell them; the hashing is the system's (os/sha256.h).

#include <optional>
#include <string>
#include <string_view>

#include "os/sha256.h"

namespace quill::updater {

using os::Sha256Digest;
using os::Sha256Hasher;

// Lower-case hex, as sha256sum writes it.
std::string to_hex(const Sha256Digest& digest);
// 64 hex digits of either case; nullopt for anything else.
std::optional<Sha256Digest> digest_from_hex(std::string_view hex);

}  // namespace quill::updater
