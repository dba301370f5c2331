// The browser's side of the native message channel, arriving in pieces as a pipe hands them
// over: the first byte chooses how short the reads are and whether input ends or fails, the
// rest is the stream. The messages read must be those the framing says, one after another,
// and the reading must stop where the framing says: after a whole stream, a short one, or a
// length prefix outside the limits (whose body is left unread).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned shape = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t longest_read = (shape & 0x0F) == 0 ? stream.size() + 1 : (shape & 0x0F);
  const bool input_fails = (shape & 0x80) != 0;

  // A prefix announcing a large body the stream does not hold costs a buffer of up to 64 MiB
  // before the reading stops: the fuzzer would crawl, and the ordinary tests have that case.
  constexpr std::uint32_t large = 64 * 1024;
  for (std::size_t at = 0; stream.size() - at >= 4;) {
    std::uint32_t length = 0;
    std::memcpy(&length, stream.data() + at, sizeof length);
    if (length == 0 || length > quill::host::max_request_size) break;
    if (length > large && stream.size() - at - 4 < length) return 0;
    at += 4 + std::min<std::size_t>(length, stream.size() - at - 4);
  }

  std::size_t taken = 0, reads = 0;
  const quill::host::ByteSource source = [&](std::span<char> buffer) -> os::Result<std::size_t> {
    if (taken == stream.size() && input_fails) {
      return std::unexpected(os::IoError::custom(os::ErrorKind::Other, "broken pipe"));
    }
    const std::size_t piece =
        std::min({buffer.size(), stream.size() - taken, 1 + (reads++ * 7 + shape) % longest_read});
    std::memcpy(buffer.data(), stream.data() + taken, piece);
    taken += piece;
    return piece;
  };

  std::size_t at = 0;
  for (;;) {
    const auto body = quill::host::read_message(source);
    std::uint32_t length = 0;
    if (stream.size() - at < sizeof length) {
      if (body || taken != stream.size()) std::abort();
      return 0;
    }
    std::memcpy(&length, stream.data() + at, sizeof length);
    if (length == 0 || length > quill::host::max_request_size) {
      if (body || taken != at + sizeof length) std::abort();
      return 0;
    }
    if (stream.size() - at - sizeof length < length) {
      if (body || taken != stream.size()) std::abort();
      return 0;
    }
    const std::string_view expected = stream.substr(at + sizeof length, length);
    if (!body || std::string_view(body->data(), body->size()) != expected) std::abort();
    at += sizeof length + length;
    if (taken != at) std::abort();
  }
}
