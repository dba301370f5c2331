/*
 * Checks a release's hash list against its signature and hands out the contents only once that
 * holds. Both public verify functions go through one path that reads the key, reads the signature,
 * verifies, and then parses the list, stopping at the first failure with that step's fault.
 * verify_signed_release also demands a signing time. The map they return is what check_listed
 * looks files up in.
 */
#include "release/signed_sums.h"

#include "release/minisign.h"

namespace quill::updater {

namespace {

// Built only at the end of verify, so holding one means that the signatures matched and the list
// parsed.
struct Verified {
  Sha256Sums sums;
  std::string trusted_comment;
};

std::expected<Verified, ReleaseCheckError> verify(std::string_view trusted_key,
                                                  std::string_view sums,
                                                  std::string_view signature) {
  auto key = read_minisign_key(trusted_key);
  if (!key) {
    return std::unexpected(
        ReleaseCheckError{ReleaseFault::MalformedKey,
                          "the trusted key is not a minisign public key: " + key.error()});
  }
  auto read = read_minisign_signature(signature);
  if (!read) {
    return std::unexpected(ReleaseCheckError{
        ReleaseFault::MalformedSignature,
        std::string(kSumsSignatureName) + " is not a minisign signature: " + read.error()});
  }
  // This covers the raw bytes of `sums` and the trusted comment. It has to come before
  // read_sha256_sums, so that a list nobody signed is reported as a signature fault and is never
  // parsed.
  if (auto verified = verify_minisign(*key, *read, sums, kSumsName, kSumsSignatureName);
      !verified) {
    return std::unexpected(verified.error());
  }
  auto list = read_sha256_sums(sums);
  if (!list) {
    return std::unexpected(ReleaseCheckError{ReleaseFault::MalformedList,
                                             std::string(kSumsName) + ": " + list.error()});
  }
  return Verified{std::move(*list), std::move(read->trusted_comment)};
}

}  // namespace

std::expected<Sha256Sums, ReleaseCheckError> verify_signed_sums(std::string_view trusted_key,
                                                                std::string_view sums,
                                                                std::string_view signature) {
  auto verified = verify(trusted_key, sums, signature);
  if (!verified) return std::unexpected(verified.error());
  return std::move(verified->sums);
}

std::expected<SignedList, ReleaseCheckError> verify_signed_release(std::string_view trusted_key,
                                                                   std::string_view sums,
                                                                   std::string_view signature) {
  auto verified = verify(trusted_key, sums, signature);
  if (!verified) return std::unexpected(verified.error());
  // The comment was covered by the global signature, so the time read here is the one the signer
  // wrote.
  const auto time = read_signing_time(verified->trusted_comment);
  if (time) return SignedList{std::move(verified->sums), *time};
  const std::string comment = "the trusted comment of " + std::string(kSumsSignatureName);
  // A comment without the field is told apart from one whose field is unusable, such as
  // "timestamp:12a" or two timestamps.
  if (time.error() == SigningTimeFault::absent) {
    return std::unexpected(
        ReleaseCheckError{ReleaseFault::NoSigningTime,
                          comment + " carries no signing time (\"timestamp:<seconds>\")"});
  }
  return std::unexpected(ReleaseCheckError{
      ReleaseFault::MalformedSigningTime,
      comment + " carries a malformed signing time (not one \"timestamp:<seconds>\")"});
}

ReleaseCheckError unlisted(std::string_view name) {
  return {ReleaseFault::Unlisted,
          std::string(name) + " is not listed in the signed " + std::string(kSumsName)};
}

ReleaseCheckError mismatch(std::string_view name) {
  return {ReleaseFault::Mismatch,
          std::string(name) + " does not match the signed " + std::string(kSumsName)};
}

std::expected<void, ReleaseCheckError> check_listed(const Sha256Sums& sums, std::string_view name,
                                                    const Sha256Digest& digest) {
  // The match is exact. read_line dropped any leading "./" from the listed names, so a caller that
  // passes "./lib/x.so" gets Unlisted even when "lib/x.so" is there.
  const auto listed = sums.find(name);
  if (listed == sums.end()) return std::unexpected(unlisted(name));
  if (listed->second != digest) return std::unexpected(mismatch(name));
  return {};
}

}  // namespace quill::updater
