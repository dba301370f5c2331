#pragma once
// A request body that is already in the writer's compact form (no white space inside, members
// in ascending byte order with no name twice, strings and numbers exactly as the writer puts
// them), as browsers send it. Such a body is passed on as its own bytes, with only the member
// "token" set, instead of being read into values and written out again: a large request is
// then held once.

#include <cstddef>
#include <optional>
#include <string_view>

#include "json.h"

namespace quill::host {

struct CompactRequest {
  // The object's text, without the white space around it.
  std::string_view text;
  // The text of the member "type" between its quotation marks when its value is a string. It
  // equals the value whenever the value needs no escape, as every type the host looks at.
  std::optional<std::string_view> type;
  // Where the member "token" goes: before the member at `token_at` or, when that member is
  // "token", in its place up to `token_end`; `token_at` is the closing brace when every name
  // sorts before "token".
  std::size_t token_at = 0;
  std::size_t token_end = 0;
};

// The request when `body` is one JSON object in compact form, possibly with white space around
// it; none otherwise (even for valid JSON, which parse_strict then reads).
std::optional<CompactRequest> read_compact_request(std::string_view body);

// Writes the request with its member "token" set to `token`: byte for byte what to_compact
// gives for the parsed request with that member set.
void write_with_token(const CompactRequest& request, std::string_view token, const TextSink& sink);

}  // namespace quill::host
