#pragma once
// The browser's native message channel on standard input and output: each message is a 4-byte
// length in native byte order followed by that many bytes of body.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/error.h"

namespace quill::host {

// The largest request body the browser may send (64 MiB).
inline constexpr std::uint32_t max_request_size = 64u * 1024 * 1024;

// The next request body, in a buffer of exactly its announced length, read into without being
// filled first; none at the end of the channel: input ended (also inside a prefix or a body),
// a read failed, or the announced length is 0 or above max_request_size (then the body is left
// unread). A body that memory
// cannot hold is read past and comes back empty, which no real body is.
std::optional<std::string> read_message();

// Where request bytes come from: up to buffer.size() bytes read into it, 0 at end of input.
using ByteSource = std::function<os::Result<std::size_t>(std::span<char> buffer)>;

// read_message from another source than standard input, for tests and the fuzzer.
std::optional<std::string> read_message(const ByteSource& source);

// Writes one reply and hands it to the browser at once. Failures (the browser has gone) are
// ignored: the next read sees the end of input.
void write_message(std::string_view body);

}  // namespace quill::host
