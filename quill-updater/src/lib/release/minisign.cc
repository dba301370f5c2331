#include "release/minisign.h"

#include <sodium/crypto_generichash.h>
#include <sodium/crypto_sign.h>
#include <sodium/utils.h>

#include <cstring>
#include <span>
#include <vector>

#include "release/sodium_ready.h"

namespace quill::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Lines as minisign reads them: split at "\n", the "\r"s before it dropped; a final "\n" ends
// the last line rather than starting another, and empty lines after the last one (an editor's)
// are no lines at all. minisign also ignores anything else after its lines; that stays refused.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Decodes padded base64 that must hold exactly `out.size()` bytes.
bool decode_exact(std::string_view base64, std::span<unsigned char> out) {
  std::size_t decoded = 0;
  const char* end = nullptr;
  return sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &decoded,
                           &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
         decoded == out.size() && end == base64.data() + base64.size();
}

template <std::size_t N>
void take(std::array<unsigned char, N>& to, std::span<const unsigned char> from) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

std::expected<MinisignKey, std::string> read_minisign_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
  const auto lines = lines_of(text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) {
    key_line = lines[1];
  } else {
    return std::unexpected("it is not an untrusted comment line and a key line");
  }
  std::array<unsigned char, 2 + 8 + 32> bytes;
  if (!decode_exact(key_line, bytes))
    return std::unexpected("its key line is not base64 of 42 bytes");
  if (bytes[0] != 'E' || bytes[1] != 'd') return std::unexpected("its algorithm is not Ed25519");
  MinisignKey key;
  const std::span<const unsigned char> all(bytes);
  take(key.key_id, all.subspan(2));
  take(key.public_key, all.subspan(10));
  return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view text) {
  if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
  const auto lines = lines_of(text);
  if (lines.size() != 4) return std::unexpected("it does not have four lines");
  if (!lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected("its first line is not an untrusted comment");
  std::array<unsigned char, 2 + 8 + 64> bytes;
  if (!decode_exact(lines[1], bytes))
    return std::unexpected("its signature line is not base64 of 74 bytes");
  if (bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D'))
    return std::unexpected("its algorithm is neither Ed nor ED");
  if (!lines[2].starts_with(kTrustedPrefix))
    return std::unexpected("its third line is not a trusted comment");
  MinisignSignature signature;
  if (!decode_exact(lines[3], signature.global_signature))
    return std::unexpected("its global signature line is not base64 of 64 bytes");
  signature.prehashed = bytes[1] == 'D';
  const std::span<const unsigned char> all(bytes);
  take(signature.key_id, all.subspan(2));
  take(signature.signature, all.subspan(10));
  signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  return signature;
}

std::expected<void, ReleaseCheckError> verify_minisign(const MinisignKey& key,
                                                       const MinisignSignature& signature,
                                                       std::string_view message,
                                                       std::string_view message_name,
                                                       std::string_view signature_name) {
  const auto fail = [](ReleaseFault fault, std::string reason) {
    return std::unexpected(ReleaseCheckError{fault, std::move(reason)});
  };
  if (!sodium_ready())
    return fail(ReleaseFault::BadSignature, "libsodium could not be initialised");
  if (signature.key_id != key.key_id) {
    return fail(ReleaseFault::OtherKey, std::string(signature_name) + " was made with key " +
                                            key_id_text(signature.key_id) +
                                            ", not with the trusted key " +
                                            key_id_text(key.key_id));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t size = message.size();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), bytes, size, nullptr, 0);
    bytes = hash.data();
    size = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), bytes, size, key.public_key.data()) !=
      0) {
    return fail(
        ReleaseFault::BadSignature,
        std::string(message_name) + " does not match its signature " + std::string(signature_name));
  }
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0) {
    return fail(
        ReleaseFault::ChangedTrustedComment,
        "the trusted comment of " + std::string(signature_name) + " does not match its signature");
  }
  return {};
}

std::string key_id_text(const MinisignKeyId& id) {
  // minisign reads the 8 bytes as a little-endian number and prints it in hex without leading
  // zeros, as its key files' comments show it; the same spelling lets a user match the two.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text.push_back(kDigits[*byte >> 4]);
    text.push_back(kDigits[*byte & 0xf]);
  }
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : text.substr(first);
}

}  // namespace quill::updater
