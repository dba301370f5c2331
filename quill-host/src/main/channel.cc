#include "channel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "os/memory.h"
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

// Reads and drops `length` bytes in small pieces; false when input ends first or fails.
bool skip_exactly(const ByteSource& source, std::uint32_t length) {
  std::array<char, 64 * 1024> buffer;
  while (length > 0) {
    const std::size_t piece = std::min<std::size_t>(length, buffer.size());
    if (!read_exactly(source, std::span(buffer.data(), piece))) return false;
    length -= static_cast<std::uint32_t>(piece);
  }
  return true;
}

// From this size on a body's buffer asks for large pages.
constexpr std::uint32_t large_body = 4 * 1024 * 1024;

// A length the 4-byte prefix can carry; a larger reply cannot be framed at all.
bool fits_prefix(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

std::optional<std::string> read_message() { return read_message(os::read_stdin); }

std::optional<std::string> read_message(const ByteSource& source) {
  char prefix[sizeof(std::uint32_t)];
  if (!read_exactly(source, prefix)) return std::nullopt;
  std::uint32_t length = 0;
  std::memcpy(&length, prefix, sizeof length);
  if (length == 0 || length > max_request_size) return std::nullopt;
  std::string body;
  bool whole = false;
  try {
    // Filling 64 MiB with zeros first would cost as much as reading it. The room handed over
    // may be larger than asked for (libstdc++ 12 passes the grown capacity), so the body's
    // own length is read.
    body.resize_and_overwrite(length, [&](char* data, std::size_t) {
      if (length >= large_body) os::advise_large_pages(std::span(data, length));
      whole = read_exactly(source, std::span(data, length));
      return whole ? std::size_t{length} : 0;
    });
  } catch (const std::bad_alloc&) {
    // The body is read past so the next message is still found; it is answered as empty.
    if (!skip_exactly(source, length)) return std::nullopt;
    return std::string();
  }
  if (!whole) return std::nullopt;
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

}  // namespace quill::host
