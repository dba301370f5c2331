#pragma once
// JSON values read and written whole, for the discovery record, the desktop program's ping
// answer and what the host builds itself (requests are passed on as their own text: request.h).
// Strict reading: RFC 8259 over UTF-8, no byte-order mark, arrays and objects nested at most
// 127 levels, nothing but white space after the value, a repeated member's later value wins.
// Compact writing: no white space, members in ascending byte order of their names, strings as
// strings.h spells them.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quill::host {

inline constexpr std::size_t max_json_depth = 127;

// Reading builds values of at most an estimated max(min_parse_budget, 1.5 times the text's
// size) bytes; text that would take more (a record of millions of empty objects, say) is
// refused like text that is not JSON, rather than let grow to many times its size.
inline constexpr std::size_t min_parse_budget = std::size_t{32} << 20;

std::optional<nlohmann::json> parse_strict(std::string_view text);

std::string to_compact(const nlohmann::json& value);

// Text handed over in pieces (each valid only during the call), so that a large request can be
// written out without a whole copy of it.
using TextSink = std::function<void(std::string_view piece)>;

}  // namespace quill::host
