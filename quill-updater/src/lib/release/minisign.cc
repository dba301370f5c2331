#include "release/minisign.h"

#include <sodium/core.h>
#include <sodium/crypto_generichash.h>
#include <sodium/crypto_sign.h>
#include <sodium/utils.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace quill::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// minisign reads a line into a buffer that holds 1022 bytes before its "\n"; a longer line is
// cut there, and what it cut off no longer reads as the next line. A signature line's buffer
// holds only its 100 characters of base64 and one "\r".
constexpr std::size_t kLongestLine = 1022;
constexpr std::size_t kLongestSignatureLine = 101;

// libsodium initialised once per process (it picks its fastest code for this processor); false
// when it could not, and then none of its functions may be used. sodium_init is safe to call
// from several threads; the static keeps it to one call.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The first lines of a file as minisign reads them, as many as `longest` gives their greatest
// lengths: split at "\n", each without the "\r"s before it, the last one's "\n" optional.
// minisign reads no further; what follows may be white space (an editor's blank or indented
// last lines) and nothing else.
std::expected<std::vector<std::string_view>, std::string> lines_of(
    std::string_view text, std::span<const std::size_t> longest, std::string_view what) {
  std::vector<std::string_view> lines;
  while (lines.size() < longest.size() && !text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.size() > longest[lines.size()]) {
      return std::unexpected("its line " + std::to_string(lines.size() + 1) +
                             " is longer than minisign reads (" +
                             std::to_string(longest[lines.size()]) + " bytes)");
    }
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  if (lines.size() < longest.size())
    return std::unexpected("it does not have " + std::string(what));
  for (const char c : text) {
    if (!is_blank(c)) return std::unexpected("it has more than " + std::string(what));
  }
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
  // minisign takes any first line as the key's comment.
  constexpr std::size_t kLongest[] = {kLongestLine, kLongestLine};
  const auto lines = lines_of(text, kLongest, "a comment line and a key line");
  if (!lines) return std::unexpected(lines.error());
  return read_minisign_key_line((*lines)[1]);
}

std::expected<MinisignKey, std::string> read_minisign_key_line(std::string_view key_line) {
  if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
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
  constexpr std::size_t kLongest[] = {kLongestLine, kLongestSignatureLine, kLongestLine,
                                      kLongestLine};
  const auto read = lines_of(text, kLongest, "four lines");
  if (!read) return std::unexpected(read.error());
  const auto& lines = *read;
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
