#pragma once
// A request passed on as its own text. The browser's body is checked once against the JSON
// grammar (strings and numbers in any spelling, white space between any parts) and noted just
// enough for the writer to send it as the desktop program is to get it: no white space, each
// object's members in ascending byte order of their names (the last of a repeated name kept),
// strings as strings.h spells them, numbers as the request spells them, the member "token" set.
// The body is held once: what the check notes and what the writer sorts stay within half its
// size (and a small constant), counted for every object the writer holds at once; a request
// that would need more is refused, like one that memory cannot hold.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "json/member_order.h"
#include "json/values.h"

namespace quill::host {

// Objects of at most this many members are put in order on the stack, without records.
inline constexpr std::size_t few_members = 32;
// Arrays shorter than this many bytes are left to the container that holds them, and any
// container this short is checked whole wherever the writer meets it; none holds more than
// `few_members` members.
inline constexpr std::size_t short_container = 128;

// What the writer may hold besides the body, for a body of `size` bytes.
constexpr std::size_t records_allowance(std::size_t size) { return size / 2 + 128 * 1024; }

struct CheckedRequest {
  // The object's text, without the white space around it.
  std::string_view text;
  // A container the writer rebuilds: where it starts and where it ends (past its closing
  // bracket) in `text`, ascending by place. These are the objects out of order (or with a name
  // twice) and the containers holding such an object, but for those left to the container that
  // holds them: short arrays, and objects of at most `few_members` that hold none.
  struct Rebuilt {
    std::uint32_t at;
    std::uint32_t end;
  };
  std::deque<Rebuilt> rebuilt;
  // For the rebuilt objects of more than `few_members` members that are out of order (or hold
  // a name twice), ascending by place too: how the writer sorts them.
  struct Sorted {
    std::uint32_t at;
    std::uint32_t records;
    bool keyed;
    bool descending;
  };
  std::deque<Sorted> sorted;
  // Whether there is white space between parts, which the writer leaves out.
  bool spaced = false;
  // Whether a string holds an escape the writer does not write, so that strings are respelled.
  bool respelled = false;
  // Whether a name holds an escape; names without one compare as their bytes.
  bool escaped_names = false;
  // Where the member "token" goes when the object is not rebuilt: the members before it end at
  // `before_token` (1, just inside the brace, when there are none), those after it start at
  // `after_token` (at the closing brace when there are none).
  std::uint32_t before_token = 1;
  std::uint32_t after_token = 1;
  // The value of the member "type" when it is a string of at most 64 bytes of text; the host
  // looks only at types far shorter.
  std::optional<std::string> type;
};

// The request when `body` is one JSON object, nested at most 127 levels, whose records fit the
// allowance; none otherwise.
std::optional<CheckedRequest> check_request(std::string_view body);

// Writes the request with its member "token" set to `token`, in pieces.
void write_with_token(const CheckedRequest& request, std::string_view token, const TextSink& sink);

}  // namespace quill::host
