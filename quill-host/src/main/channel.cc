#include "channel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "os/stdio.h"

namespace quill::host {

namespace {

// Reads exactly `into.size()` bytes across short reads; false when input ends first or fails.
bool read_exactly(const ByteSource& source, std::span<char> into) {
  while (!into.empty()) {
    auto got = source(into);
    if (!got || *got == 0 || *got > into.size()) return false;
    into = into.subspan(*got);
  }
  return true;
}

std::string length_prefix(std::uint32_t length) {
  std::string prefix(sizeof length, '\0');
  std::memcpy(prefix.data(), &length, sizeof length);
  return prefix;
}

// A length the 4-byte prefix can carry; a larger reply cannot be framed at all.
bool fits_prefix(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

std::optional<std::vector<char>> read_message() { return read_message(os::read_stdin); }

std::optional<std::vector<char>> read_message(const ByteSource& source) {
  char prefix[sizeof(std::uint32_t)];
  if (!read_exactly(source, prefix)) return std::nullopt;
  std::uint32_t length = 0;
  std::memcpy(&length, prefix, sizeof length);
  if (length == 0 || length > max_request_size) return std::nullopt;
  std::vector<char> body(length);
  if (!read_exactly(source, body)) return std::nullopt;
  return body;
}

void write_message(std::string_view body) {
  if (!fits_prefix(body.size())) return;
  std::string message = length_prefix(static_cast<std::uint32_t>(body.size()));
  // Small replies go out in one write; a large one is not copied for the sake of it.
  constexpr std::size_t one_write_limit = 64 * 1024;
  if (body.size() <= one_write_limit) {
    message.append(body);
    (void)os::write_stdout(message);
    return;
  }
  (void)os::write_stdout(message);
  (void)os::write_stdout(body);
}

void write_message_in_pieces(std::size_t size,
                             const std::function<void(const BodySink&)>& write_body) {
  if (!fits_prefix(size)) return;
  constexpr std::size_t chunk_size = 256 * 1024;
  std::string chunk = length_prefix(static_cast<std::uint32_t>(size));
  chunk.reserve(chunk_size);
  std::size_t left = size;
  const auto flush = [&chunk] {
    (void)os::write_stdout(chunk);
    chunk.clear();
  };
  write_body([&](std::string_view piece) {
    piece = piece.substr(0, std::min(piece.size(), left));
    left -= piece.size();
    while (!piece.empty()) {
      const std::size_t take = std::min(piece.size(), chunk_size - chunk.size());
      chunk.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (chunk.size() == chunk_size) flush();
    }
  });
  while (left > 0) {
    const std::size_t pad = std::min(left, chunk_size - chunk.size());
    chunk.append(pad, ' ');
    left -= pad;
    if (chunk.size() == chunk_size) flush();
  }
  if (!chunk.empty()) flush();
}

}  // namespace quill::host
