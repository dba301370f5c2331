#pragma once
// A SHA256SUMS file in sha256sum's own format: per line a hash in hex, two spaces or a space
// and "*", and a file name; a line that starts with "\" has "\\", "\n" and "\r" escaped in its
// name. A leading "./" of a name (as `find .` gives) is dropped.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "release/sha256.h"

namespace quill::updater {

using Sha256Sums = std::map<std::string, Sha256Digest, std::less<>>;

// The names and hashes, or what is wrong: "line N is not in sha256sum's format", or
// "NAME is listed twice with different hashes".
std::expected<Sha256Sums, std::string> read_sha256_sums(std::string_view text);

}  // namespace quill::updater
