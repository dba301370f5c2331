#pragma once
// The message benchmark's reply path: a reply written straight from a parsed value, piece by
// piece, without a whole copy of its text.

#include <cstddef>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quill::host {

// The length in bytes of the compact form.
std::size_t compact_size(const nlohmann::json& value);

// Writes one reply whose body is `size` bytes that `write_body` hands to the sink it is given,
// piece by piece, for replies too large to build whole. Whatever `write_body` produces, the
// stream stays framed: bytes beyond `size` are dropped and a short body is padded with spaces.
using BodySink = std::function<void(std::string_view piece)>;
void write_message_in_pieces(std::size_t size,
                             const std::function<void(const BodySink&)>& write_body);

}  // namespace quill::host
