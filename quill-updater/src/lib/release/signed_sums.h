#pragma once
// A release's signed list: SHA256SUMS checked against its minisign signature
// SHA256SUMS.minisig with the trusted key, and then each file to install against it.

#include <expected>
#include <string_view>

#include "release/release_check.h"
#include "release/sha256.h"
#include "release/sha256_sums.h"
#include "release/signing_time.h"

namespace quill::updater {

// The list's names and hashes once `signature` is the trusted key's signature of `sums`, every
// byte of each read before anything is trusted. The key is a minisign public key, as a .pub
// file or its key line.
std::expected<Sha256Sums, ReleaseCheckError> verify_signed_sums(std::string_view trusted_key,
                                                                std::string_view sums,
                                                                std::string_view signature);

// A verified list and the time its signer gave it.
struct SignedList {
  Sha256Sums sums;
  SigningTime signed_at;
};
// The same, for a release: the trusted comment must also carry the signing time.
std::expected<SignedList, ReleaseCheckError> verify_signed_release(std::string_view trusted_key,
                                                                   std::string_view sums,
                                                                   std::string_view signature);

// The faults of one file: not in the list, or other bytes than it names.
ReleaseCheckError unlisted(std::string_view name);
ReleaseCheckError mismatch(std::string_view name);

// Whether the file installed as `name` ("lib/x.so", with "/") is listed with `digest`.
std::expected<void, ReleaseCheckError> check_listed(const Sha256Sums& sums, std::string_view name,
                                                    const Sha256Digest& digest);

}  // namespace quill::updater
