#pragma once
// minisign's public key and signature files, and the check of a signature against a key, with
// libsodium (Ed25519; BLAKE2b-512 for the prehashed form). The readers take any bytes: a
// failure is a value with the reason, and nothing is trusted before the signatures verify.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "release/release_check.h"

namespace quill::updater {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignKey {
  MinisignKeyId key_id;
  std::array<unsigned char, 32> public_key;
};

struct MinisignSignature {
  bool prehashed;  // "ED": over the message's BLAKE2b-512 hash; "Ed": over the message itself
  MinisignKeyId key_id;
  std::array<unsigned char, 64> signature;
  std::string trusted_comment;                     // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature;  // over `signature` then `trusted_comment`
};

// A .pub file as `minisign -V -p` reads it: a comment line, then the key line. The error is
// what is wrong with it.
std::expected<MinisignKey, std::string> read_minisign_key(std::string_view text);
// The key line alone (base64), as `minisign -P` takes it.
std::expected<MinisignKey, std::string> read_minisign_key_line(std::string_view key_line);

// A .minisig file as `minisign -V` reads it: untrusted comment, signature, trusted comment,
// global signature, one line each. Both readers take what minisign takes, white space after
// the lines included, and refuse what it refuses; they also refuse anything else after the
// lines, which minisign ignores.
std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view text);

// Whether `signature` is `key`'s over `message`, trusted comment included; failures name the
// signed file `message_name` and the signature file `signature_name`.
std::expected<void, ReleaseCheckError> verify_minisign(const MinisignKey& key,
                                                       const MinisignSignature& signature,
                                                       std::string_view message,
                                                       std::string_view message_name,
                                                       std::string_view signature_name);

// A key id as minisign shows it: 16 upper-case hex digits.
std::string key_id_text(const MinisignKeyId& id);

}  // namespace quill::updater
