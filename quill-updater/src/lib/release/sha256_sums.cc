/*
 * Parses a checksum list into a map from file name to digest. read_sha256_sums cuts the text into
 * lines, and read_line checks each one and has unescape restore its name. The first bad line fails
 * the whole list, so a caller never gets part of one. Empty text gives an empty map, but a blank
 * line is an error.
 */
#include "release/sha256_sums.h"

#include <optional>

namespace quill::updater {
namespace {

// The name as written, its escapes undone when the line starts with "\".
std::optional<std::string> unescape(std::string_view name, bool escaped) {
  if (!escaped) return std::string(name);
  std::string plain;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      plain.push_back(name[i]);
      continue;
    }
    // A backslash that ends the name has nothing to escape, so the line is refused.
    if (++i == name.size()) return std::nullopt;
    switch (name[i]) {
      case '\\':
        plain.push_back('\\');
        break;
      case 'n':
        plain.push_back('\n');
        break;
      case 'r':
        plain.push_back('\r');
        break;
      default:
        return std::nullopt;
    }
  }
  return plain;
}

struct Entry {
  std::string name;
  Sha256Digest digest;
};

std::optional<Entry> read_line(std::string_view line) {
  const bool escaped = line.starts_with('\\');
  if (escaped) line.remove_prefix(1);
  constexpr std::size_t kHex = 64;
  // 67 characters at least: 64 of hash, two of separator and one of name. Testing the size first
  // keeps the two indexes in range.
  if (line.size() < kHex + 3 || line[kHex] != ' ' ||
      (line[kHex + 1] != ' ' && line[kHex + 1] != '*'))
    return std::nullopt;
  auto digest = digest_from_hex(line.substr(0, kHex));
  auto name = unescape(line.substr(kHex + 2), escaped);
  if (!digest || !name) return std::nullopt;
  std::string_view plain = *name;
  while (plain.starts_with("./")) plain.remove_prefix(2);
  // A name such as "./" has nothing left once the prefix is dropped.
  if (plain.empty()) return std::nullopt;
  return Entry{std::string(plain), *digest};
}

}  // namespace

std::expected<Sha256Sums, std::string> read_sha256_sums(std::string_view text) {
  Sha256Sums sums;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A list written on Windows ends its lines with "\r\n".
    if (line.ends_with('\r')) line.remove_suffix(1);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    auto entry = read_line(line);
    if (!entry)
      return std::unexpected("line " + std::to_string(number) + " is not in sha256sum's format");
    // emplace keeps the first entry, so a repeat with the same hash is harmless. "./a" and "a"
    // have become one name by now and are compared here too.
    const auto [at, added] = sums.emplace(entry->name, entry->digest);
    if (!added && at->second != entry->digest)
      return std::unexpected(entry->name + " is listed twice with different hashes");
  }
  return sums;
}

}  // namespace quill::updater
